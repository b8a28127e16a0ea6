// The tail of Vorta's log, searched for the error of one run, and the repository labels.
#include "FuzzSupport.h"

#include "othertools/Vorta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const auto text = fuzz::bytesOf(data, size);
    // Every line's run, or a window of one day, so both sides of the window are reached.
    const Date from = size % 2 == 0 ? dateFromUnix(0) : dateFromUnix(1'750'000'000);
    const Date to = size % 2 == 0 ? dateFromUnix(4'000'000'000) : dateFromUnix(1'750'086'400);
    (void)vortaLogError(text, from, to);
    (void)vortaRepoLabel(text);
    return 0;
}
