// One Timeshift snapshot's info.json.
#include "FuzzSupport.h"

#include "othertools/Timeshift.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    // A date that parses must be a finite number of Unix seconds; input without a date is not
    // checked.
    if (const auto created = timeshiftSnapshotDate(fuzz::bytesOf(data, size)))
        fuzz::check(std::isfinite(unixSeconds(*created)), "a snapshot date that is not finite");
    return 0;
}
