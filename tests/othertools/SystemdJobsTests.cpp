/*
 * Tests the systemd backup-job reader. Journal text is built from JSON lines, and systemctl show
 * text from key=value lines. The tests check that parseJournalRuns finds the newest success, the
 * newest failure and the job's own last line. They check that systemdJobStatus turns a journal, or
 * the latest run's properties, into a ToolStatus with a reason or a note. They also check that the
 * timestamp, time-span, calendar, timer and unit-name parsers accept only what they should. The
 * last tests lay out a TempMac machine with systemctl and journalctl installed and call
 * readSystemdJobs, including named units and a journalctl that floods or hangs.
 */
#include "othertools/SystemdJobs.h"

#include "othertools/ForeignText.h"

#include "process/FakeTools.h"
#include "support/TempMac.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using Json = nlohmann::json;
using testing::installTool;
using testing::TempMac;
using Tool = ToolStatus::Tool;

// now is the clock value given to every status call; it lies 36000 s after today, and today lies
// exactly 86400 s after dayBefore, so the two test runs are one daily interval apart.
const Date now = dateFromUnix(1717243200); // 2024-06-01T12:00:00Z
constexpr double dayBefore = 1717120800;   // 2024-05-31T02:00:00Z
constexpr double today = 1717207200;       // 2024-06-01T02:00:00Z
// Manager lines carry this name as UNIT and own lines carry it as _SYSTEMD_UNIT; parseJournalRuns
// is given the same name.
constexpr std::string_view unit = "restic-backup.service";

// failedRun writes this as the job's last non-empty own line, and the tests expect it back
// unchanged as failureLine and inside the quoted reason.
const std::string lockMessage = "Fatal: unable to create lock in backend: repository is already "
                                "locked by PID 1234 on nas by root (UID 0, GID 0)";

// One line of `journalctl --output json`.
std::string entry(double seconds, Json fields) {
    // The realtime timestamp is whole microseconds written as a decimal string, so today + 3
    // becomes "1717207203000000"; the fraction is truncated by the cast.
    fields["__REALTIME_TIMESTAMP"] = std::to_string(static_cast<long long>(seconds * 1e6));
    fields["__MONOTONIC_TIMESTAMP"] = "123456789";
    fields["_BOOT_ID"] = "0f5e1a8b4f2c4a4e9d7e6c5b4a392817";
    // The trailing newline makes concatenated entries a stream with one record per line.
    return fields.dump() + "\n";
}

// systemd's own message about the unit, with a catalog id.
std::string manager(double seconds, std::string_view id, std::string message, Json extra = {}) {
    // Manager lines come from PID 1 with _COMM systemd, name the job only in UNIT, and have their
    // own _SYSTEMD_UNIT set to init.scope; the hostile-entry test relies on a job-written line
    // lacking these.
    Json fields = {{"_PID", "1"},
                   {"_COMM", "systemd"},
                   {"SYSLOG_IDENTIFIER", "systemd"},
                   {"UNIT", unit},
                   {"_SYSTEMD_UNIT", "init.scope"},
                   {"MESSAGE_ID", id},
                   {"MESSAGE", message},
                   {"PRIORITY", "6"}};
    // Extra fields are added on top of the defaults or replace them, as failedRun does with
    // EXIT_STATUS and UNIT_RESULT.
    for (const auto& [key, value] : extra.items())
        fields[key] = value;
    return entry(seconds, fields);
}

// A line the job's own process wrote.
std::string own(double seconds, Json message) {
    // MESSAGE is a Json value, so callers can pass a string, a byte array or null.
    return entry(seconds, {{"_PID", "4242"},
                           {"_COMM", "restic"},
                           {"SYSLOG_IDENTIFIER", "restic"},
                           {"_SYSTEMD_UNIT", unit},
                           {"MESSAGE", message}});
}

