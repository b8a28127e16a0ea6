/*
 * Implements the shared fuzz helpers. `parts` splits one input at the separator byte, and `fail`
 * prints a message and aborts. A private simulated Mac folder is made on the first call to
 * `privateMacRoot`, and `writeMacFile` and `removeMacFile` map Mac paths into that folder. The
 * folder sits in a function-local static, so it is made at most once per process and removed at
 * exit.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace quorvane::fuzz {

// Traced examples: with count 3, "a␞b" gives "a", "b", and an absent third part. With count 2,
// "a␞b␞c" gives "a" and "b␞c". A count of 0 gives an empty vector.
std::vector<std::optional<std::string_view>> parts(std::string_view input, std::size_t count) {
    std::vector<std::optional<std::string_view>> result(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 1 == count) {
            result[i] = input;
            break;
        }
        const auto at = input.find(partSeparator);
        result[i] = input.substr(0, at);
        // Without a separator, `substr` has already taken the whole rest, and every later part
        // stays absent.
        if (at == std::string_view::npos)
            break;
        input.remove_prefix(at + 1);
    }
    return result;
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    // Flushes first, since abort ends the process without unwinding.
    std::fflush(stderr);
    std::abort();
}

namespace {

struct PrivateMac {
    std::filesystem::path root;
    PrivateMac() {
        std::error_code error;
        // The error-code form falls back to /tmp instead of throwing.
        auto base = std::filesystem::temp_directory_path(error);
        if (error)
            base = "/tmp";
        std::string pattern = (base / "quorvane-fuzz-XXXXXX").string();
        // mkdtemp fills in the X's in place and creates the folder, so `pattern` then names it.
        if (::mkdtemp(pattern.data()) == nullptr)
            fail("cannot make a private folder");
        root = pattern;
    }
    ~PrivateMac() {
        std::error_code ignored;
        // Errors are ignored so the destructor never throws.
        std::filesystem::remove_all(root, ignored);
    }
    // Copying is deleted so no second object can remove the same folder.
    PrivateMac(const PrivateMac&) = delete;
    PrivateMac& operator=(const PrivateMac&) = delete;
};

std::filesystem::path hostPath(std::string_view macPath) {
    // `relative_path` drops the leading "/". Appending an absolute path would replace the root
    // instead of landing inside it.
    return privateMacRoot() / std::filesystem::path(macPath).relative_path();
}

} // namespace

const std::filesystem::path& privateMacRoot() {
    static const PrivateMac mac;
    return mac.root;
}

void writeMacFile(std::string_view macPath, std::string_view bytes) {
    const auto file = hostPath(macPath);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fail("cannot write into the private Mac");
}

void removeMacFile(std::string_view macPath) {
    std::error_code ignored;
    std::filesystem::remove(hostPath(macPath), ignored);
}

} // namespace quorvane::fuzz
