// Back In Time's settings file, then (after part separators) its backup-status JSON, an anacron
// stamp and a snapshot folder's name.
#include "FuzzSupport.h"

#include "othertools/BackInTime.h"
#include "othertools/ToolText.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    // The input is cut into four parts; a part that is missing reads as empty text through
    // value_or, so every parser always runs.
    const auto input = fuzz::parts(fuzz::bytesOf(data, size), 4);
    const auto profiles = parseBackInTimeConfig(input[0].value_or(""));
    // However many profiles the file lists, no more than maxToolJobs may come back.
    fuzz::check(profiles.size() <= maxToolJobs, "more profiles than the cap");
    for (const BackInTimeProfile& profile : profiles) {
        // Each profile id must be non-empty and made only of the digits 0 to 9.
        fuzz::check(!profile.id.empty() && std::all_of(profile.id.begin(), profile.id.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; }),
                    "a profile id that is not a number");
        // A profile may have no interval, but one that is given must be above zero.
        if (const auto interval = backInTimeInterval(profile))
            fuzz::check(*interval > 0, "an interval that is not positive");
    }
    // The status JSON is read under the first profile's name, or under "Main profile" when no
    // profile was parsed.
    const std::string name = profiles.empty() ? "Main profile" : profiles.front().name;
    (void)parseBackInTimeStatus(input[1].value_or(""), name);
    (void)backInTimeStamp(input[2].value_or(""));
    (void)backInTimeSnapshotDate(input[3].value_or(""));
    return 0;
}