// These are the catalog ids that manager lines carry, named by the role each plays in the runs
// built below.
constexpr std::string_view starting = "7d4958e842da4a758f6c1cdc7b36dcc5";
constexpr std::string_view succeeded = "7ad2d189f7e94e70a38c781354912448";
constexpr std::string_view unitFailed = "d9b373ed55a64feb8242e02dbe79a49c";
constexpr std::string_view startFailed = "be02cf6855d2428ba40df7e9d022f03d";
constexpr std::string_view exited = "98e322203f7a4ed290d09fe03c09fe15";
constexpr std::string_view finished = "39f53479d3a045ac8e11786248231fbf";

// A run that succeeded, as systemd 252 logs a oneshot service.
std::string successfulRun(double at) {
    // The timeline is a start at `at`, own lines at +1 and +60, and three manager lines at +61, so
    // a success is dated at + 61; the last line uses a catalog id not listed above.
    return manager(at, starting, "Starting Restic backup...") +
           own(at + 1, "using parent snapshot 9f8e7d6c") + own(at + 60, "snapshot 1a2b3c4d saved") +
           manager(at + 61, succeeded, "restic-backup.service: Deactivated successfully.") +
           manager(at + 61, finished, "Finished Restic backup.") +
           manager(at + 61, "ae8f7b866b0347b9af31fe1c80b127c0",
                   "restic-backup.service: Consumed 12.345s CPU time.");
}

// The timeline is a start at `at`, the given line at +1, an empty own line at +2 and three failure
// lines at +3. The failure is therefore dated at + 3, and failureLine must pass over the empty
// line to reach lastOwnLine.
std::string failedRun(double at, const std::string& lastOwnLine) {
    return manager(at, starting, "Starting Restic backup...") + own(at + 1, lastOwnLine) +
           own(at + 2, "") +
           manager(at + 3, exited,
                   "restic-backup.service: Main process exited, code=exited, status=1/FAILURE",
                   {{"EXIT_CODE", "exited"}, {"EXIT_STATUS", "1"}}) +
           manager(at + 3, unitFailed, "restic-backup.service: Failed with result 'exit-code'.",
                   {{"UNIT_RESULT", "exit-code"}}) +
           manager(at + 3, startFailed, "Failed to start Restic backup.",
                   {{"JOB_TYPE", "start"}, {"JOB_RESULT", "failed"}});
}

TEST(SystemdJournal, NewestSuccessAndTheFailureAfterIt) {
    const JournalRuns runs =
        parseJournalRuns(successfulRun(dayBefore) + failedRun(today, lockMessage), unit);
    // The success of the earlier run is dated dayBefore + 61 = 1717120861.
    EXPECT_EQ(runs.lastSuccess, dateFromUnix(dayBefore + 61));
    EXPECT_EQ(runs.lastFailure, dateFromUnix(today + 3));
    // lastStart is the starting line of the newest run, not its failure time.
    EXPECT_EQ(runs.lastStart, dateFromUnix(today));
    // The job's own last line, not systemd's "Failed to start".
    EXPECT_EQ(runs.failureLine, lockMessage);
    // failureResult comes from UNIT_RESULT, and exitStatus is EXIT_STATUS "1" read as a number.
    EXPECT_EQ(runs.failureResult, "exit-code");
    EXPECT_EQ(runs.exitStatus, 1);

    // A later success is the newest; a failure before it stays recorded as earlier.
    const JournalRuns recovered =
        parseJournalRuns(failedRun(dayBefore, lockMessage) + successfulRun(today), unit);
    // With the success newest, the earlier failure at dayBefore + 3 is still reported as
    // lastFailure.
    EXPECT_EQ(recovered.lastSuccess, dateFromUnix(today + 61));
    EXPECT_EQ(recovered.lastFailure, dateFromUnix(dayBefore + 3));
}

