// Runs the built executable against simulated Linux computers that keep Timeshift snapshots and
// Back In Time profiles, and checks what it says about them.

#include "RunProgram.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace quorvane::testing;
namespace fs = std::filesystem;

namespace {

// Fixed clock that is passed to the program as QUORVANE_NOW and also used to build every fixture
// date, so ages and timestamps come out the same on every run. One day back is now - 86400, which
// the healthy test expects printed as 2024-05-31T12:00:00Z.
constexpr long long now = 1'717'243'200; // 2024-06-01T12:00:00Z
// Name of the link created under dev/disk/by-uuid. It points at ../../sdb1, the device that the
// mounts file mounts at the backup disk.
const std::string uuid = "5f3c2b7a-91d4-4e0b-8a6e-2c1d9e7f4b10";
// Root-relative folder that holds profile 1's snapshots. writeLinuxMachine creates the finished
// snapshot here, and the failed case adds a new_snapshot folder beside it.
const std::string snapshots = "media/ann/Backup/backintime/annslaptop/ann/1";

// Missing parent folders are created first, so a fixture can be written at any depth under the
// scratch root. The file is opened in binary mode and truncated, so an existing file is replaced
// byte for byte.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// "%Y-%m-%d_%H-%M-%S"-style names of a time `daysAgo` days before now, in the tests' zone.
std::string localName(int daysAgo, const char* form) {
    // The day count is multiplied as long long before subtracting, so large counts cannot overflow
    // int; for example, 10 days gives now - 864000.
    const std::time_t t = static_cast<std::time_t>(now - daysAgo * 86400LL);
    char text[40];
    // localtime makes the names follow the process's own zone. The 40-byte buffer holds every
    // format used here: 19 characters for "%Y-%m-%d_%H-%M-%S" and 15 for "%Y%m%d-%H%M%S".
    std::strftime(text, sizeof text, form, std::localtime(&t));
    return text;
}

// A Linux computer with Timeshift (daily, snapshot `timeshiftDays` ago on a mounted disk) and
// Back In Time (one daily profile whose last clean run was `backInTimeDays` ago).
void writeLinuxMachine(const fs::path& root, int timeshiftDays, int backInTimeDays) {
    write(root / "etc/os-release", "ID=debian\n");
    // The hostname matches the host folder in the snapshot path.
    write(root / "etc/hostname", "annslaptop\n");
    // Copies the repository's settings fixture unchanged. If the fixture can't be opened, the
    // stream reads nothing and an empty settings file is written instead of the test stopping
    // here.
    std::ifstream settings(fs::path(QUORVANE_FIXTURES) / "timeshift/timeshift.json");
    write(root / "etc/timeshift/timeshift.json",
          std::string(std::istreambuf_iterator<char>(settings), {}));
    fs::create_directories(root / "dev/disk/by-uuid");
    // Relative target, so the link resolves inside the scratch root rather than on the host.
    fs::create_symlink("../../sdb1", root / "dev/disk/by-uuid" / uuid);
    // The space in the mount point is written as \040, the octal escape used by the mounts format,
    // so the program must unescape it to reach "Backup Disk". The unreadable case rewrites this
    // file without the sdb1 line.
    write(root / "proc/self/mounts", "/dev/sda2 / ext4 rw 0 0\n"
                                     "/dev/sdb1 /media/ann/Backup\\040Disk ext4 rw 0 0\n");
    // The snapshot folder is named in local time. Its info.json "created" holds the same instant
    // in Unix seconds, with tag D; for example, timeshiftDays 10 gives created = now - 864000.
    write(root / "media/ann/Backup Disk/timeshift/snapshots" /
              localName(timeshiftDays, "%Y-%m-%d_%H-%M-%S") / "info.json",
          "{\n  \"created\" : \"" + std::to_string(now - timeshiftDays * 86400LL) +
              "\",\n  \"tags\" : \"D\"\n}\n");

    std::ifstream config(fs::path(QUORVANE_FIXTURES) / "backintime/config");
    // Same whole-file copy as the settings above, and it has the same empty result if the fixture
    // is missing.
    std::string text(std::istreambuf_iterator<char>(config), {});
    // Only the local profile: the fixture's SSH profile has stamps of its own.
    text = text.substr(0, text.find("profile2."));
    write(root / "home/ann/.config/backintime/config", text + "profiles=1\n");
    // The finished snapshot is a folder named by local time plus a -167 suffix, with a backup
    // subfolder inside.
    fs::create_directories(root / snapshots /
                           (localName(backInTimeDays, "%Y%m%d-%H%M%S") + "-167") / "backup");
    // Stamp file holding the same local time, to the minute, in "%Y%m%d %H%M" form.
    write(root / "home/ann/.local/share/backintime/anacron/1_Main_profile",
          localName(backInTimeDays, "%Y%m%d %H%M"));
}

// The printout (`json` false) or its JSON form.
ProcessResult printout(const fs::path& root, bool json) {
    std::vector<std::string> arguments{"--print-status"};
    if (json)
        arguments.push_back("--json");
    // The environment gives the program the scratch root as its filesystem, a fixed home, the
    // machine kind and the fixed clock, so results don't depend on the host.
    return run(QUORVANE_EXECUTABLE, arguments,
               {"QUORVANE_ROOT=" + root.string(), "QUORVANE_HOME=/home/ann",
                "QUORVANE_MACHINE=linux", "QUORVANE_NOW=" + std::to_string(now)});
}

// Returns the first entry of "tools" whose "tool" field equals name; an entry without that field
// counts as "". Returns nullptr when nothing matches, so callers assert non-null before
// dereferencing.
const nlohmann::json* tool(const nlohmann::json& document, const std::string& name) {
    for (const auto& entry : document["tools"])
        if (entry.value("tool", "") == name)
            return &entry;
    return nullptr;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// Both the snapshot and the profile are one day old. Issue lines start with a bracketed level, so
// "] Timeshift" would only appear if that tool raised an issue.
TEST(LinuxSnapshotsEndToEnd, HealthyMachineRaisesNoSnapshotIssues) {
    Scratch machine("e2e-linux-snapshots-healthy");
    writeLinuxMachine(machine.path, 1, 1);
    const ProcessResult text = printout(machine.path, false);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_FALSE(contains(text.out, "] Timeshift")) << text.out;
    EXPECT_FALSE(contains(text.out, "] Back In Time")) << text.out;

    const ProcessResult json = printout(machine.path, true);
    // With a null callback and exceptions off, bad output parses to a discarded value instead of
    // throwing, and the is_object assertion then prints the raw output.
    const auto document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.out;
    const auto* timeshift = tool(document, "Timeshift");
    ASSERT_NE(timeshift, nullptr) << json.out;
    EXPECT_EQ((*timeshift)["name"], "System snapshots");
    EXPECT_EQ((*timeshift)["lastSuccess"], "2024-05-31T12:00:00Z");
    EXPECT_EQ((*timeshift)["failed"], false);
    EXPECT_EQ((*timeshift)["unreadable"], false);
    const auto* backInTime = tool(document, "Back In Time");
    ASSERT_NE(backInTime, nullptr) << json.out;
    EXPECT_EQ((*backInTime)["name"], "Main profile");
    EXPECT_EQ((*backInTime)["lastSuccess"], "2024-05-31T12:00:00Z");
}

// Four separate scratch machines, each changing one thing from the healthy layout.
TEST(LinuxSnapshotsEndToEnd, OverdueFailedUnreadableAndAbsent) {
    Scratch overdue("e2e-linux-snapshots-overdue");
    // The snapshot is 10 days old and the profile 1 day, so only the snapshot tool turns red, and
    // its message carries the 10-day age.
    writeLinuxMachine(overdue.path, 10, 1);
    ProcessResult result = printout(overdue.path, false);
    EXPECT_TRUE(contains(result.out, "[red] Timeshift: System snapshots: no completed backup in 10 "
                                     "days \u2014 Last completed backup: "))
        << result.out;

    Scratch failed("e2e-linux-snapshots-failed");
    writeLinuxMachine(failed.path, 1, 1);
    // An unfinished new_snapshot folder beside the finished one makes the printout report the last
    // backup as failed.
    fs::create_directories(failed.path / snapshots / "new_snapshot/backup");
    result = printout(failed.path, false);
    EXPECT_TRUE(contains(result.out, "[red] Back In Time: Main profile: the last backup failed "
                                     "\u2014 The last snapshot didn't finish.\n"))
        << result.out;
    auto document = nlohmann::json::parse(printout(failed.path, true).out, nullptr, false);
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ((*tool(document, "Back In Time"))["failed"], true);
    // The issue id is the kind "tool:" followed by the destination id "tool:Back In Time/Main
    // profile", hence the doubled prefix. Any single red issue with that id passes the check.
    bool raised = false;
    for (const auto& issue : document["issues"])
        raised = raised ||
                 (issue["id"] == "tool:tool:Back In Time/Main profile" && issue["level"] == "red");
    EXPECT_TRUE(raised) << document.dump(2);

    Scratch unreadable("e2e-linux-snapshots-unreadable");
    writeLinuxMachine(unreadable.path, 1, 1);
    // Without the sdb1 line the snapshot disk is not mounted. The tool becomes unreadable, and
    // lastSuccess is left out of the JSON entirely rather than set to null.
    write(unreadable.path / "proc/self/mounts", "/dev/sda2 / ext4 rw 0 0\n");
    result = printout(unreadable.path, false);
    EXPECT_TRUE(contains(result.out, "[unknown] Timeshift is installed, but its status couldn't be "
                                     "read \u2014 The Timeshift snapshot disk isn't connected.\n"))
        << result.out;
    document = nlohmann::json::parse(printout(unreadable.path, true).out, nullptr, false);
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ((*tool(document, "Timeshift"))["unreadable"], true);
    EXPECT_EQ((*tool(document, "Timeshift")).count("lastSuccess"), 0u);

    Scratch absent("e2e-linux-snapshots-absent");
    // With only os-release present, neither tool is set up. Neither name appears in the text,
    // neither has a tools entry, and the exit status stays 0.
    write(absent.path / "etc/os-release", "ID=debian\n");
    result = printout(absent.path, false);
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(contains(result.out, "Timeshift") || contains(result.out, "Back In Time"))
        << result.out;
    document = nlohmann::json::parse(printout(absent.path, true).out, nullptr, false);
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ(tool(document, "Timeshift"), nullptr);
    EXPECT_EQ(tool(document, "Back In Time"), nullptr);
}
