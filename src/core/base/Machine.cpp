/*
 * Maps the watched machine's own paths to files under its root, resolves symbolic links without
 * leaving that root, works out whether the root holds a Mac or a Linux computer, and builds the
 * phrases that name the machine. fromEnvironment reads the QUORVANE_* variables and otherwise
 * falls back to detectMachineKind. Detection goes through fileExistsInside, then
 * resolvedMachinePath, then hostPath. The functions share no state; file-system questions go
 * through lstat and readlink on host paths.
 */
#include "base/Machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <deque>

namespace quorvane {

// Leading slashes are stripped because std::filesystem's operator/ with an absolute right side
// would discard the root. With root "/sim", "/etc/os-release" maps to "/sim/etc/os-release", and
// "" or "/" maps to the root itself.
std::filesystem::path Machine::hostPath(std::string_view machinePath) const {
    std::string_view relative = machinePath;
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    std::filesystem::path base =
        root.empty() ? std::filesystem::path("/") : std::filesystem::path(root);
    return relative.empty() ? base : base / std::filesystem::path(relative);
}

// Home "/Users/ann/" with "/Documents" gives "/Users/ann/Documents"; home "/" with "x" gives "/x",
// without a doubled slash.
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

constexpr std::size_t longestPath = 4096;
constexpr int mostLinks = 40;

// "/" and "/etc" both give "/", so ".." at the root stays at the root; "/etc/x" gives "/etc".
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& folder, std::string_view name) {
    return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

// True when the machine path names a regular file, its links resolved inside the root.
bool fileExistsInside(const std::string& root, std::string_view path) {
    // Only the root matters here; the home "/" is never used by resolvedMachinePath.
    const Machine machine{root, "/"};
    const std::optional<std::string> resolved = resolvedMachinePath(machine, path);
    struct stat st {};
    // lstat on the resolved path: a link that is left over, for example one whose target is
    // missing, or a folder is not S_ISREG.
    return resolved && ::lstat(machine.hostPath(*resolved).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

// Capitalising assumes `lead` starts with a lower-case ASCII letter, as every caller's lead here
// does.
std::string phrase(std::string_view lead, Machine::Kind kind, bool capital) {
    std::string result(lead);
    if (capital && !result.empty())
        result.front() = static_cast<char>(result.front() - 'a' + 'A');
    result += kind == Machine::Kind::mac ? " Mac" : " computer";
    return result;
}

} // namespace

// ".." is kept as a component; resolvedMachinePath gives it meaning.
std::deque<std::string> machinePathComponents(std::string_view path) {
    std::deque<std::string> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return parts;
}

std::optional<std::string> resolvedMachinePath(const Machine& machine, std::string_view path) {
    if (path.empty() || path.front() != '/' || path.size() > longestPath)
        return std::nullopt;
    std::deque<std::string> pending = machinePathComponents(path);
    std::string resolved = "/";
    int links = 0;
    bool missing = false; // once a component is missing, the rest is taken as written
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        // ".." acts on the path already resolved, so "/a/link/.." goes to the parent of the link's
        // target, not back to "/a".
        if (part == "..") {
            resolved = parentOf(resolved);
            continue;
        }
        const std::string candidate = joined(resolved, part);
        if (candidate.size() > longestPath)
            return std::nullopt;
        struct stat info {};
        const std::string host = machine.hostPath(candidate).string();
        // Once one component is missing, no later one is lstat'ed: `missing` stays true.
        missing = missing || ::lstat(host.c_str(), &info) != 0;
        if (missing || !S_ISLNK(info.st_mode)) {
            resolved = candidate;
            continue;
        }
        // The count covers the whole resolution, so a loop of links ends with none after 41 links.
        if (++links > mostLinks)
            return std::nullopt;
        std::array<char, longestPath + 1> target{};
        const ssize_t length = ::readlink(host.c_str(), target.data(), target.size());
        // The buffer holds longestPath + 1 bytes, so a length above longestPath means the target
        // may have been cut short.
        if (length <= 0 || static_cast<std::size_t>(length) > longestPath)
            return std::nullopt;
        const std::string_view text(target.data(), static_cast<std::size_t>(length));
        std::deque<std::string> more = machinePathComponents(text);
        // The target's components go in front of what is left, so they are resolved first. A
        // relative target continues from the link's folder, because `resolved` never received the
        // link itself.
        pending.insert(pending.begin(), more.begin(), more.end());
        if (text.front() == '/')
            resolved = "/";
    }
    return resolved;
}

// The Mac file is checked first, so a root that has both files counts as a Mac.
Machine::Kind detectMachineKind(const std::string& root) {
    if (fileExistsInside(root, "/System/Library/CoreServices/SystemVersion.plist"))
        return Machine::Kind::mac;
    if (fileExistsInside(root, "/etc/os-release"))
        return Machine::Kind::linuxComputer;
    return Machine::Kind::mac;
}

// Only ASCII letters are lowered.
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

// An empty variable counts as unset. An unrecognised QUORVANE_MACHINE falls through to detection
// under the root.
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