TEST(SystemdJournal, HostileEntriesAreDataOrSkipped) {
    // Bytes that are not UTF-8 come as an array of numbers; colours and controls go.
    Json bytes = Json::array();
    // Each byte is pushed as a number, so MESSAGE becomes a JSON array, the form journald uses for
    // non-UTF-8 text.
    for (unsigned char c : std::string("\x1b[31mFatal:\xff wrong\tpassword\x1b[0m\r"))
        bytes.push_back(c);
    // The journal mixes these entries: a job-written line that carries the success id; a
    // byte-array message; a null message; a line that is not JSON; a line with no timestamp;
    // 100000 nested brackets; an entry whose MESSAGE is an object; and a failure.
    std::string journal = manager(today, starting, "Starting Restic backup...") +
                          // The job cannot make its own success message.
                          entry(today + 1, {{"_PID", "4242"},
                                            {"_COMM", "restic"},
                                            {"MESSAGE_ID", succeeded},
                                            {"MESSAGE", "Deactivated successfully."}}) +
                          own(today + 1, bytes) + own(today + 2, nullptr) +
                          "not json\n{\"MESSAGE\":\"no time\"}\n" + std::string(100000, '[') +
                          "\n{\"__REALTIME_TIMESTAMP\":\"1717207202000000\",\"MESSAGE\":{}}\n" +
                          manager(today + 3, unitFailed, "Failed with result 'exit-code'.");
    const JournalRuns runs = parseJournalRuns(journal, unit);
    // The success id in a line from PID 4242 is not taken as a success.
    EXPECT_EQ(runs.lastSuccess, std::nullopt);
    // Escapes and CR are dropped, the tab becomes a space and 0xff becomes U+FFFD. The later null
    // and object messages do not replace this line.
    EXPECT_EQ(runs.failureLine, "Fatal:\uFFFD wrong password");

    // A long line is cut to 300 characters.
    const JournalRuns longLine = parseJournalRuns(failedRun(today, std::string(1000, 'x')), unit);
    // The 1000-character line is cut to 300 characters.
    EXPECT_EQ(longLine.failureLine, std::string(300, 'x'));
}

TEST(ForeignOneLineText, DropsTerminalControlAndBreaks) {
    // CSI sequences and OSC sequences ended by BEL or ESC backslash are removed whole, leaving the
    // words joined by their own spaces.
    EXPECT_EQ(oneLineText("\x1b[1;31mred\x1b[0m \x1b]0;title\x07"
                          "after\x1b]2;t\x1b\\ end"),
              "red after end");
    // Each run of breaks and controls collapses to one space: CR LF tab sits between a and b, NEL
    // between b and c, and DEL with ESC Z between c and d. The ends are trimmed, and the invalid
    // 0xff byte becomes U+FFFD.
    EXPECT_EQ(oneLineText("  a\r\n\tb\u0085c\x7f\x1bZd \xff  "), "a b c d \uFFFD");
    // An unterminated escape swallows the rest of the text.
    EXPECT_EQ(oneLineText("\x1b[12;"), ""); // unterminated
    EXPECT_EQ(oneLineText("\x1b"), "");
}

// This helper builds the properties systemdJobStatus reads from systemctl show; ExecMainStatus
// defaults to "0".
SystemdProperties service(std::string result, std::string start, std::string exit,
                          std::string status = "0") {
    return {{"Id", std::string(unit)},
            {"Result", std::move(result)},
            {"ExecMainStartTimestamp", std::move(start)},
            {"ExecMainExitTimestamp", std::move(exit)},
            {"ExecMainStatus", std::move(status)}};
}

