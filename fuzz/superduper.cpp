// SuperDuper!'s saved settings and one log, as files of a private simulated Mac: the settings
// package's property list, then (after the part separator) the log's RTF.
#include "FuzzSupport.h"

#include "othertools/SuperDuper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const Machine mac{fuzz::privateMacRoot().string(), "/Users/ann"};
    const std::string package = superDuperSettings(mac) + "/Nightly.sdsp";
    const std::string log = package + "/Logs/2026-05-01 21:00:00 +0200.sdlog";
    const auto input = fuzz::parts(fuzz::bytesOf(data, size), 2);
    fuzz::writeMacFile(package + "/Session Settings.sdss", input[0].value_or(""));
    if (input[1])
        fuzz::writeMacFile(log, *input[1]);
    else
        fuzz::removeMacFile(log);
    const auto statuses = readSuperDuper(mac, superDuperSettings(mac), fuzz::fuzzNow);
    fuzz::check(statuses.has_value(), "SuperDuper! not found in its own folder");
    if (input[1])
        (void)superDuperLines(*input[1]);
    return 0;
}
