// Duplicati's server database, mutated as a file of a private simulated Mac and read through the
// private copy the reader makes.
#include "FuzzSupport.h"

#include "othertools/Duplicati.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const Machine mac{fuzz::privateMacRoot().string(), "/Users/ann"};
    fuzz::writeMacFile(duplicatiDatabase(mac), fuzz::bytesOf(data, size));
    const auto statuses = readDuplicati(mac, duplicatiDatabase(mac), fuzz::fuzzNow);
    fuzz::check(statuses.has_value(), "a database that is there counts as no Duplicati");
    return 0;
}
