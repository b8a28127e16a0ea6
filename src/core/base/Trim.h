#pragma once

#include <cctype>
#include <string_view>

namespace quorvane {

// `text` without ASCII white space and line breaks at either end: what a pasted address, key
// or topic carries around it.
inline std::string_view trimmedSpace(std::string_view text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace quorvane