TEST(SystemdJobStatus, FromTheJournalAndTheLatestRun) {
    const auto journal =
        parseJournalRuns(successfulRun(dayBefore) + failedRun(today, lockMessage), unit);
    const ToolStatus failed =
        systemdJobStatus(Tool::restic, "restic-backup", {}, journal, 86400, now);
    EXPECT_TRUE(failed.failed);
    // The reason is "restic reported: " followed by the job's own last line in curly quotes.
    EXPECT_EQ(failed.reason, "restic reported: \u201c" + lockMessage + "\u201d");
    EXPECT_EQ(failed.lastSuccess, dateFromUnix(dayBefore + 61));
    // lastAttempt is the failure time, today + 3, not the start time.
    EXPECT_EQ(failed.lastAttempt, dateFromUnix(today + 3));
    EXPECT_EQ(failed.interval, 86400);
    EXPECT_EQ(failed.destination, std::nullopt);
    EXPECT_EQ(failed.destinationKind, std::nullopt);
    EXPECT_EQ(failed.label(), "restic: restic-backup");

    // Without a journal, the latest run since boot tells.
    const ToolStatus fromShow = systemdJobStatus(
        Tool::backupJob, "nightly",
        service("exit-code", "Sat 2024-06-01 02:00:03 UTC", "Sat 2024-06-01 02:00:09.5 UTC", "3"),
        std::nullopt, std::nullopt, now);
    EXPECT_TRUE(fromShow.failed);
    EXPECT_EQ(fromShow.reason, "The job ended with exit status 3.");
    EXPECT_EQ(fromShow.lastAttempt, dateFromUnix(today + 9.5));

    const ToolStatus timedOut =
        systemdJobStatus(Tool::borg, "borg", service("timeout", "@1717207203", "@1717207209"),
                         JournalRuns{}, std::nullopt, now);
    EXPECT_EQ(timedOut.reason, "It ran out of time and was stopped.");

    const ToolStatus fine =
        systemdJobStatus(Tool::borg, "borg", service("success", "@1717207203", "@1717207209"),
                         JournalRuns{}, std::nullopt, now);
    EXPECT_FALSE(fine.failed);
    // For a success, lastSuccess is the ExecMainExitTimestamp, 1717207209.
    EXPECT_EQ(fine.lastSuccess, dateFromUnix(1717207209));

    // A failure dated before 1990 is no failure to go by.
    JournalRuns oldFailure;
    // 17207203 s after the epoch is before the cutoff, so failed stays false even with a
    // failureLine set.
    oldFailure.lastFailure = dateFromUnix(17207203);
    oldFailure.failureLine = "old";
    EXPECT_FALSE(systemdJobStatus(Tool::borg, "borg", {}, oldFailure, std::nullopt, now).failed);

    // Never ran since boot and no journal: nothing to tell, and the user is told so.
    const ToolStatus unknown = systemdJobStatus(Tool::borg, "borg", service("success", "", ""),
                                                std::nullopt, std::nullopt, now);
    EXPECT_TRUE(unknown.unreadable);
    EXPECT_EQ(unknown.note,
              "Its journal couldn't be read; run journalctl --unit borg.service to see its runs.");
}

TEST(SystemctlShow, BlocksTimestampsAndSpans) {
    // Blocks are split at blank lines, and repeated ExecStart keys are counted separately, so the
    // first block has 3 entries; the CR after b.service does not end up in the Id value.
    const auto blocks = parseSystemctlShow("Id=a.service\nExecStart={ path=/a }\n"
                                           "ExecStart={ path=/b }\n\nId=b.service\r\nnoise\n=x\n");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].size(), 3u);
    EXPECT_EQ(systemdProperty(blocks[1], "Id"), "b.service");

    // A weekday prefix is optional, fractions are kept (.250000 gives + 3.25), and @ gives epoch
    // seconds; the CEST zone gives nullopt, as do "n/a" and an empty string.
    EXPECT_EQ(systemdTimestamp("Sat 2024-06-01 02:00:03 UTC"), dateFromUnix(today + 3));
    EXPECT_EQ(systemdTimestamp("2024-06-01 02:00:03.250000 UTC"), dateFromUnix(today + 3.25));
    EXPECT_EQ(systemdTimestamp("@1717207203"), dateFromUnix(today + 3));
    EXPECT_EQ(systemdTimestamp("Sat 2024-06-01 04:00:03 CEST"), std::nullopt);
    EXPECT_EQ(systemdTimestamp("n/a"), std::nullopt);
    EXPECT_EQ(systemdTimestamp(""), std::nullopt);

    EXPECT_EQ(systemdTimeSpan("1d"), 86400);
    // The parts are summed: 604800 + 172800 + 10800 = 788400 s; ms adds fractions and fractional
    // numbers are allowed, while an unknown unit or "infinity" gives nullopt.
    EXPECT_EQ(systemdTimeSpan("1w 2d 3h"), 7 * 86400 + 2 * 86400 + 3 * 3600);
    EXPECT_EQ(systemdTimeSpan("30min 500ms"), 1800.5);
    EXPECT_EQ(systemdTimeSpan("1.5h"), 5400);
    EXPECT_EQ(systemdTimeSpan("5 fortnights"), std::nullopt);
    EXPECT_EQ(systemdTimeSpan("infinity"), std::nullopt);
}

