/*
 * Tests the Timeshift reader. A TempMac machine gets timeshift.json, a by-uuid device link, a
 * mount table and snapshot folders. readTimeshift should then return one ToolStatus whose
 * lastSuccess is the created time of the newest finished snapshot. Cases cover missing or
 * malformed settings, unmounted or unknown devices, schedules, btrfs top-level mounts and symlinks
 * that point outside the machine root. The tests also check resolvedMachinePath and the parsers
 * for settings, info.json and mount tables.
 */
#include "othertools/MachineFolder.h"
#include "othertools/Timeshift.h"

#include "support/TempMac.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using namespace quorvane;
using quorvane::testing::TempMac;
namespace fs = std::filesystem;

namespace {

const Date now = dateFromUnix(1'717'243'200); // 2024-06-01T12:00:00Z
const fs::path fixtures = QUORVANE_FIXTURES;
// The timeshift.json fixture names this device UUID, and writeTimeshiftMachine links it to sdb1.
const std::string uuid = "5f3c2b7a-91d4-4e0b-8a6e-2c1d9e7f4b10";
// Snapshots live under the mount point, whose space the mount table writes as \040.
const std::string repository = "/media/ann/Backup Disk/timeshift/snapshots";

std::string fixture(const std::string& name) {
    // The fixture file is read whole, in binary mode.
    std::ifstream in(fixtures / "timeshift" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string info(const std::string& created) {
    // created is inserted as raw JSON, so callers pass a quoted string such as "\"1717178401\"" or
    // other JSON values.
    return "{\n  \"created\" : " + created + ",\n  \"tags\" : \"D\"\n}\n";
}

// A Linux computer whose Timeshift (rsync mode, daily and weekly) keeps its snapshots on sdb1,
// mounted at "/media/ann/Backup Disk", with one snapshot from 30 May 2024 18:00:01 UTC.
void writeTimeshiftMachine(const TempMac& machine) {
    machine.write("/etc/timeshift/timeshift.json", fixture("timeshift.json"));
    // The relative target ../../sdb1, taken from /dev/disk/by-uuid, resolves to /dev/sdb1.
    machine.link("../../sdb1", "/dev/disk/by-uuid/" + uuid);
    machine.write("/proc/self/mounts", "/dev/sda2 / ext4 rw,relatime 0 0\n"
                                       "/dev/sdb1 /media/ann/Backup\\040Disk ext4 rw,nosuid 0 0\n");
    // This fixture snapshot's created value is 1717092001.
    machine.write(repository + "/2024-05-30_20-00-01/info.json", fixture("info.json"));
}

ToolStatus onlyStatus(const Machine& mac) {
    auto statuses = readTimeshift(mac, now);
    // When readTimeshift gives nothing or more than one status, a failure is recorded and an empty
    // status is returned, so later expectations fail without a crash.
    if (!statuses || statuses->size() != 1) {
        ADD_FAILURE() << "expected one status";
        return ToolStatus(ToolStatus::Tool::timeshift, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, false, false, std::nullopt, std::nullopt, false, now);
    }
    return statuses->front();
}

} // namespace

TEST(TimeshiftReader, NewestFinishedSnapshotOnTheMountedDeviceIsTheLastBackup) {
    TempMac machine("/home/ann");
    writeTimeshiftMachine(machine);
    // Newer folders that do not count: one being deleted, one that never finished, one whose
    // name is not a snapshot's.
    machine.write(repository + "/2024-05-31_20-00-01/info.json", info("\"1717178401\""));
    machine.write(repository + "/2024-05-31_20-00-01/delete", "");
    // This folder has no info.json, so it has no record to count.
    machine.mkdir(repository + "/2024-06-01_08-00-01/localhost");
    machine.write(repository + "/zz-not-a-snapshot/info.json", info("\"1717240000\""));
    // An older snapshot must not win over the fixture's.
    machine.write(repository + "/2024-05-29_20-00-01/info.json", info("\"1717005601\""));

    const ToolStatus status = onlyStatus(machine.mac());
    EXPECT_EQ(status.name, "System snapshots");
    EXPECT_EQ(status.lastSuccess, dateFromUnix(1'717'092'001));
    EXPECT_FALSE(status.unreadable || status.failed || status.warnings || status.noBackupsSetUp);
    EXPECT_EQ(status.destination, std::nullopt);
    // A local disk gives the "local" kind and no destination text.
    EXPECT_EQ(status.destinationKind, "local");
    EXPECT_EQ(status.interval, 86400); // daily is the most frequent schedule that is on
}

TEST(TimeshiftReader, SettingsAndDeviceStates) {
    // Each case names a change to the standard machine and the flags it should produce; absent
    // means readTimeshift returns nullopt.
    struct Case {
        const char* name;
        std::function<void(const TempMac&)> change;
        bool absent, unreadable, noBackups, warnings, snapshot;
        std::optional<std::string> note;
    };
    const std::string disconnected = "The Timeshift snapshot disk isn't connected.";
    const Case cases[] = {
        {"no settings file",
         [](const TempMac& m) { fs::remove(m.host("/etc/timeshift/timeshift.json")); }, true, false,
         false, false, false, std::nullopt},
        {"no device chosen",
         [](const TempMac& m) {
             // An empty device UUID means no backups are set up, not an error.
             m.write("/etc/timeshift/timeshift.json", R"({"backup_device_uuid" : ""})");
         },
         false, false, true, false, false, std::nullopt},
        {"device not mounted",
         [](const TempMac& m) { m.write("/proc/self/mounts", "/dev/sda2 / ext4 rw 0 0\n"); }, false,
         true, false, false, false, disconnected},
        {"device unknown to the machine",
         [](const TempMac& m) { fs::remove(m.host("/dev/disk/by-uuid/" + uuid)); }, false, true,
         false, false, false, disconnected},
        {"settings not JSON",
         [](const TempMac& m) { m.write("/etc/timeshift/timeshift.json", "{\"backup_"); }, false,
         true, false, false, false,
         "Timeshift's settings file couldn't be read; open Timeshift and save its settings again."},
        {"device UUID of the wrong type",
         [](const TempMac& m) {
             // A non-string UUID makes the settings unreadable.
             m.write("/etc/timeshift/timeshift.json", R"({"backup_device_uuid": 5})");
         },
         false, true, false, false, false,
         "Timeshift's settings file couldn't be read; open Timeshift and save its settings again."},
        {"device UUID that is a path",
         [](const TempMac& m) {
             // A UUID holding ../ segments is rejected as bad settings rather than followed as a
             // path.
             m.write("/etc/timeshift/timeshift.json", R"({"backup_device_uuid": "../../../etc"})");
         },
         false, true, false, false, false,
         "Timeshift's settings file couldn't be read; open Timeshift and save its settings again."},
        {"no schedule",
         [](const TempMac& m) {
             // With schedule_daily "false" (a string boolean), there are warnings and no interval,
             // but the snapshot is still found.
             m.write("/etc/timeshift/timeshift.json",
                     R"({"backup_device_uuid": ")" + uuid + R"(", "schedule_daily": "false"})");
         },
         false, false, false, true, true, std::nullopt},
        {"mounted by UUID in /etc/mtab",
         [](const TempMac& m) {
             // With /proc gone, /etc/mtab is read instead, and its UUID= source form matches the
             // device.
             fs::remove_all(m.host("/proc"));
             m.write("/etc/mtab", "UUID=" + uuid + " /media/ann/Backup\\040Disk ext4 rw 0 0\n");
         },
         false, false, false, false, true, std::nullopt},
        {"mounted where Timeshift mounts it",
         [](const TempMac& m) {
             // The mount table no longer lists sdb1, but the snapshots are found under
             // /run/timeshift/backup.
             m.write("/proc/self/mounts", "/dev/sda2 / ext4 rw 0 0\n");
             fs::create_directories(m.host("/run/timeshift"));
             fs::rename(m.host("/media/ann/Backup Disk"), m.host("/run/timeshift/backup"));
         },
         false, false, false, false, true, std::nullopt},
        {"mounted with no snapshots yet",
         [](const TempMac& m) { fs::remove_all(m.host("/media/ann/Backup Disk/timeshift")); },
         false, false, false, false, false, std::nullopt},
        {"newest snapshot's record has the wrong types",
         [](const TempMac& m) {
             // A created value of the wrong type makes the newest snapshot unreadable and gives a
             // note.
             m.write(repository + "/2024-05-30_20-00-01/info.json", R"({"created": {"at": 1}})");
         },
         false, true, false, false, false,
         "Timeshift's newest snapshots have no readable record; open Timeshift to check them."},
    };
    // Each case starts from a fresh machine, so changes do not carry over.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempMac machine("/home/ann");
        writeTimeshiftMachine(machine);
        test.change(machine);
        const auto statuses = readTimeshift(machine.mac(), now);
        ASSERT_EQ(!statuses, test.absent);
        if (test.absent)
            continue;
        ASSERT_EQ(statuses->size(), 1u);
        const ToolStatus& status = statuses->front();
        EXPECT_EQ(status.unreadable, test.unreadable);
        EXPECT_EQ(status.noBackupsSetUp, test.noBackups);
        EXPECT_EQ(status.warnings, test.warnings);
        EXPECT_EQ(status.lastSuccess.has_value(), test.snapshot);
        EXPECT_EQ(status.note, test.note);
        // No case here is a failure; problems show as unreadable, noBackupsSetUp or warnings.
        EXPECT_FALSE(status.failed);
        if (test.warnings) {
            EXPECT_EQ(status.reason, "set to take snapshots only when you make one.");
            EXPECT_EQ(status.interval, std::nullopt);
        }
    }
}

TEST(TimeshiftReader, BtrfsSnapshotsAreReadFromTheTopLevelMount) {
    TempMac machine("/home/ann");
    writeTimeshiftMachine(machine);
    machine.write("/etc/timeshift/timeshift.json",
                  R"({"backup_device_uuid": ")" + uuid +
                      R"(", "btrfs_mode": "true", "schedule_hourly": "true"})");
    // The system's subvolume is mounted at /, Timeshift's top level at its own mount point.
    machine.write("/proc/self/mounts",
                  "/dev/sdb1 / btrfs rw,relatime,subvolid=256,subvol=/@ 0 0\n"
                  "/dev/sdb1 /run/timeshift/4242/backup btrfs rw,subvolid=5,subvol=/ 0 0\n");
    machine.write(
        "/run/timeshift/4242/backup/timeshift-btrfs/snapshots/2024-05-30_20-00-01/info.json",
        fixture("info.json"));
    ToolStatus status = onlyStatus(machine.mac());
    EXPECT_EQ(status.lastSuccess, dateFromUnix(1'717'092'001));
    // schedule_hourly gives 3600 s.
    EXPECT_EQ(status.interval, 3600);

    // Only the subvolumes mounted: the snapshots can't be seen, which is not the same as none.
    machine.write("/proc/self/mounts", "/dev/sdb1 / btrfs rw,subvolid=256,subvol=/@ 0 0\n");
    status = onlyStatus(machine.mac());
    EXPECT_TRUE(status.unreadable);
    EXPECT_NE(status.note, std::nullopt);
}

TEST(TimeshiftReader, NewestOfManySnapshotsInAnyOrder) {
    TempMac machine("/home/ann");
    writeTimeshiftMachine(machine);
    // Forty snapshots a day apart, created out of order; the newest is 31 May 2024.
    for (int i = 0; i < 40; ++i) {
        // 7 and 40 share no factor, so (i × 7) mod 40 visits each day 0..39 exactly once, in
        // scrambled order.
        const int day = (i * 7) % 40; // every day once
        // Day 0 gives the newest, 1717178401.
        const Date created = dateFromUnix(1'717'178'401 - day * 86400.0);
        const std::time_t t = static_cast<std::time_t>(unixSeconds(created));
        char name[32];
        // The folder name is formatted in local time, matching created for whatever the test's
        // time zone is.
        std::strftime(name, sizeof name, "%Y-%m-%d_%H-%M-%S", std::localtime(&t));
        machine.write(repository + "/" + name + "/info.json",
                      info("\"" + std::to_string(static_cast<long long>(t)) + "\""));
    }
    EXPECT_EQ(onlyStatus(machine.mac()).lastSuccess, dateFromUnix(1'717'178'401));
}

TEST(TimeshiftReader, LinksNeverLeadOutOfTheRoot) {
    TempMac outside("/home/eve");
    outside.write("/snapshots/2024-05-31_20-00-01/info.json", info("\"1717178401\""));
    outside.write("/info.json", info("\"1717178401\""));

    TempMac machine("/home/ann");
    writeTimeshiftMachine(machine);
    // A snapshot folder and a record that are links to files outside this machine.
    fs::create_directory_symlink(outside.host("/snapshots/2024-05-31_20-00-01"),
                                 machine.host(repository + "/2024-05-31_20-00-01"));
    machine.mkdir(repository + "/2024-05-31_21-00-01");
    // A record linking outside is not read either, so the fixture's 1717092001 stays newest.
    fs::create_symlink(outside.host("/info.json"),
                       machine.host(repository + "/2024-05-31_21-00-01/info.json"));
    EXPECT_EQ(onlyStatus(machine.mac()).lastSuccess, dateFromUnix(1'717'092'001));

    // A mount point that links to an absolute path is that path on this machine, not here.
    fs::remove_all(machine.host("/media/ann/Backup Disk"));
    // The mount point links to the other machine's absolute host path, which is read under this
    // machine's root, where nothing exists.
    fs::create_directory_symlink(outside.host("/"), machine.host("/media/ann/Backup Disk"));
    outside.write("/timeshift/snapshots/2024-05-31_20-00-01/info.json", info("\"1717178401\""));
    const ToolStatus status = onlyStatus(machine.mac());
    EXPECT_EQ(status.lastSuccess, std::nullopt);
    EXPECT_FALSE(status.unreadable); // mounted, and nothing on it under this machine's root
}

TEST(MachineFolderPaths, LinksResolveInsideTheRoot) {
    TempMac machine("/home/ann");
    // A relative link resolves against its own folder, and an absolute one against the machine
    // root.
    machine.link("../../sdb1", "/dev/disk/by-uuid/A");
    machine.link("/dev/sdb1", "/dev/disk/by-label/Backup");
    // Extra .. segments stop at the root, giving /sdc.
    machine.link("../../../../../../../../sdc", "/dev/disk/by-id/deep");
    // loop1 and loop2 point at each other, so resolution gives nullopt.
    machine.link("loop2", "/dev/loop1");
    machine.link("loop1", "/dev/loop2");
    machine.link(machine.host("/").string(), "/media/outside");
    const struct {
        const char* path;
        std::optional<std::string> resolved;
    } cases[] = {
        {"/dev/disk/by-uuid/A", "/dev/sdb1"},
        {"/dev/disk/by-label/Backup", "/dev/sdb1"},
        {"/dev/disk/by-id/deep", "/sdc"}, // ".." stops at the root
        {"/dev/disk/by-uuid/../by-uuid/A", "/dev/sdb1"},
        {"/dev/loop1", std::nullopt},             // a loop of links
        {"/media/missing/x", "/media/missing/x"}, // what is not there stays as written
        {"relative", std::nullopt},
        // An absolute target is this machine's own path, under its root.
        {"/media/outside/etc", machine.host("/").string() + "/etc"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        EXPECT_EQ(resolvedMachinePath(machine.mac(), test.path), test.resolved);
    }
}

TEST(TimeshiftParsers, SettingsInfoAndMountTable) {
    const auto settings = parseTimeshiftSettings(fixture("timeshift.json"));
    ASSERT_TRUE(settings);
    // The fixture enables the two fields read as daily and weekly.
    EXPECT_EQ(*settings, (TimeshiftSettings{uuid, false, false, true, true, false, false}));
    EXPECT_EQ(parseTimeshiftSettings(R"({"btrfs_mode": true, "schedule_monthly": true})"),
              (TimeshiftSettings{"", true, false, false, false, true, false}));
    // Empty input, non-objects, wrong types and deep nesting each give nullopt.
    for (const char* bad :
         {"", "[]", "\"text\"", R"({"btrfs_mode": 1})", "{\"a\": [[[[[[[[[[[[[[[["})
        EXPECT_EQ(parseTimeshiftSettings(bad), std::nullopt) << bad;
    // With both of the last two flags set, the interval is 31 days; the last flag alone gives
    // nullopt.
    EXPECT_EQ(timeshiftInterval({uuid, false, false, false, false, true, true}), 31 * 86400);
    EXPECT_EQ(timeshiftInterval({uuid, false, false, false, false, false, true}), std::nullopt);

    EXPECT_EQ(timeshiftSnapshotDate(fixture("info.json")), dateFromUnix(1'717'092'001));
    // created may be a string or a number of seconds.
    EXPECT_EQ(timeshiftSnapshotDate(R"({"created": 1717092001})"), dateFromUnix(1'717'092'001));
    // Non-digit strings such as "soon" or "1e9", null, arrays, a missing key, a top-level array
    // and a control byte are all rejected.
    for (const char* bad :
         {R"({"created": "soon"})", R"({"created": null})", R"({"created": []})",
          R"({"created": "1e9"})", R"({"sys-uuid": "x"})", "[1717092001]", "\x01"})
        EXPECT_EQ(timeshiftSnapshotDate(bad), std::nullopt) << bad;

    // Comment lines and lines with too few fields are skipped, and tabs separate fields.
    const auto mounts = parseMountTable("# comment line\n"
                                        "/dev/sdb1 /media/ann/My\\040Disk\\011\\134x ext4 rw 0 0\n"
                                        "short line\n"
                                        "tmpfs\t/run\ttmpfs\trw,nosuid 0 0");
    ASSERT_EQ(mounts.size(), 2u);
    // \040 becomes a space, \011 a tab and \134 a backslash.
    EXPECT_EQ(mounts[0], (MountEntry{"/dev/sdb1", "/media/ann/My Disk\t\\x", "ext4", "rw"}));
    EXPECT_EQ(mounts[1], (MountEntry{"tmpfs", "/run", "tmpfs", "rw,nosuid"}));
    // An escape without three octal digits is kept as written, so "/b\0" stays literal.
    EXPECT_EQ(parseMountTable("a /b\\0 t \\999 o").front().mountPoint, "/b\\0");
}
