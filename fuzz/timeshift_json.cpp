// Timeshift's settings file and a mount table: the JSON text, then (after the part separator) the
// table in the kernel's format.
#include "FuzzSupport.h"

#include "othertools/Timeshift.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const auto input = fuzz::parts(fuzz::bytesOf(data, size), 2);
    if (const auto settings = parseTimeshiftSettings(input[0].value_or(""))) {
        const auto interval = timeshiftInterval(*settings);
        fuzz::check(!interval || *interval >= 3600, "an interval shorter than an hour");
    }
    const auto mounts = parseMountTable(input[1].value_or(""));
    fuzz::check(mounts.size() <= 10'000, "more mount entries than the cap");
    for (const MountEntry& entry : mounts)
        fuzz::check(!entry.device.empty() && !entry.options.empty(), "a mount entry lost a field");
    return 0;
}
