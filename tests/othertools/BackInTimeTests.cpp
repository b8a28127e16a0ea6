/*
 * Tests the reader for a snapshot-based backup tool configured by a key=value file. The reader
 * lists the profiles and finds each profile's snapshot folder, stamp file and status file on a
 * TempMac, then returns one ToolStatus per profile. writeBackInTime lays down a standard
 * two-profile machine, and each case then alters it. The parser tests separately pin the config
 * reader, the mapping from schedule to interval, snapshot folder names, stamp text and the JSON
 * status file. Expected times are local wall-clock texts turned into instants by berlin().
 */
#include "othertools/BackInTime.h"

#include "othertools/FixedDate.h"
#include "support/TempMac.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using namespace quorvane;
using quorvane::testing::TempMac;
namespace fs = std::filesystem;

namespace {

const Date now = dateFromUnix(1'717'243'200); // 2024-06-01T12:00:00Z, 14:00 in Berlin
const fs::path fixtures = QUORVANE_FIXTURES;
// Where the fixture's first profile keeps its snapshots.
const std::string snapshots = "/media/ann/Backup/backintime/annslaptop/ann/1";
// The tool's data folder in the user's home; stamp files, the run log and the lock file are
// written under it.
const std::string data = "/home/ann/.local/share/backintime";

// Reads a fixture as raw bytes; a missing fixture gives an empty string.
std::string fixture(const std::string& name) {
    std::ifstream in(fixtures / "backintime" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Date berlin(const char* text) {
    // Reads a wall-clock text in the local zone; the dereference assumes the text matches the
    // pattern.
    return localDate(*readDateFields(text, "yyyy-MM-dd HH:mm:ss"));
}

// Back In Time's configuration as it saves it: "Main profile" backs up daily to a local disk,
// "Photos to NAS" every two days over SSH. The local profile has two snapshots, the newest taken
// on 30 May 2024 at 20:00:01 and stamped as a clean run at 20:15.
void writeBackInTime(const TempMac& machine) {
    machine.write("/home/ann/.config/backintime/config", fixture("config"));
    machine.write(snapshots + "/20240529-200001-412/backup/home/ann/notes.txt", "notes");
    machine.write(snapshots + "/20240530-200001-167/backup/home/ann/notes.txt", "notes");
    // last_snapshot is a relative link to the newest snapshot folder.
    machine.link("20240530-200001-167", snapshots + "/last_snapshot");
    // Stamp files are named by profile number and name, with spaces turned into underscores. They
    // hold the date plus hours and minutes of the last clean run, and a trailing newline is
    // accepted.
    machine.write(data + "/anacron/1_Main_profile", "20240530 2015");
    machine.write(data + "/anacron/2_Photos_to_NAS", "20240531 0930\n");
}

std::vector<ToolStatus> statuses(const TempMac& machine) {
    auto read = readBackInTime(machine.mac(), now);
    // A nullopt read becomes an empty vector, so the size checks fail cleanly instead of
    // dereferencing nothing.
    return read ? *read : std::vector<ToolStatus>{};
}

} // namespace

// Profiles come back in config order. The local disk profile has no destination name and kind
// local, the SSH profile has kind sftp, and the intervals are one and two days in seconds.
TEST(BackInTimeReader, OneStatusPerProfileFromSnapshotsAndStamps) {
    TempMac machine("/home/ann");
    writeBackInTime(machine);
    const auto read = statuses(machine);
    ASSERT_EQ(read.size(), 2u);

    const ToolStatus& local = read[0];
    EXPECT_EQ(local.name, "Main profile");
    EXPECT_EQ(local.lastSuccess, berlin("2024-05-30 20:15:00")); // the stamp, after the snapshot
    EXPECT_FALSE(local.failed || local.warnings || local.unreadable);
    EXPECT_EQ(local.destination, std::nullopt);
    EXPECT_EQ(local.destinationKind, "local");
    EXPECT_EQ(local.interval, 86400);

    const ToolStatus& remote = read[1];
    EXPECT_EQ(remote.name, "Photos to NAS");
    EXPECT_EQ(remote.lastSuccess, berlin("2024-05-31 09:30:00"));
    EXPECT_EQ(remote.destinationKind, "sftp");
    EXPECT_EQ(remote.interval, 2 * 86400);
    EXPECT_FALSE(remote.failed || remote.unreadable);
}

TEST(BackInTimeReader, RunStates) {
    struct Case {
        const char* name;
        std::function<void(const TempMac&)> change;
        bool failed, unreadable;
        std::optional<std::string> reason;
        std::optional<Date> lastSuccess;
    };
    // Every case starts from the standard machine, so unless a case changes it, the last success
    // is the stamp's time.
    const Date stamped = berlin("2024-05-30 20:15:00");
    const std::string logged = "Back In Time reported: Error: rsync: [sender] send_files failed to "
                               "open \"/home/ann/.private/key\": Permission denied (13)";
    // A leftover new_snapshot folder fails and quotes an error line from takesnapshot_.log when
    // present, unless worker.lock shows a run in progress. The newest snapshot holding a failed
    // file fails, but an older failed one before the clean run does not. A clean snapshot newer
    // than the stamp moves lastSuccess to its own time. A folder without backup inside is ignored,
    // and Errors in the status file also fails.
    const Case cases[] = {
        {"abandoned new_snapshot",
         [](const TempMac& m) { m.mkdir(snapshots + "/new_snapshot/backup"); }, true, false,
         "The last snapshot didn't finish.", stamped},
        {"abandoned new_snapshot with the run's log",
         [](const TempMac& m) {
             m.mkdir(snapshots + "/new_snapshot/backup");
             m.write(data + "/takesnapshot_.log", fixture("takesnapshot_.log"));
         },
         true, false, logged, stamped},
        {"new_snapshot of a run in progress",
         [](const TempMac& m) {
             m.mkdir(snapshots + "/new_snapshot/backup");
             m.write(data + "/worker.lock", "4242\nbackintime");
         },
         false, false, std::nullopt, stamped},
        {"newest snapshot marked failed",
         [](const TempMac& m) {
             m.write(snapshots + "/20240531-200001-903/failed", "");
             m.mkdir(snapshots + "/20240531-200001-903/backup");
         },
         true, false, "The last snapshot finished with errors.", stamped},
        {"failed snapshot before the last clean run",
         [](const TempMac& m) {
             // The old snapshot ends up holding a failed marker and an empty backup folder, so it
             // still counts as a snapshot, just a failed one.
             fs::remove_all(m.host(snapshots + "/20240529-200001-412/backup"));
             m.write(snapshots + "/20240529-200001-412/failed", "");
             m.mkdir(snapshots + "/20240529-200001-412/backup");
         },
         false, false, std::nullopt, stamped},
        {"newer clean snapshot than the stamp",
         [](const TempMac& m) { m.mkdir(snapshots + "/20240531-200001-903/backup"); }, false, false,
         std::nullopt, berlin("2024-05-31 20:00:01")},
        {"folder without its backup folder is no snapshot",
         [](const TempMac& m) { m.mkdir(snapshots + "/20240531-200001-903"); }, false, false,
         std::nullopt, stamped},
        {"errors recorded in the status file",
         [](const TempMac& m) {
             // The status file reports Errors for this profile, and its Completed At is not taken
             // as a success: lastSuccess stays at the stamp.
             m.write("/home/ann/.local/state/backintime-backup-status.json", R"({
  "Main profile": {
    "Last Run": "2024-05-31 20:05:00",
    "Last Backup": {"Status": "Errors", "Completed At": "2024-05-31 20:00:01"},
    "Last Full Backup": "2024-05-30 20:00:01",
    "Backup mode": "local"
  }
})");
         },
         true, false, "The last snapshot finished with errors.", stamped},
        {"disk not connected and no stamp",
         [](const TempMac& m) {
             // With the disk and the stamp both gone, nothing dates a run, so the profile is
             // unreadable with the note checked below; the next case keeps the stamp and stays
             // readable.
             fs::remove_all(m.host("/media/ann/Backup"));
             fs::remove(m.host(data + "/anacron/1_Main_profile"));
         },
         false, true, std::nullopt, std::nullopt},
        {"disk not connected, stamp known",
         [](const TempMac& m) { fs::remove_all(m.host("/media/ann/Backup")); }, false, false,
         std::nullopt, stamped},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempMac machine("/home/ann");
        writeBackInTime(machine);
        test.change(machine);
        const auto read = statuses(machine);
        ASSERT_EQ(read.size(), 2u);
        const ToolStatus& local = read[0];
        EXPECT_EQ(local.failed, test.failed);
        EXPECT_EQ(local.unreadable, test.unreadable);
        EXPECT_EQ(local.reason, test.reason);
        EXPECT_EQ(local.lastSuccess, test.lastSuccess);
        if (test.failed) {
            // A failed run must also record an attempt time.
            EXPECT_NE(local.lastAttempt, std::nullopt);
        }
        if (test.unreadable) {
            EXPECT_EQ(local.note,
                      "Back In Time's snapshot folder isn't there; connect the disk that "
                      "holds it, then check again.");
        }
    }
}

TEST(BackInTimeReader, SetUpStatesAndHostileSettings) {
    TempMac machine("/home/ann");
    // No config file means the tool was never set up, so the reader returns nullopt rather than
    // any status.
    EXPECT_EQ(readBackInTime(machine.mac(), now), std::nullopt); // never configured

    // Saved once without a place for snapshots: nothing to watch.
    machine.write("/home/ann/.config/backintime/config", "config.version=6\nprofiles.version=1\n");
    auto read = statuses(machine);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].noBackupsSetUp);

