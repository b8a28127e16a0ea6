// The log tool's NDJSON: the entries must not depend on how the output arrived, whole or in
// chunks cut anywhere (the runner hands over whatever each read returned).
#include "FuzzSupport.h"

#include "timemachine/TimeMachineLog.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    // The length picks the chunk lengths and where `since` falls, so the input stays plain log
    // output and both the kept and the dropped paths are reached.
    const std::size_t step = size % 256 + 1;
    const Date since = dateFromUnix(size % 2 == 0 ? 0.0 : 1'750'000'000.0);
    const auto text = fuzz::bytesOf(data, size);

    LogCollector whole(since);
    whole.feed(text);
    const auto entries = whole.finish();
    fuzz::check(entries.size() <= maxKeptLogEntries, "more entries than kept");
    for (const auto& entry : entries)
        fuzz::check(entry.date >= since, "an entry older than since");

    LogCollector chunked(since);
    std::size_t at = 0;
    for (std::size_t i = 0; at < text.size(); ++i) {
        const std::size_t length = std::min(text.size() - at, 1 + (step * (i + 1)) % 257);
        chunked.feed(text.substr(at, length));
        at += length;
    }
    fuzz::check(chunked.finish() == entries, "chunked output gives other entries");
    return 0;
}
