/*
 * Tests pikaBackupStatuses, which turns the text of backup.json and an optional history.json into
 * one ToolStatus per backup, and readPikaBackup, which finds those files on a Linux machine and
 * reads them. Helper functions build JSON in the shape Pika Backup writes, with runs keyed by a
 * backup's id, and expected and unreadableStatus build the exact ToolStatus values that the
 * results are compared against whole. Structural faults in either file give a single unreadable
 * status, while faults in one backup's history name that backup. A further test runs the statuses
 * through toolIssues to show that a backup's schedule changes when it counts as overdue.
 */
#include "othertools/PikaBackup.h"

#include "health/Preferences.h"
#include "support/TempMac.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::TempMac;

// All run times below are set relative to this fixed instant through ago and addSeconds.
const Date now = dateFromUnix(1741132800); // 2025-03-05 00:00:00 UTC
// Doubles, because addSeconds and ago take fractional seconds.
constexpr double hour = 3600, day = 86400;
Date ago(double seconds) {
    return addSeconds(now, -seconds);
}

// The settings folder of a native install and of the Flatpak; the native one is read first.
const std::string native = "/home/ann/.config/pika-backup";
const std::string flatpak = "/home/ann/.var/app/org.gnome.World.PikaBackup/config/pika-backup";

// Run ends as Pika Backup writes them: local time with its offset, to the nanosecond.
const std::string fourHoursAgo = "2025-03-04T21:00:00.123456789+01:00";
// With its offset of one hour this is exactly two days before now plus half a second, as the cases
// expect through addSeconds(ago(2 * day), 0.5).
const std::string twoDaysAgo = "2025-03-03T01:00:00.5+01:00";
const std::string tenDaysAgo = "2025-02-23T01:00:00+01:00";
// The local time with its offset is four hours before now; the nanosecond fraction must survive
// the parse, not be dropped.
const Date fourHoursAgoDate = addSeconds(ago(4 * hour), 0.123456789);

// Wraps raw backup objects in the versioned top-level object; an empty argument gives an empty
// list.
std::string backupsFile(const std::string& backups) {
    return R"({"config_version": 2, "backups": [)" + backups + "]}";
}

// A backup to a local disk with the given schedule.
std::string localBackup(const std::string& title, const std::string& frequency = R"("Daily")",
                        const std::string& id = "a1b2c3d4e5f60718") {
    // The default id matches historyFile's default so that runs attach to this backup; frequency
    // is raw JSON, either a string or an object holding the schedule's details.
    return R"({"config_version": 2, "id": ")" + id + R"(", "repo_id": "9f8e7d6c",
      "title": ")" +
           title + R"(",
      "repo": {"type": "Local", "path": "/media/ann/Backups/pika", "mount_path": "/media/ann/Backups",
               "uri": null, "mount_name": "Backups", "drive_name": "WD Elements",
               "removable": true, "volume_uuid": "3F2A-1C9B", "settings": null},
      "encrypted": true, "encryption_mode": "repokey-blake2",
      "include": ["Documents"], "exclude": [],
      "schedule": {"enabled": true, "frequency": )" +
           frequency + R"(, "settings": {"run_on_battery": false}},
      "prune": {"enabled": false}})";
}

// runs and lastCompleted are inserted as raw JSON, so the caller supplies the commas between runs
// and a literal null when nothing completed.
std::string historyFile(const std::string& runs, const std::string& lastCompleted = "null",
                        const std::string& id = "a1b2c3d4e5f60718") {
    return R"({"config_version": 2, "history": {")" + id + R"(": {"run": [)" + runs +
           R"(], "running": null, "last_completed": )" + lastCompleted +
           R"(, "suggested_exclude": {}}}})";
}

std::string completedRun(const std::string& end) {
    return R"({"end": ")" + end + R"(", "outcome": {"Completed": {"stats": {"archive": {
      "name": "pika-2025", "stats": {"nfiles": 4123}}}}}, "messages": [], "include": [],
      "exclude": []})";
}

// details is the raw value of the Failed outcome and messages the raw list of message groups.
std::string failedRun(const std::string& end, const std::string& details,
                      const std::string& messages = "[]") {
    return R"({"end": ")" + end + R"(", "outcome": {"Failed": )" + details + R"(}, "messages": )" +
           messages + "}";
}

