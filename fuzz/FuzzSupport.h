#pragma once

#include "base/Date.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What every fuzz target shares: splitting one input into the several texts a parser takes, a
// check that ends the run with a message (libFuzzer and the replay main both report an abort),
// and a private simulated Mac for readers that only take files.
namespace quorvane::fuzz {

// Separates the parts of a multi-part input; one byte, so the fuzzer finds it easily.
inline constexpr char partSeparator = '\x1e';

// A fixed moment for every target that needs `now`, so a finding replays the same way.
inline const Date fuzzNow = dateFromUnix(1'780'000'000);

inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each partSeparator into exactly `count` parts: missing parts are absent, and
// the last part keeps any further separators.
std::vector<std::optional<std::string_view>> parts(std::string_view input, std::size_t count);

[[noreturn]] void fail(const char* what);
inline void check(bool holds, const char* what) {
    if (!holds)
        fail(what);
}

// A simulated Mac of this process's own under the temporary folder, removed at exit.
const std::filesystem::path& privateMacRoot();
// Replaces the file at `macPath` inside privateMacRoot() with `bytes`, making its folders.
void writeMacFile(std::string_view macPath, std::string_view bytes);
// Removes the file at `macPath` inside privateMacRoot(), if any.
void removeMacFile(std::string_view macPath);

} // namespace quorvane::fuzz
