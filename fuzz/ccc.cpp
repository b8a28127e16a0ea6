// Carbon Copy Cloner's history and task list (the two outputs of its tool, split at the part
// separator).
#include "FuzzSupport.h"

#include "othertools/CarbonCopyCloner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const auto input = fuzz::parts(fuzz::bytesOf(data, size), 2);
    const std::string_view history = input[0].value_or("");
    (void)cccStatuses(history, input[1], fuzz::fuzzNow);
    if (input[1])
        (void)parseCCCTaskNames(*input[1]);
    return 0;
}
