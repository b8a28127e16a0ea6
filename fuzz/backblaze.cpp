// Backblaze's files: the last completed backup, the remaining report, the settings' schedule and
// the pause file, as parts of one input (the first byte says whether Backblaze is paused).
#include "FuzzSupport.h"

#include "othertools/Backblaze.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    if (size == 0)
        return 0;
    const bool paused = (data[0] & 1) != 0;
    const auto input = fuzz::parts(fuzz::bytesOf(data + 1, size - 1), 4);
    (void)parseBackblaze(input[0], input[1], paused, input[2], input[3], fuzz::fuzzNow);
    (void)backblazePauseText(input[3], fuzz::fuzzNow);
    return 0;
}
