#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace quorvane {

// Another application's JSON file parsed without exceptions: a discarded value when the text is
// not JSON. Values nested deeper than `deepest` levels are dropped while parsing, so a hostile
// file of a million brackets costs no more than the shallow data the readers look at.
inline nlohmann::json shallowJSON(std::string_view text, int deepest = 8) {
    return nlohmann::json::parse(
        text,
        [deepest](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            return depth <= deepest;
        },
        false);
}

} // namespace quorvane
