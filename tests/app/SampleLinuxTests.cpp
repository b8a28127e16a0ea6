// Makes the sample Linux machine as the demo does and runs the executable's printouts on it.

#include "RunProgram.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

using namespace quorvane::testing;
namespace fs = std::filesystem;

namespace {

const std::string sampleSource = std::string(QUORVANE_SOURCE_DIR) + "/examples/sample-linux";
const std::string makeSample = std::string(QUORVANE_SOURCE_DIR) + "/examples/make-sample-linux.sh";

ProcessResult printLinux(const fs::path& root, std::vector<std::string> arguments) {
    return run(
        QUORVANE_EXECUTABLE, arguments,
        {"QUORVANE_ROOT=" + root.string(), "QUORVANE_HOME=/home/ann", "QUORVANE_MACHINE=linux"});
}

TEST(SampleLinuxMachine, PrintsItsBackupToolsCleanly) {
    Scratch scratch("e2e-sample-linux");
    const fs::path root = scratch.path / "linux";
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
    for (const auto& tool : document.at("tools"))
        if (tool.value("tool", "") == "Vorta")
            vorta = &tool;
    ASSERT_NE(vorta, nullptr) << json.out;
    EXPECT_EQ(vorta->value("name", ""), "Laptop");
    EXPECT_FALSE(vorta->value("failed", true));
    EXPECT_FALSE(vorta->value("unreadable", true));
    EXPECT_TRUE(vorta->contains("lastSuccess"));
}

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
