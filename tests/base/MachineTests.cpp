#include "base/Machine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

using quorvane::Machine;
namespace fs = std::filesystem;

TEST(Machine, HostPathJoinsRootAndMacPath) {
    Machine mac{"/sim/mac", "/Users/ann"};
    EXPECT_EQ(mac.hostPath("/Library/Preferences/x.plist"), "/sim/mac/Library/Preferences/x.plist");
    EXPECT_EQ(mac.hostPath("usr/bin/tmutil"), "/sim/mac/usr/bin/tmutil");
    EXPECT_EQ((Machine{"/", "/Users/ann"}.hostPath("/usr/bin/log")), "/usr/bin/log");
}

TEST(Machine, HomePathJoinsWithOneSeparator) {
    EXPECT_EQ((Machine{"/", "/Users/ann/"}.homePath("/Library")), "/Users/ann/Library");
    EXPECT_EQ((Machine{"/", "/Users/ann"}.homePath("")), "/Users/ann");
}

namespace {

// A simulated machine folder, removed at the end.
struct MachineFolder {
    fs::path root;
    explicit MachineFolder(const std::string& name)
        : root(fs::temp_directory_path() /
               ("quorvane-machine-" + name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~MachineFolder() { fs::remove_all(root); }
    void write(const std::string& path) const {
        fs::create_directories((root / path.substr(1)).parent_path());
        std::ofstream(root / path.substr(1)) << "x\n";
    }
    void link(const std::string& target, const std::string& path) const {
        fs::create_directories((root / path.substr(1)).parent_path());
        fs::create_symlink(target, root / path.substr(1));
    }
};

} // namespace

// What each kind of folder counts as. A link counts only while it stays inside the root.
TEST(Machine, KindComesFromTheFilesUnderTheRoot) {
    using Kind = Machine::Kind;
    struct Case {
        const char* name;
        void (*make)(const MachineFolder&);
        Kind kind;
    };
    const Case cases[] = {
        {"empty", [](const MachineFolder&) {}, Kind::mac},
        {"macos",
         [](const MachineFolder& m) {
             m.write("/System/Library/CoreServices/SystemVersion.plist");
         },
         Kind::mac},
        {"both",
         [](const MachineFolder& m) {
             m.write("/System/Library/CoreServices/SystemVersion.plist");
             m.write("/etc/os-release");
         },
         Kind::mac},
        {"linux", [](const MachineFolder& m) { m.write("/etc/os-release"); }, Kind::linuxComputer},
        // Debian's own layout: a relative link to the file under /usr/lib.
        {"debian",
         [](const MachineFolder& m) {
             m.write("/usr/lib/os-release");
             m.link("../usr/lib/os-release", "/etc/os-release");
         },
         Kind::linuxComputer},
        // An absolute target is the machine's own path, so it is looked up under the root.
        {"absolute",
         [](const MachineFolder& m) {
             m.write("/usr/lib/os-release");
             m.link("/usr/lib/os-release", "/etc/os-release");
         },
         Kind::linuxComputer},
        {"climbs-out",
         [](const MachineFolder& m) {
             m.link("../../../../../../../../../etc/os-release", "/etc/os-release");
         },
         Kind::mac},
        {"dangling", [](const MachineFolder& m) { m.link("missing", "/etc/os-release"); },
         Kind::mac},
        {"loop", [](const MachineFolder& m) { m.link("os-release", "/etc/os-release"); },
         Kind::mac},
        {"folder",
         [](const MachineFolder& m) { fs::create_directories(m.root / "etc/os-release"); },
         Kind::mac},
    };
    for (const Case& c : cases) {
        MachineFolder folder(c.name);
        c.make(folder);
        EXPECT_EQ(quorvane::detectMachineKind(folder.root.string()), c.kind) << c.name;
    }
}

TEST(Machine, KindNamesAndWords) {
    using Kind = Machine::Kind;
    EXPECT_EQ(quorvane::machineKindFromText("linux"), Kind::linuxComputer);
    EXPECT_EQ(quorvane::machineKindFromText("MAC"), Kind::mac);
    EXPECT_EQ(quorvane::machineKindFromText("windows"), std::nullopt);
    EXPECT_EQ(quorvane::machineKindFromText(""), std::nullopt);

    EXPECT_EQ(quorvane::thisMachine(Kind::mac), "this Mac");
    EXPECT_EQ(quorvane::thisMachine(Kind::linuxComputer, true), "This computer");
    EXPECT_EQ(quorvane::yourMachine(Kind::linuxComputer), "your computer");
    EXPECT_EQ(quorvane::theMachine(Kind::mac, true), "The Mac");
    EXPECT_EQ(quorvane::aMachine(Kind::linuxComputer), "a computer");
}
