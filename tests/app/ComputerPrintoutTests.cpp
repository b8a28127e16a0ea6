// The printout of a simulated Linux computer, watched through its own backup tools.

#include "RunProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace quorvane::testing;
namespace fs = std::filesystem;

namespace {

ProcessResult printComputer(const fs::path& root, std::vector<std::string> arguments,
                            std::vector<std::string> environment = {}) {
    environment.push_back("QUORVANE_ROOT=" + root.string());
    environment.push_back("QUORVANE_HOME=/home/ann");
    return run(QUORVANE_EXECUTABLE, arguments, environment);
}

// A Linux computer by its files: Debian's os-release, a relative link into /usr/lib.
void writeLinuxComputer(const fs::path& root) {
    fs::create_directories(root / "usr/lib");
    fs::create_directories(root / "etc");
    std::ofstream(root / "usr/lib/os-release")
        << "PRETTY_NAME=\"Debian GNU/Linux 12\"\nID=debian\n";
    fs::create_symlink("../usr/lib/os-release", root / "etc/os-release");
}

const std::string nothingOnThisComputer =
    "If this computer stopped working now, there's no completed backup to get your files back "
    "from.\n"
    "No backup has completed on this computer\n";

} // namespace

TEST(ComputerPrintout, ALinuxComputerWithoutBackupsSaysSoInItsOwnWords) {
    Scratch computer("e2e-linux-empty");
    writeLinuxComputer(computer.path);

    const ProcessResult text = printComputer(computer.path, {"--print-status"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, nothingOnThisComputer);
    EXPECT_EQ(text.err, "");

    const ProcessResult json = printComputer(computer.path, {"--print-status", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"level\": \"red\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"title\": \"No backup has completed on this computer\""),
              std::string::npos)
        << json.out;
    EXPECT_EQ(json.out.find("Time Machine"), std::string::npos) << json.out;

    const ProcessResult plugin =
        printComputer(computer.path, {"--print-status", "--monitoring-plugin"});
    EXPECT_EQ(plugin.status, 2);
    EXPECT_EQ(plugin.out.rfind("BACKUPS CRITICAL - If this computer stopped working now", 0), 0u)
        << plugin.out;
}

// The kind can be chosen: a folder with Time Machine settings watched as a Linux computer reads
// none of them, and one with os-release watched as a Mac is a Mac without Time Machine.
TEST(ComputerPrintout, TheKindCanBeChosen) {
    Scratch folder("e2e-linux-chosen");
    fs::create_directories(folder.path / "Library/Preferences");
    std::ofstream(folder.path / "Library/Preferences/com.apple.TimeMachine.plist") << "garbage";
    EXPECT_EQ(printComputer(folder.path, {"--print-status"}, {"QUORVANE_MACHINE=linux"}).out,
              nothingOnThisComputer);

    Scratch computer("e2e-linux-as-mac");
    writeLinuxComputer(computer.path);
    EXPECT_EQ(printComputer(computer.path, {"--print-status"}, {"QUORVANE_MACHINE=mac"}).out,
              "If this Mac stopped working now, there's no completed backup to get your files "
              "back from.\n"
              "Time Machine isn't set up on this Mac\n");
}
