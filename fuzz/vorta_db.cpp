// Vorta's settings database, mutated as a file of a private simulated Mac and read through the
// private copy the reader makes.
#include "FuzzSupport.h"

#include "othertools/Vorta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const Machine mac{fuzz::privateMacRoot().string(), "/Users/ann"};
    fuzz::writeMacFile(vortaDatabase(mac), fuzz::bytesOf(data, size));
    const auto statuses = readVorta(mac, vortaDatabase(mac), vortaLog(mac), fuzz::fuzzNow);
    fuzz::check(statuses.has_value(), "a database that is there counts as no Vorta");
    return 0;
}