    // A settings file that is a link is not read.
    fs::remove(machine.host("/home/ann/.config/backintime/config"));
    // The config path is a link to a system file; the reader reports unreadable with a note
    // instead of parsing what it points at.
    machine.link("/etc/passwd", "/home/ann/.config/backintime/config");
    read = statuses(machine);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].unreadable);
    EXPECT_NE(read[0].note, std::nullopt);

    // Names with control characters stay data; folder names that climb out are never used.
    fs::remove(machine.host("/home/ann/.config/backintime/config"));
    // Of the listed ids, only the numbers 1 and 2 become profiles, and the repeated 2 gives one
    // profile. Profile 2's path climbs out with .. so it is unreadable, and its unknown mode 99
    // leaves the interval absent.
    machine.write("/home/ann/.config/backintime/config",
                  "profiles=1:2:x:../3:2\n"
                  "profile1.name=Ann\x1b[31m\x07\n"
                  "profile1.snapshots.path=/media/ann/Backup\n"
                  "profile1.schedule.mode=0\n"
                  "profile2.snapshots.path=/media/ann/Backup\n"
                  "profile2.snapshots.path.profile=../../../../../../..\n"
                  "profile2.schedule.mode=99\n");
    // The stamp file's name carries the profile name's control characters unchanged, and the stamp
    // is still found under it.
    machine.write(data + "/anacron/1_Ann\x1b[31m\x07", "20240530 2015");
    read = statuses(machine);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name, "Ann\x1b[31m\x07");
    // Schedule mode 0 means manual runs only, so the profile warns with this reason while the
    // stamp still gives lastSuccess.
    EXPECT_TRUE(read[0].warnings); // schedule disabled
    EXPECT_EQ(read[0].reason, "set to back up only when you start a snapshot.");
    EXPECT_EQ(read[0].lastSuccess, berlin("2024-05-30 20:15:00"));
    // A profile with no name key is called Profile followed by its number.
    EXPECT_EQ(read[1].name, "Profile 2");
    EXPECT_TRUE(read[1].unreadable);
    EXPECT_EQ(read[1].interval, std::nullopt);
}

