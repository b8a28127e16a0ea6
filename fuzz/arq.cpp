// Arq's status document (what its tool prints for "stats", text before the JSON included).
#include "FuzzSupport.h"

#include "othertools/Arq.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const auto statuses = arqStatuses(fuzz::bytesOf(data, size), fuzz::fuzzNow);
    fuzz::check(!statuses.empty(), "no status at all for Arq");
    return 0;
}