// Builds the complete status a case expects, leaving every field that isn't passed here at the
// value the constructor gives it.
ToolStatus expected(std::optional<std::string> name, std::optional<Date> lastSuccess,
                    std::optional<Date> lastAttempt, bool failed, bool warnings,
                    std::optional<std::string> reason, std::optional<std::string> kind,
                    std::optional<std::int64_t> interval) {
    ToolStatus s(ToolStatus::Tool::pikaBackup, std::move(name), std::nullopt, lastSuccess,
                 lastAttempt, failed, warnings, std::move(reason), std::nullopt, false, now);
    s.destinationKind = std::move(kind);
    s.interval = interval;
    return s;
}

// Differs from expected in passing true where expected passes false, and in carrying a note.
ToolStatus unreadableStatus(std::optional<std::string> name, std::string note) {
    ToolStatus s(ToolStatus::Tool::pikaBackup, std::move(name), std::nullopt, std::nullopt,
                 std::nullopt, false, false, std::nullopt, std::nullopt, true, now);
    s.note = std::move(note);
    return s;
}

const std::string backupsNote = "Pika Backup's list of backups (backup.json) couldn't be read.";
const std::string historyNote = "Pika Backup's run history (history.json) couldn't be read.";

TEST(PikaBackupStatuses, ReadsRunsAndSchedules) {
    // A history of nullopt means there is no history file, which is not the same as an unreadable
    // one.
    struct Case {
        const char* name;
        std::string backups;
        std::optional<std::string> history;
        std::vector<ToolStatus> statuses;
    };
    // Two message groups, one at INFO and one at ERROR; only the ERROR message is expected to
    // become the reason.
    const std::string lockMessages =
        R"([[{"type": "log_message", "levelname": "INFO", "name": "borg.archiver",
              "message": "Remote: using builtin fallback logging configuration"}],
            [{"type": "log_message", "levelname": "ERROR", "name": "borg.locking",
              "msgid": "LockTimeout",
              "message": "Failed to create/acquire the lock /media/ann/Backups/pika/lock.exclusive (timeout)."}]])";
    // The healthy and failed cases list their runs in opposite orders, yet both take the run four
    // hours ago as the last attempt, so runs are ordered by their end times, not by their place in
    // the list.
    const std::vector<Case> cases = {
        {"healthy daily backup",
         backupsFile(localBackup("Documents")),
         historyFile(completedRun(twoDaysAgo) + "," + completedRun(fourHoursAgo)),
         {expected("Documents", fourHoursAgoDate, fourHoursAgoDate, false, false, std::nullopt,
                   "local", 86400)}},
        {"no history yet: nothing completed",
         backupsFile(localBackup("Documents", R"({"Weekly": {"preferred_weekday": "Mon"}})")),
         std::nullopt,
         {expected("Documents", std::nullopt, std::nullopt, false, false, std::nullopt, "local",
                   7 * 86400)}},
        {"latest run failed with Borg's error message",
         backupsFile(localBackup("Documents")),
         historyFile(failedRun(fourHoursAgo, R"("LockTimeout")", lockMessages) + "," +
                     completedRun(twoDaysAgo)),
         {expected("Documents", addSeconds(ago(2 * day), 0.5), fourHoursAgoDate, true, false,
                   "Pika Backup reported: Failed to create/acquire the lock "
                   "/media/ann/Backups/pika/lock.exclusive (timeout).",
                   "local", 86400)}},
        {"failure without messages quotes its details",
         backupsFile(localBackup("Documents")),
         historyFile(failedRun(fourHoursAgo, R"({"Other": "Connection closed by remote host."})")),
         {expected("Documents", std::nullopt, fourHoursAgoDate, true, false,
                   "Pika Backup reported: Connection closed by remote host.", "local", 86400)}},
        {"failure with nothing to quote",
         backupsFile(localBackup("Documents")),
         historyFile(failedRun(fourHoursAgo, "{}")),
         {expected("Documents", std::nullopt, fourHoursAgoDate, true, false,
                   "Pika Backup reported an error.", "local", 86400)}},
        {"aborted run warns; the last completed run still counts",
         backupsFile(localBackup("Documents")),
         historyFile(R"({"end": ")" + fourHoursAgo + R"(", "outcome": {"Aborted": "User"},
                        "messages": []})",
                     completedRun(twoDaysAgo)),
         {expected("Documents", addSeconds(ago(2 * day), 0.5), fourHoursAgoDate, false, true,
                   "The last backup was stopped before it finished.", "local", 86400)}},
        {"untitled backups are named by their repository; manual schedule has no interval",
         backupsFile(R"({"id": "r1", "title": "", "repo": {"type": "Remote",
                         "uri": "ssh://ann@nas.local:2222/./pika"},
                         "schedule": {"enabled": false, "frequency": "Hourly"}},
                        {"id": "l1", "repo": {"type": "Local", "path": "/media/ann/Disk/borg/"},
                         "schedule": {"enabled": true, "frequency": "Hourly"}},
                        {"id": "x1", "repo": "somewhere"})"),
         std::nullopt,
         {expected("nas.local", std::nullopt, std::nullopt, false, false, std::nullopt, "remote",
                   std::nullopt),
          expected("borg", std::nullopt, std::nullopt, false, false, std::nullopt, "local", 3600),
          expected("x1", std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt,
                   std::nullopt)}},
        {"older releases wrote the list alone",
         "[" + localBackup("Photos", R"({"Monthly": {"preferred_day": 1}})") + "]",
         historyFile(completedRun(tenDaysAgo)),
         {expected("Photos", ago(10 * day), ago(10 * day), false, false, std::nullopt, "local",
                   31 * 86400)}},
        {"no backups", backupsFile(""), std::nullopt, {[] {
             // An empty list of backups gives one unnamed status flagged as having no backups set
             // up, rather than no status at all.
             ToolStatus s = expected(std::nullopt, std::nullopt, std::nullopt, false, false,
                                     std::nullopt, std::nullopt, std::nullopt);
             s.noBackupsSetUp = true;
             return s;
         }()}},
        {"runs with an unreadable end are passed over",
         backupsFile(localBackup("Documents")),
         historyFile(completedRun("yesterday") + "," + failedRun("2025-03-04", "{}")),
         {expected("Documents", std::nullopt, std::nullopt, false, false, std::nullopt, "local",
                   86400)}},
        {"not JSON",
         "{\"backups\": [",
         std::nullopt,
         {unreadableStatus(std::nullopt, backupsNote)}},
        {"backups not a list",
         R"({"backups": {"id": "a"}})",
         std::nullopt,
         {unreadableStatus(std::nullopt, backupsNote)}},
        {"a backup without an id",
         backupsFile(R"({"title": "Documents"})"),
         std::nullopt,
         {unreadableStatus(std::nullopt, backupsNote)}},
        {"a backup that is not an object",
         backupsFile("42"),
         std::nullopt,
         {unreadableStatus(std::nullopt, backupsNote)}},
        {"history not JSON",
         backupsFile(localBackup("Documents")),
         "{\"history\":",
         {unreadableStatus(std::nullopt, historyNote)}},
        {"history entries not an object",
         backupsFile(localBackup("Documents")),
         R"({"history": []})",
         {unreadableStatus(std::nullopt, historyNote)}},
        {"one backup's runs not a list",
         backupsFile(localBackup("Documents")),
         R"({"history": {"a1b2c3d4e5f60718": {"run": "none"}}})",
         {unreadableStatus("Documents",
                           "The run history of \u201cDocuments\u201d couldn't be read.")}},
        {"a run that is not an object",
         backupsFile(localBackup("Documents")),
         historyFile("[]"),
         {unreadableStatus("Documents",
                           "The run history of \u201cDocuments\u201d couldn't be read.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The views point into the case's own history string, which outlives the call.
        const std::optional<std::string_view> history =
            c.history ? std::optional<std::string_view>(*c.history) : std::nullopt;
        EXPECT_EQ(pikaBackupStatuses(c.backups, history, now), c.statuses);
    }
}

// Length limits hold for text taken from the files: the name and the quoted failure detail are
// both cut to 300 characters, and the control characters at the end of the title fall beyond that
// cut.
TEST(PikaBackupStatuses, HostileTextStaysData) {
    // A title far longer than a name, with control characters; and a message of 1000 characters.
    const std::string longTitle = std::string(2000, 'x');
    const auto statuses = pikaBackupStatuses(
        backupsFile(localBackup(longTitle + "\\u0007\\n")),
        historyFile(failedRun(fourHoursAgo, "\"" + std::string(1000, 'm') + "\"")), now);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].name, std::string(300, 'x'));
    EXPECT_EQ(statuses[0].reason, "Pika Backup reported: " + std::string(300, 'm'));
}

