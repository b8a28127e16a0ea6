// Makes the sample Linux machine as the demo does and runs the executable's printouts on it.

#include "RunProgram.h"
#include "base/Machine.h"
#include "process/ToolRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

using namespace quorvane::testing;
namespace fs = std::filesystem;

namespace {

// The sample machine's source folder, and the script that builds a machine from it.
const std::string sampleSource = std::string(QUORVANE_SOURCE_DIR) + "/examples/sample-linux";
const std::string makeSample = std::string(QUORVANE_SOURCE_DIR) + "/examples/make-sample-linux.sh";

// Unlike the snapshot tests, no clock is fixed here, so the checks below avoid anything that
// depends on the current time.
ProcessResult printLinux(const fs::path& root, std::vector<std::string> arguments) {
    return run(
        QUORVANE_EXECUTABLE, arguments,
        {"QUORVANE_ROOT=" + root.string(), "QUORVANE_HOME=/home/ann", "QUORVANE_MACHINE=linux"});
}

TEST(SampleLinuxMachine, PrintsItsBackupToolsCleanly) {
    Scratch scratch("e2e-sample-linux");
    const fs::path root = scratch.path / "linux";
    // The script takes the source folder and a target folder, which must not hold foreign files
    // (see the last test).
    const ProcessResult made = run("/bin/sh", {makeSample, sampleSource, root.string()}, {});
    ASSERT_EQ(made.status, 0) << made.err;
    // The machine's own files, as Debian lays them out, survive the copy.
    EXPECT_EQ(fs::read_symlink(root / "etc/os-release"), "../usr/lib/os-release");
    EXPECT_EQ(fs::read_symlink(root / "etc/mtab"), "../proc/self/mounts");

    const ProcessResult text = printLinux(root, {"--print-status"});
    EXPECT_EQ(text.status, 0) << text.out;
    EXPECT_EQ(text.err, "");
    ASSERT_FALSE(text.out.empty());
    EXPECT_EQ(text.out.back(), '\n');

    const ProcessResult json = printLinux(root, {"--print-status", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    const auto document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(document.is_object() && document.contains("tools")) << json.out;
    const nlohmann::json* vorta = nullptr;
    // Keeps the last Vorta entry found. The defaults of true for failed and unreadable make a
    // missing field fail the checks below.
    for (const auto& tool : document.at("tools"))
        if (tool.value("tool", "") == "Vorta")
            vorta = &tool;
    ASSERT_NE(vorta, nullptr) << json.out;
    EXPECT_EQ(vorta->value("name", ""), "Laptop");
    EXPECT_FALSE(vorta->value("failed", true));
    EXPECT_FALSE(vorta->value("unreadable", true));
    EXPECT_TRUE(vorta->contains("lastSuccess"));
}

// The fake tools pass the trust check and answer as their README says.
TEST(SampleLinuxMachine, FakeToolsAnswerThroughTheTrustedRunner) {
    Scratch scratch("e2e-sample-linux-tools");
    const fs::path root = scratch.path / "linux";
    ASSERT_EQ(run("/bin/sh", {makeSample, sampleSource, root.string()}, {}).status, 0);
    // Each case runs one of the sample's fake tools through runToolCapturing on this machine. The
    // result must exist, exit 0 and print exactly the expected output, which is empty for the last
    // two cases.
    const quorvane::Machine machine{root.string(), "/home/ann",
                                    quorvane::Machine::Kind::linuxComputer};
    struct Case {
        std::string tool;
        std::vector<std::string> arguments;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/gsettings", {"get", "org.gnome.DejaDup", "periodic-period"}, "7\n"},
        {"/usr/bin/gsettings",
         {"get", "org.gnome.DejaDup.Local", "folder"},
         "'/media/ann/Backups/deja-dup'\n"},
        {"/usr/bin/systemctl",
         {"show", "restic-backup.service", "-p", "Result,ExecMainStatus", "--no-pager"},
         "Result=exit-code\nExecMainStatus=1\n"},
        {"/usr/bin/systemctl", {"--user", "show", "restic-backup.service", "-p", "Result"}, ""},
        {"/usr/bin/systemctl",
         {"list-units", "--type=service", "--all", "--no-legend", "--plain", "--no-pager"},
         "restic-backup.service loaded failed failed Restic backup of /home\n"},
        {"/usr/bin/journalctl",
         {"--unit", "restic-backup.service", "--output", "cat", "-n", "4", "--no-pager"},
         "Fatal: unable to create lock in backend: repository is already locked by PID 4242 on "
         "ann-laptop by ann (UID 1000, GID 1000)\n"
         "restic-backup.service: Main process exited, code=exited, status=1/FAILURE\n"
         "restic-backup.service: Failed with result 'exit-code'.\n"
         "Failed to start restic-backup.service - Restic backup of /home.\n"},
        {"/usr/bin/journalctl", {"-u", "unknown.service", "-o", "json"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.arguments.front());
        const auto result = quorvane::runToolCapturing(machine, c.tool, c.arguments, 10);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 0) << result->errors;
        EXPECT_EQ(result->output, c.output);
    }
}

// When the target already holds a foreign file, the script must exit non-zero and leave that file
// in place.
TEST(SampleLinuxMachine, MakingItNeverReplacesAForeignFolder) {
    Scratch scratch("e2e-sample-linux-foreign");
    const fs::path target = scratch.path / "mine";
    fs::create_directories(target);
    std::ofstream(target / "notes.txt") << "keep me\n";
    const ProcessResult made = run("/bin/sh", {makeSample, sampleSource, target.string()}, {});
    EXPECT_NE(made.status, 0);
    EXPECT_TRUE(fs::exists(target / "notes.txt"));
}

} // namespace
