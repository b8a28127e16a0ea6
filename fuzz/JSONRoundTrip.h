#pragma once

#include "FuzzSupport.h"

#include "history/JSONFileStore.h"

#include <exception>
#include <optional>
#include <string>

namespace quorvane::fuzz {

// A state file's record as JSONFileStore loads it: absent when the text is not JSON or does not
// decode.
template <class T> std::optional<T> loadRecord(std::string_view bytes) {
    const auto parsed = storefile::parse(bytes);
    if (!parsed)
        return std::nullopt;
    try {
        T value{};
        jsoncoding::decodeValue(*parsed, value);
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A record that loads must save to text that loads again, and saving that gives the same text:
// otherwise the program would write a file it cannot read back, and lose the user's state.
template <class T> void checkRoundTrip(std::string_view bytes) {
    const auto first = loadRecord<T>(bytes);
    if (!first)
        return;
    const std::string saved = storefile::dump(jsoncoding::encodeForFile(*first));
    const auto second = loadRecord<T>(saved);
    check(second.has_value(), "a loaded record saves to text that does not load");
    check(storefile::dump(jsoncoding::encodeForFile(*second)) == saved,
          "a second save gives other text");
}

} // namespace quorvane::fuzz
