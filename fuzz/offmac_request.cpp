// The ntfy and Pushover request builders. Input parts: server, topic, title, body, Pushover user
// key, application token; an odd length makes the alert urgent.
#include "FuzzSupport.h"

#include "alerting/OffMacRequest.h"

namespace {

using namespace quorvane;

// A header value that could end the header early or smuggle another one.
void checkHeaders(const OffMacRequest& request) {
    for (const auto& [name, value] : request.headers)
        for (const char c : name + value)
            fuzz::check(c != '\r' && c != '\n' && c != '\0', "a header with a line break or NUL");
    (void)requestHost(request);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::parts(fuzz::bytesOf(data, size), 6);
    const auto part = [&](std::size_t i) { return input[i].value_or(""); };
    const bool urgent = size % 2 == 1;

    const NtfyChannel channel{std::string(part(0)), std::string(part(1)), std::nullopt};
    (void)ntfyTopicProblem(channel.topic);
    (void)ntfyTopicIsGuessable(channel.topic);
    if (const auto request = ntfyRequest(channel, part(2), part(3), urgent)) {
        fuzz::check(isComplete(channel), "a request for an incomplete channel");
        fuzz::check(ntfyServerAllowed(channel.server), "a request to a server not allowed");
        checkHeaders(*request);
    }
    if (const auto request = pushoverRequest(part(4), part(5), part(2), part(3), urgent))
        checkHeaders(*request);

    const std::string safe = headerSafe(part(2), 64);
    for (const char c : safe)
        fuzz::check(c >= 0x20 && c < 0x7f, "headerSafe kept a byte that is not printable ASCII");
    fuzz::check(safe.size() <= 64, "headerSafe longer than its limit");
    return 0;
}
