// The local model server's chat answer, and the address rules for that server.
#include "FuzzSupport.h"

#include "assistance/LocalModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const auto text = fuzz::bytesOf(data, size);
    if (const auto explanation = explanationFromChatAnswer(text))
        fuzz::check(!explanation->empty(), "an empty explanation accepted");
    if (!localModelURLProblem(text))
        (void)localModelEndpoint(text, "/v1/chat/completions");
    return 0;
}