TEST(BackInTimeParsers, ConfigSchedulesStampsAndNames) {
    // In the fixture config, profile 1 has a local path, a host and schedule mode 20; profile 2
    // has a remote path and no host.
    const auto profiles = parseBackInTimeConfig(fixture("config"));
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].path, "/media/ann/Backup");
    EXPECT_EQ(profiles[0].host, "annslaptop");
    EXPECT_EQ(profiles[0].scheduleMode, 20);
    EXPECT_EQ(profiles[1].remotePath, "nas.local");
    EXPECT_EQ(profiles[1].host, std::nullopt);

    // A file from before schedules had their own keys, and a later line winning.
    const auto old = parseBackInTimeConfig("profile1.snapshots.automatic_backup_mode=30\n"
                                           "profile1.snapshots.path=/a\n"
                                           "profile1.snapshots.path=/b=c\n");
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].name, "Main profile");
    EXPECT_EQ(old[0].scheduleMode, 30);
    EXPECT_EQ(old[0].path, "/b=c");

    const struct {
        int mode;
        const char* custom;
        int period, unit;
        std::optional<std::int64_t> interval;
    } schedules[] = {
        {0, "", 1, 20, std::nullopt},
        {1, "", 1, 20, std::nullopt},
        {2, "", 1, 20, 300},
        {18, "", 1, 20, 12 * 3600},
        {19, "8,12,18,23", 1, 20, 9 * 3600},
        {19, "*/3", 1, 20, 3 * 3600},
        {19, "x", 1, 20, 86400},
        {25, "", 3, 10, 3 * 3600},
        {27, "", 1, 30, 7 * 86400},
        {25, "", -5, 40, 31 * 86400},
        {40, "", 1, 20, 31 * 86400},
        {80, "", 1, 20, 366 * 86400},
        {77, "", 1, 20, std::nullopt},
    };
    // For modes 25 and 27 the interval is repeatPeriod times the unit. Unit 10 gives 3 hours for
    // period 3, unit 30 is a week, and unit 40 is 31 days, where a period of -5 counts as 1.
    for (const auto& schedule : schedules) {
        BackInTimeProfile profile;
        profile.scheduleMode = schedule.mode;
        profile.customHours = schedule.custom;
        profile.repeatPeriod = schedule.period;
        profile.repeatUnit = schedule.unit;
        EXPECT_EQ(backInTimeInterval(profile), schedule.interval) << schedule.mode;
    }

    // Snapshot folder names are a date and time, with an optional three-digit suffix that does not
    // change the date. A two-digit or non-digit suffix, hour 25, the special folder names and
    // empty text all give nullopt.
    EXPECT_EQ(backInTimeSnapshotDate("20240530-200001-167"), berlin("2024-05-30 20:00:01"));
    EXPECT_EQ(backInTimeSnapshotDate("20240530-200001"), berlin("2024-05-30 20:00:01"));
    for (const char* bad : {"20240530-200001-16", "20240530-250001-167", "new_snapshot",
                            "last_snapshot", "20240530-200001-16x", ""})
        EXPECT_EQ(backInTimeSnapshotDate(bad), std::nullopt) << bad;
    // Stamps are a yyyymmdd date with optional HHMM after a space; a date alone means midnight,
    // and a dashed date is rejected.
    EXPECT_EQ(backInTimeStamp("20240530 2015\n"), berlin("2024-05-30 20:15:00"));
    EXPECT_EQ(backInTimeStamp("20240530"), berlin("2024-05-30 00:00:00"));
    EXPECT_EQ(backInTimeStamp("2024-05-30"), std::nullopt);

    // Completed At keeps its fractional seconds, .25 here, and a Success status is not marked as
    // errors.
    EXPECT_EQ(
        parseBackInTimeStatus(R"({"P": {"Last Backup": {"Status": "Success",
        "Completed At": "2024-05-30 20:00:01.250000"}}})",
                              "P"),
        (BackInTimeBackupStatus{dateFromUnix(unixSeconds(berlin("2024-05-30 20:00:01")) + 0.25),
                                false, std::nullopt}));
    // A profile entry without a usable Last Backup object gives an empty status, not nullopt. A
    // missing profile, a non-object entry, a document that is not an object and broken JSON all
    // give nullopt.
    EXPECT_EQ(parseBackInTimeStatus(R"({"P": {"Last Run": "Unknown", "Note": "Connect"}})", "P"),
              BackInTimeBackupStatus{});
    EXPECT_EQ(parseBackInTimeStatus(R"({"P": {"Last Backup": [1], "Last Full Backup": 5}})", "P"),
              BackInTimeBackupStatus{});
    for (const char* bad : {R"({"Q": {}})", R"({"P": "x"})", "[]", "{"})
        EXPECT_EQ(parseBackInTimeStatus(bad, "P"), std::nullopt) << bad;
}