struct CalendarCase {
    // name becomes the suffix of the generated test name.
    const char* name;
    std::string spec;
    // nullopt means the spec has no repeating gap.
    std::optional<double> seconds;
};

class Calendars : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(Calendars, GiveTheLongestGap) {
    // calendarInterval returns the longest gap between consecutive firings, not the shortest.
    EXPECT_EQ(calendarInterval(GetParam().spec), GetParam().seconds);
}

// Worked cases: "02,20" gives 6 h from 20 to 02 and 18 h from 02 to 20, so 18 h is the result.
// Mon..Fri 22:00 gives a 3-day gap from Friday to Monday. Months count as 31 days and years as
// 366. A zone suffix leaves the gap unchanged, and a single fixed date gives nullopt.
INSTANTIATE_TEST_SUITE_P(
    Specs, Calendars,
    ::testing::Values(CalendarCase{"daily", "*-*-* 00:00:00", 86400},
                      CalendarCase{"dailyShortcut", "daily", 86400},
                      CalendarCase{"dailyWithZone", "*-*-* 02:30:00 Europe/Berlin", 86400},
                      CalendarCase{"weekly", "Mon *-*-* 00:00:00", 7 * 86400},
                      CalendarCase{"workdays", "Mon..Fri *-*-* 22:00:00", 3 * 86400},
                      CalendarCase{"hourly", "*-*-* *:00:00", 3600},
                      CalendarCase{"minutely", "*-*-* *:*:00", 60},
                      CalendarCase{"everySixHours", "*-*-* 00/6:00:00", 6 * 3600},
                      CalendarCase{"twiceADay", "*-*-* 02,20:00:00", 18 * 3600},
                      CalendarCase{"monthly", "*-*-01 00:00:00", 31 * 86400},
                      CalendarCase{"quarterly", "*-01,04,07,10-01 00:00:00", 3 * 31 * 86400},
                      CalendarCase{"yearly", "*-01-01 00:00:00", 366 * 86400},
                      CalendarCase{"oneDay", "2024-06-01 00:00:00", std::nullopt},
                      CalendarCase{"garbage", "whenever \x1b[2J", std::nullopt},
                      CalendarCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemdTimer, IntervalFromScheduleOrTriggers) {
    // A daily calendar (86400 s) together with OnUnitActiveUSec=6h yields 21600 s, the shorter of
    // the two.
    EXPECT_EQ(timerInterval({{"TimersCalendar",
                              "{ OnCalendar=*-*-* 02:00:00 ; next_elapse=Sun 2024-06-02 02:00:00 "
                              "UTC }"},
                             {"TimersMonotonic", "{ OnUnitActiveUSec=6h ; next_elapse=n/a }"}}),
              6 * 3600);
    // A boot-relative trigger alone gives no interval.
    EXPECT_EQ(timerInterval({{"TimersMonotonic", "{ OnBootUSec=15min ; next_elapse=n/a }"}}),
              std::nullopt);
    // An expression it cannot read: the time between the last and the next run.
    EXPECT_EQ(timerInterval({{"TimersCalendar", "{ OnCalendar=Sat *-*-1..7 04:00:00 ; x=y }"},
                             {"LastTriggerUSec", "Sat 2024-06-01 04:00:00 UTC"},
                             {"NextElapseUSecRealtime", "Sat 2024-07-06 04:00:00 UTC"}}),
              35 * 86400);
}

TEST(SystemdUnits, NamesAndPrograms) {
    // Only the first column is taken, after any leading bullet. getty@.service, the name holding
    // an escape sequence and the .timer unit are not returned, and the blank line adds nothing.
    EXPECT_EQ(systemdUnitNames("restic-backup.service loaded inactive dead Restic backup\n"
                               "\u25cf failed.service loaded failed failed Failed\n"
                               "getty@.service enabled enabled\n"
                               "getty@tty1.service loaded active running Getty\n"
                               "evil\x1b[2J.service loaded active running x\n"
                               "cron.timer loaded active waiting x\n\n"),
              (std::vector<std::string>{"restic-backup.service", "failed.service",
                                        "getty@tty1.service"}));
    // A name with a newline or one that is over-long is rejected.
    EXPECT_FALSE(isServiceName(std::string("a\nb.service")));
    EXPECT_FALSE(isServiceName(std::string(300, 'a') + ".service"));

    const std::vector<std::string> none;
    // A tool is recognised from ExecStart's path or argv, including a word inside an sh -c
    // command.
    EXPECT_EQ(systemdJobTool("backup.service",
                             {"{ path=/usr/bin/borgmatic ; argv[]=/usr/bin/borgmatic --verbosity "
                              "1 ; ignore_errors=no }"}),
              Tool::borgmatic);
    EXPECT_EQ(systemdJobTool("nightly.service",
                             {"{ path=/bin/sh ; argv[]=/bin/sh -c 'exec restic backup /home' }"}),
              Tool::restic);
    // With no ExecStart, the unit name decides: a case-insensitive word within a hyphenated name
    // or before @ counts, while "borg" inside "cyborg" does not.
    EXPECT_EQ(systemdJobTool("borgmatic.service", none), Tool::borgmatic);
    EXPECT_EQ(systemdJobTool("borgbackup-job-home.service", none), Tool::borg);
    EXPECT_EQ(systemdJobTool("offsite-rdiff-backup.service", none), Tool::rdiffBackup);
    EXPECT_EQ(systemdJobTool("Kopia@daily.service", none), Tool::kopia);
    EXPECT_EQ(systemdJobTool("cyborg.service", none), std::nullopt);
    // "restic" occurring only inside an option of an unknown script gives no tool.
    EXPECT_EQ(
        systemdJobTool("backup.service",
                       {"{ path=/usr/local/bin/backup.sh ; argv[]=backup.sh --restic-repo x }"}),
        std::nullopt);
}

// A Linux machine whose systemd has a failing restic job on a daily timer, a healthy borgmatic
// job, an rclone mount (no backup job) and a unit the user may name.
void installSystemd(const TempMac& mac) {
    // The files under dir are keyed by command and unit: list-units, list-unit-files, show/<unit>
    // and journal/<unit>.
    installTool(mac, systemctlPath, "systemctl");
    installTool(mac, journalctlPath, "journalctl");
    const std::string dir = "/usr/bin/systemd.system/";
    // The last unit name carries an OSC escape and is expected to be dropped.
    mac.write(dir + "list-units", "restic-backup.service loaded failed failed Restic backup\n"
                                  "rclone-mount.service loaded active running Mount the cloud\n"
                                  "sshd.service loaded active running OpenSSH\n"
                                  "evil\x1b]0;owned\x07.service loaded active running x\n");
    // Unit files add borgmatic and nightly, which list-units does not show as loaded.
    mac.write(dir + "list-unit-files", "borgmatic.service static -\nnightly.service static -\n"
                                       "restic-backup.service static -\n");
    // The restic job failed with status 1 and is triggered by a timer whose daily schedule gives
    // the 86400 s interval.
    mac.write(dir + "show/restic-backup.service",
              "Id=restic-backup.service\nLoadState=loaded\nType=oneshot\n"
              "ExecStart={ path=/usr/bin/restic ; argv[]=/usr/bin/restic backup /home ; "
              "ignore_errors=no ; start_time=[n/a] ; stop_time=[n/a] ; pid=0 ; code=(null) ; "
              "status=0/0 }\n"
              "TriggeredBy=restic-backup.timer\nResult=exit-code\nActiveState=failed\n"
              "ExecMainStartTimestamp=Sat 2024-06-01 02:00:00 UTC\n"
              "ExecMainExitTimestamp=Sat 2024-06-01 02:00:03 UTC\nExecMainStatus=1\n");
    mac.write(dir + "show/restic-backup.timer",
              "Id=restic-backup.timer\n"
              "TimersCalendar={ OnCalendar=*-*-* 02:00:00 ; next_elapse=Sun 2024-06-02 02:00:00 "
              "UTC }\nTimersMonotonic=\nLastTriggerUSec=Sat 2024-06-01 02:00:00 UTC\n"
              "NextElapseUSecRealtime=Sun 2024-06-02 02:00:00 UTC\n");
    // Borgmatic has no timer and empty run timestamps, so only its journal dates its last success.
    mac.write(dir + "show/borgmatic.service",
              "Id=borgmatic.service\nLoadState=loaded\nType=oneshot\n"
              "ExecStart={ path=/usr/bin/borgmatic ; argv[]=/usr/bin/borgmatic --verbosity -2 }\n"
              "TriggeredBy=\nResult=success\nExecMainStartTimestamp=\nExecMainExitTimestamp=\n");
    // The rclone service runs no backup program, so it yields no status.
    mac.write(dir + "show/rclone-mount.service",
              "Id=rclone-mount.service\nLoadState=loaded\nType=notify\n"
              "ExecStart={ path=/usr/bin/rclone ; argv[]=/usr/bin/rclone mount cloud: /mnt }\n"
              "TriggeredBy=\nResult=success\n");
    // nightly runs an unrecognised script and appears only when named; its exit at 03:10 is today
    // + 4200 s.
    mac.write(dir + "show/nightly.service",
              "Id=nightly.service\nLoadState=loaded\nType=oneshot\n"
              "ExecStart={ path=/usr/local/bin/backup.sh ; argv[]=/usr/local/bin/backup.sh }\n"
              "TriggeredBy=\nResult=success\nExecMainStartTimestamp=Sat 2024-06-01 03:00:00 UTC\n"
              "ExecMainExitTimestamp=Sat 2024-06-01 03:10:00 UTC\n");
    mac.write(dir + "journal/restic-backup.service",
              successfulRun(dayBefore) + failedRun(today, lockMessage));
    mac.write(dir + "journal/borgmatic.service",
              manager(today, starting, "Starting borgmatic backup...") +
                  manager(today + 30, succeeded, "borgmatic.service: Deactivated successfully."));
}

TEST(ReadSystemdJobs, FindsTheBackupJobsOfEachScope) {
    TempMac mac("/home/ann");
    installSystemd(mac);
    // No units are named, so only detected backup jobs are returned: borgmatic and restic.
    const auto statuses = readSystemdJobs(mac.mac(), {}, now);
    ASSERT_TRUE(statuses);
    ASSERT_EQ(statuses->size(), 2u);
    const ToolStatus& borgmatic = (*statuses)[0];
    EXPECT_EQ(borgmatic.tool, Tool::borgmatic);
    EXPECT_EQ(borgmatic.name, "borgmatic");
    EXPECT_EQ(borgmatic.lastSuccess, dateFromUnix(today + 30));
    // Borgmatic has no TriggeredBy, so it has no interval.
    EXPECT_EQ(borgmatic.interval, std::nullopt);
    const ToolStatus& restic = (*statuses)[1];
    EXPECT_EQ(restic.tool, Tool::restic);
    EXPECT_EQ(restic.name, "restic-backup");
    EXPECT_TRUE(restic.failed);
    EXPECT_EQ(restic.reason, "restic reported: \u201c" + lockMessage + "\u201d");
    EXPECT_EQ(restic.interval, 86400);

    // Named units: one that runs no backup program, one systemd does not know, one that is no
    // unit name at all.
    const auto named =
        readSystemdJobs(mac.mac(), {"nightly", "ghost.service", "bad\x07name\x1b[2J"}, now);
    ASSERT_TRUE(named);
    // The five statuses are the two detected jobs plus nightly, then the bad name and ghost as
    // unreadable entries.
    ASSERT_EQ(named->size(), 5u);
    // Jobs by unit name, then the names that are no jobs.
    EXPECT_EQ((*named)[1].tool, Tool::backupJob);
    EXPECT_EQ((*named)[1].name, "nightly");
    // lastSuccess comes from nightly's ExecMainExitTimestamp, today + 3600 + 600.
    EXPECT_EQ((*named)[1].lastSuccess, dateFromUnix(today + 3600 + 600));
    EXPECT_EQ((*named)[2].name, "restic-backup");
    // BEL and the CSI sequence become one space in the label.
    EXPECT_EQ((*named)[3].label(), "Backup job: bad name");
    EXPECT_TRUE((*named)[3].unreadable);
    EXPECT_EQ((*named)[3].note, "\u201c"
                                "bad name\u201d isn't a systemd service name; correct it "
                                "in the backup units of the settings.");
    // The name drops the .service suffix, while the note uses the full unit name.
    EXPECT_EQ((*named)[4].name, "ghost");
    EXPECT_EQ((*named)[4].note, "systemd has no unit ghost.service; correct it in the backup "
                                "units of the settings.");
}

TEST(ReadSystemdJobs, NoSystemdMeansNoJobs) {
    TempMac none("/home/ann");
    // Without systemctl the result is nullopt, even when units are named.
    EXPECT_EQ(readSystemdJobs(none.mac(), {"nightly"}, now), std::nullopt);

    // A systemctl with no manager to talk to (a container, a chroot).
    TempMac noManager("/home/ann");
    // systemctl is installed but nothing is written under its directory, and the result is still
    // nullopt.
    installTool(noManager, systemctlPath, "systemctl");
    EXPECT_EQ(readSystemdJobs(noManager.mac(), {}, now), std::nullopt);
}

TEST(ReadSystemdJobs, AJournalThatNeverEndsIsCutShort) {
    for (const char* tool : {"journal-flood", "hang"}) {
        SCOPED_TRACE(tool);
        TempMac mac("/home/ann");
        installSystemd(mac);
        // The replacement journalctl either floods output or hangs; the whole read must finish
        // within 12 s.
        installTool(mac, journalctlPath, tool);
        const auto started = std::chrono::steady_clock::now();
        const auto statuses = readSystemdJobs(mac.mac(), {}, now, {1.5, 20.0});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
        ASSERT_TRUE(statuses);
        ASSERT_EQ(statuses->size(), 2u);
        // borgmatic never ran since boot: without its journal nothing is known.
        EXPECT_TRUE((*statuses)[0].unreadable);
        // restic's latest run since boot still tells that it failed.
        EXPECT_TRUE((*statuses)[1].failed);
        // The reason comes from ExecMainStatus=1 in show and is worded with the tool's name,
        // unlike the generic "The job ended" used for backupJob.
        EXPECT_EQ((*statuses)[1].reason, "restic ended with exit status 1.");
    }
}

} // namespace
} // namespace quorvane