// The runs are the only thing that changes between cases; each case gives a single backup named
// Documents, and the title reports its age in whole days.
TEST(PikaBackupIssues, TheScheduleSetsWhenABackupIsOverdue) {
    WatchPreferences prefs;
    prefs.overdueDays = 3;
    struct Case {
        const char* frequency;
        std::string lastRun;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases = {
        {R"("Daily")", fourHoursAgo, {}},
        {R"("Daily")", tenDaysAgo, {"Pika Backup: Documents: no completed backup in 10 days"}},
        // A weekly backup six days after its last run is on time, though past the three days.
        {R"({"Weekly": {"preferred_weekday": "Mon"}})", "2025-02-27T01:00:00+01:00", {}},
        {R"({"Weekly": {"preferred_weekday": "Mon"}})",
         tenDaysAgo,
         {"Pika Backup: Documents: no completed backup in 10 days"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastRun);
        const auto statuses = pikaBackupStatuses(backupsFile(localBackup("Documents", c.frequency)),
                                                 historyFile(completedRun(c.lastRun)), now);
        std::vector<std::string> titles;
        for (const Issue& issue : toolIssues(statuses, prefs, now))
            titles.push_back(issue.title);
        EXPECT_EQ(titles, c.titles);
    }
}

// Each test gets its own TempMac under a Linux home folder; install writes a complete backup list
// and a history with one run completed four hours ago.
class ReadPikaBackup : public ::testing::Test {
protected:
    TempMac mac{"/home/ann"};
    Machine linux() const {
        Machine machine = mac.mac();
        machine.kind = Machine::Kind::linuxComputer;
        return machine;
    }
    void install(const std::string& folder, const std::string& title) {
        mac.write(folder + "/backup.json", backupsFile(localBackup(title)));
        mac.write(folder + "/history.json", historyFile(completedRun(fourHoursAgo)));
    }
};

// Neither a missing folder nor an empty one counts as an installation; only the backup list makes
// the tool present.
TEST_F(ReadPikaBackup, AbsentWithoutItsSettings) {
    EXPECT_EQ(readPikaBackup(linux(), now), std::nullopt);
    mac.mkdir(native);
    EXPECT_EQ(readPikaBackup(linux(), now), std::nullopt);
}

// The Flatpak folder is read only while the native folder holds no backup list; once it does, the
// native one wins.
TEST_F(ReadPikaBackup, ReadsTheNativeFolderBeforeTheFlatpak) {
    install(flatpak, "From the Flatpak");
    auto statuses = readPikaBackup(linux(), now);
    ASSERT_TRUE(statuses);
    ASSERT_EQ(statuses->size(), 1u);
    EXPECT_EQ(statuses->front().name, "From the Flatpak");
    EXPECT_EQ(statuses->front().lastSuccess, fourHoursAgoDate);

    install(native, "Native");
    statuses = readPikaBackup(linux(), now);
    ASSERT_TRUE(statuses);
    EXPECT_EQ(statuses->front().name, "Native");
}

// A linked backup list makes the result unreadable even though a valid Flatpak install exists, and
// a history one byte over pikaHistoryLimit is refused without being parsed.
TEST_F(ReadPikaBackup, LinksAndOversizedFilesAreUnreadable) {
    install("/home/ann/elsewhere", "Elsewhere");
    // A link where the settings belong is refused, not followed and not passed over.
    mac.link("../../elsewhere/backup.json", native + "/backup.json");
    install(flatpak, "From the Flatpak");
    EXPECT_EQ(readPikaBackup(linux(), now),
              std::vector<ToolStatus>{unreadableStatus(std::nullopt, backupsNote)});

    std::filesystem::remove(mac.host(native + "/backup.json"));
    install(native, "Native");
    mac.write(native + "/history.json", std::string(pikaHistoryLimit + 1, ' '));
    EXPECT_EQ(readPikaBackup(linux(), now),
              std::vector<ToolStatus>{unreadableStatus(std::nullopt, historyNote)});

    // A history that is not there yet is no history.
    std::filesystem::remove(mac.host(native + "/history.json"));
    // Once the history file is gone the backup is read normally, only without a last success.
    auto statuses = readPikaBackup(linux(), now);
    ASSERT_TRUE(statuses);
    EXPECT_EQ(statuses->front().lastSuccess, std::nullopt);
    EXPECT_FALSE(statuses->front().unreadable);
}

} // namespace
} // namespace quorvane
