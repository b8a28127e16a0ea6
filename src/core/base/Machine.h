#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The watched machine: a Mac, or a Linux computer watched for its own backup tools. All logic
// works on the machine's own paths ("/Library/Preferences/...", "/etc/timeshift/..."); only
// `hostPath` maps such a path to a file here (root + path). Root "/" is this machine itself; a
// simulated machine is a folder.
struct Machine {
    enum class Kind { mac, linuxComputer };

    std::string root = "/";
    std::string home; // the user's home folder as a machine path, for example "/Users/ann"
    Kind kind = Kind::mac;

    // The file here that holds the machine path `machinePath` (absolute; a relative path is
    // taken from the root).
    std::filesystem::path hostPath(std::string_view machinePath) const;

    // The machine path of something under the user's home folder: home + "/" + relative.
    std::string homePath(std::string_view relative) const;

    bool isMac() const { return kind == Kind::mac; }

    // The watched machine chosen by QUORVANE_ROOT (default "/"), QUORVANE_HOME (default $HOME)
    // and QUORVANE_MACHINE ("mac" or "linux"; otherwise the kind found under the root).
    static Machine fromEnvironment();

    bool operator==(const Machine&) const = default;
};

// The components of a path, "" and "." left out: "/etc//./os-release" gives "etc", "os-release".
std::deque<std::string> machinePathComponents(std::string_view path);

// `path` (a machine path) with every symbolic link along it replaced by its target, read as text:
// an absolute target is the machine's own path and ".." stops at its root, so the result never
// leaves the root. What does not exist stays as written. Absent for a path that is not absolute,
// longer than 4096 bytes, or that passes through more than 40 links.
std::optional<std::string> resolvedMachinePath(const Machine& machine, std::string_view path);

// The kind of machine under `root`: a Mac when it has macOS's version file, else a Linux
// computer when it has "/etc/os-release" (a link to a file inside the root counts), else a Mac.
Machine::Kind detectMachineKind(const std::string& root);

// The kind `QUORVANE_MACHINE` names: "mac" or "linux" (any case); absent for anything else.
std::optional<Machine::Kind> machineKindFromText(std::string_view text);

// "this Mac" or "this computer", and the same with "your" and "the": the one place where the
// machine is named in what the user reads. `capital` starts the phrase with a capital letter.
std::string thisMachine(Machine::Kind kind, bool capital = false);
std::string yourMachine(Machine::Kind kind, bool capital = false);
std::string theMachine(Machine::Kind kind, bool capital = false);
std::string aMachine(Machine::Kind kind, bool capital = false);

} // namespace quorvane
