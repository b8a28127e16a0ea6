#include "base/Machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace quorvane {

std::filesystem::path Machine::hostPath(std::string_view machinePath) const {
    std::string_view relative = machinePath;
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    std::filesystem::path base =
        root.empty() ? std::filesystem::path("/") : std::filesystem::path(root);
    return relative.empty() ? base : base / std::filesystem::path(relative);
}

std::string Machine::homePath(std::string_view relative) const {
    std::string result = home;
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    if (relative.empty())
        return result;
    if (result != "/")
        result += '/';
    result += relative;
    return result;
}

namespace {

// The machine path `path` with "." and ".." resolved lexically; absent when ".." would climb
// above the root.
std::optional<std::string> normalised(std::string_view path) {
    std::filesystem::path result("/");
    for (const auto& part : std::filesystem::path(path).relative_path()) {
        if (part == "." || part.empty())
            continue;
        if (part == "..") {
            if (result == "/")
                return std::nullopt;
            result = result.parent_path();
            continue;
        }
        result /= part;
    }
    return result.string();
}

// True when the machine path names a regular file under `root`, following at most a few
// symbolic links and only while they stay inside the root (an absolute target is the
// machine's own path, as on the machine itself).
bool fileExistsInside(const std::string& root, std::string path) {
    const Machine machine{root, "/"};
    for (int hop = 0; hop < 8; ++hop) {
        const std::filesystem::path host = machine.hostPath(path);
        struct stat st {};
        if (::lstat(host.c_str(), &st) != 0)
            return false;
        if (S_ISREG(st.st_mode))
            return true;
        if (!S_ISLNK(st.st_mode))
            return false;
        std::array<char, 4096> target{};
        const ssize_t length = ::readlink(host.c_str(), target.data(), target.size() - 1);
        if (length <= 0)
            return false;
        std::string next(target.data(), static_cast<std::size_t>(length));
        if (next.front() != '/')
            next = std::filesystem::path(path).parent_path().string() + "/" + next;
        auto inside = normalised(next);
        if (!inside)
            return false;
        path = std::move(*inside);
    }
    return false;
}

std::string phrase(std::string_view lead, Machine::Kind kind, bool capital) {
    std::string result(lead);
    if (capital && !result.empty())
        result.front() = static_cast<char>(result.front() - 'a' + 'A');
    result += kind == Machine::Kind::mac ? " Mac" : " computer";
    return result;
}

} // namespace

Machine::Kind detectMachineKind(const std::string& root) {
    if (fileExistsInside(root, "/System/Library/CoreServices/SystemVersion.plist"))
        return Machine::Kind::mac;
    if (fileExistsInside(root, "/etc/os-release"))
        return Machine::Kind::linuxComputer;
    return Machine::Kind::mac;
}

std::optional<Machine::Kind> machineKindFromText(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (lower == "mac")
        return Machine::Kind::mac;
    if (lower == "linux")
        return Machine::Kind::linuxComputer;
    return std::nullopt;
}

std::string thisMachine(Machine::Kind kind, bool capital) {
    return phrase("this", kind, capital);
}
std::string yourMachine(Machine::Kind kind, bool capital) {
    return phrase("your", kind, capital);
}
std::string theMachine(Machine::Kind kind, bool capital) {
    return phrase("the", kind, capital);
}

std::string aMachine(Machine::Kind kind, bool capital) {
    return phrase("a", kind, capital);
}

Machine Machine::fromEnvironment() {
    Machine machine;
    if (const char* root = std::getenv("QUORVANE_ROOT"); root && *root)
        machine.root = root;
    if (const char* home = std::getenv("QUORVANE_HOME"); home && *home)
        machine.home = home;
    else if (const char* envHome = std::getenv("HOME"); envHome && *envHome)
        machine.home = envHome;
    else
        machine.home = "/var/root";
    const char* named = std::getenv("QUORVANE_MACHINE");
    const auto chosen = named ? machineKindFromText(named) : std::nullopt;
    machine.kind = chosen ? *chosen : detectMachineKind(machine.root);
    return machine;
}

} // namespace quorvane
