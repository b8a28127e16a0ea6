/*
 * These tests cover how a ToolStatus is built, how it names itself, and what is derived from it.
 * Each status is built with the fixed `now` as its reference. The constructor drops implausible
 * dates. Fields it leaves empty (note, destinationKind, noBackupsSetUp, interval) are assigned
 * afterwards. toolIssues turns statuses into issues against the user's overdue threshold, keeping
 * the input order. computerHeadline summarises the newest completed backup of the readable
 * statuses. recordToolEvents merges runs into a HistoryRecord so that a repeated call adds nothing
 * and the record stays date-sorted within historyCap.
 */
#include "othertools/ToolStatus.h"

#include "health/Days.h"
#include "timemachine/StatusText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using Tool = ToolStatus::Tool;

// Every status and expected string is computed against this one instant, so the date bounds,
// overdue checks and shortDate texts do not depend on the clock.
const Date now = dateFromUnix(1'750'000'000); // June 2025
constexpr double day = 86400;

// Fractions are allowed: daysAgo(0.5) is 43,200 seconds before now.
Date daysAgo(double days) {
    return addSeconds(now, -days * day);
}

// A status that completed recently and has nothing to report.
ToolStatus healthy(Tool tool, std::optional<std::string> name = std::nullopt) {
    // The positional order used throughout is tool, name, destination, lastSuccess, lastAttempt,
    // failed, warnings, reason, files waiting, unreadable, now. With both dates one day old and no
    // flags, this status raises no issue under a 3- or 7-day threshold.
    return ToolStatus(tool, std::move(name), std::nullopt, daysAgo(1), daysAgo(1), false, false,
                      std::nullopt, std::nullopt, false, now);
}

// Both dates are filtered by the same rule. The lower bound is inclusive at 631,152,000 seconds,
// and the upper bound is inclusive at now plus one day. Anything outside these bounds, and NaN or
// infinity, becomes absent.
TEST(ToolStatus, StoresOnlyPlausibleDates) {
    struct Case {
        const char* name;
        double seconds;
        bool kept;
    };
    // Each bound is bracketed by a pair one second apart, so an off-by-one in either comparison
    // fails exactly one case.
    const std::vector<Case> cases = {
        {"1 January 1990", 631'152'000, true},
        {"one second before 1990", 631'151'999, false},
        {"exactly one day ahead", unixSeconds(now) + day, true},
        {"more than one day ahead", unixSeconds(now) + day + 1, false},
        {"not a number", std::nan(""), false},
        {"infinite", std::numeric_limits<double>::infinity(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolStatus status(Tool::arq, "Daily", std::nullopt, dateFromUnix(c.seconds),
                          dateFromUnix(c.seconds), false, false, std::nullopt, std::nullopt, false,
                          now);
        EXPECT_EQ(status.lastSuccess.has_value(), c.kept);
        EXPECT_EQ(status.lastAttempt.has_value(), c.kept);
    }
    // Even with every constructor argument set, these three fields stay empty, because only later
    // assignment fills them.
    ToolStatus fresh(Tool::vorta, "Home", "NAS", std::nullopt, std::nullopt, true, true, "Broke.",
                     7, true, now);
    EXPECT_FALSE(fresh.note);
    EXPECT_FALSE(fresh.destinationKind);
    EXPECT_FALSE(fresh.noBackupsSetUp);
}

// The id is the tool's text, a slash, and the name or "-" when unnamed. The label is the tool's
// text, plus ": " and the name when there is one.
TEST(ToolStatus, IdentityAndLabel) {
    EXPECT_EQ(healthy(Tool::arq).id(), "Arq/-");
    EXPECT_EQ(healthy(Tool::arq).label(), "Arq");
    EXPECT_EQ(healthy(Tool::arq, "Daily").id(), "Arq/Daily");
    EXPECT_EQ(healthy(Tool::ccc, "Photos to Archive").label(),
              "Carbon Copy Cloner: Photos to Archive");
    // Each listed tool must survive toText then toolFromText unchanged, so the two mappings stay
    // in step when a tool is added.
    for (Tool tool :
         {Tool::arq,        Tool::ccc,        Tool::backblaze, Tool::vorta,       Tool::superDuper,
          Tool::duplicati,  Tool::chronoSync, Tool::dejaDup,   Tool::timeshift,   Tool::backInTime,
          Tool::pikaBackup, Tool::restic,     Tool::borg,      Tool::borgmatic,   Tool::rsnapshot,
          Tool::rclone,     Tool::kopia,      Tool::duplicity, Tool::rdiffBackup, Tool::backupJob})
        EXPECT_EQ(toolFromText(toText(tool)), tool);
    EXPECT_EQ(toText(Tool::superDuper), "SuperDuper!");
    EXPECT_EQ(healthy(Tool::dejaDup, "Backups").label(), "Déjà Dup: Backups");
    EXPECT_EQ(healthy(Tool::rdiffBackup, "nightly").id(), "rdiff-backup/nightly");
    // toolFromText matches the exact text only: toText(Tool::arq) gives "Arq", so lower case "arq"
    // finds nothing.
    EXPECT_EQ(toolFromText("arq"), std::nullopt);
}

// The expected destinationID is "tool:" followed by the status id, with ":warn" appended for
// warning issues. The kind is always IssueKind::tool here.
Issue issue(std::string destinationID, HealthLevel level, std::string title,
            std::optional<std::string> detail = std::nullopt,
            std::optional<std::string> check = std::nullopt) {
    return Issue{IssueKind::tool,  std::move(destinationID), level,
                 std::move(title), std::move(detail),        std::move(check)};
}

struct IssueCase {
    const char* name;
    ToolStatus status;
    std::vector<Issue> expected;
};

TEST(ToolIssues, OneStatusAtATime) {
    // The status is taken by value, changed, and returned. This lets a case set fields the
    // constructor never fills, such as note or noBackupsSetUp, inside a const initialiser list.
    auto with = [](ToolStatus status, auto change) {
        change(status);
        return status;
    };
    // An unreadable status without a note gets this date line as its detail. A note, when present,
    // replaces it.
    const std::string checked = "Checked " + shortDate(now, now) + ".";
    // Together these cases fix the precedence. Unreadable hides everything else. Having no backups
    // set up gives a single green issue. A failure comes before an overdue issue and suppresses
    // "never completed". An overdue issue comes before a warning. Warnings with no reason, and a
    // status exactly at the threshold, raise nothing. The "Open … for the details." check is left
    // out when the reason already says to open the tool. The waiting count is appended as "N files
    // waiting.", singular for one.
    const std::vector<IssueCase> cases = {
        {"healthy", healthy(Tool::arq, "Daily"), {}},
        {"unreadable and failed: only the unreadable issue",
         ToolStatus(Tool::ccc, std::nullopt, std::nullopt, std::nullopt, daysAgo(9), true, false,
                    "Boom.", std::nullopt, true, now),
         {issue("tool:Carbon Copy Cloner/-", HealthLevel::unknown,
                "Carbon Copy Cloner is installed, but its status couldn't be read", checked,
                "Open Carbon Copy Cloner to see its status.")}},
        {"unreadable with a note",
         with(ToolStatus(Tool::ccc, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
                         false, std::nullopt, std::nullopt, true, now),
              [](ToolStatus& s) { s.note = "Its helper is not running."; }),
         {issue("tool:Carbon Copy Cloner/-", HealthLevel::unknown,
                "Carbon Copy Cloner is installed, but its status couldn't be read",
                "Its helper is not running.", "Open Carbon Copy Cloner to see its status.")}},
        {"no backups set up",
         with(ToolStatus(Tool::duplicati, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         false, false, std::nullopt, std::nullopt, false, now),
              [](ToolStatus& s) { s.noBackupsSetUp = true; }),
         {issue("tool:Duplicati/-", HealthLevel::green,
                "Duplicati is installed, with no backups set up", "Nothing to watch in it yet.")}},
        {"failed, never completed, with warnings: only the failure",
         ToolStatus(Tool::arq, "Daily", std::nullopt, std::nullopt, daysAgo(1), true, true,
                    "Arq reported: disk full.", std::nullopt, false, now),
         {issue("tool:Arq/Daily", HealthLevel::red, "Arq: Daily: the last backup failed",
                "Arq reported: disk full.", "Open Arq for the details.")}},
        {"failed with a reason that already says to open the application",
         ToolStatus(Tool::ccc, "Photos", std::nullopt, daysAgo(1), daysAgo(0.5), true, false,
                    "The task failed; open Carbon Copy Cloner to see it.", std::nullopt, false,
                    now),
         {issue("tool:Carbon Copy Cloner/Photos", HealthLevel::red,
                "Carbon Copy Cloner: Photos: the last backup failed",
                "The task failed; open Carbon Copy Cloner to see it.")}},
        {"failed without a reason",
         ToolStatus(Tool::vorta, "Home", std::nullopt, daysAgo(1), daysAgo(0.5), true, false,
                    std::nullopt, std::nullopt, false, now),
         {issue("tool:Vorta/Home", HealthLevel::red, "Vorta: Home: the last backup failed",
                std::nullopt, "Open Vorta for the details.")}},
        {"never completed",
         ToolStatus(Tool::chronoSync, "Mirror", std::nullopt, std::nullopt, std::nullopt, false,
                    false, std::nullopt, std::nullopt, false, now),
         {issue("tool:ChronoSync/Mirror", HealthLevel::amber,
                "ChronoSync: Mirror: no completed backup recorded")}},
        {"exactly at the threshold is not overdue",
         ToolStatus(Tool::superDuper, "Clone", std::nullopt, daysAgo(3), std::nullopt, false, false,
                    std::nullopt, std::nullopt, false, now),
         {}},
        {"one second past the threshold is overdue",
         ToolStatus(Tool::superDuper, "Clone", std::nullopt, addSeconds(daysAgo(3), -1),
                    std::nullopt, false, false, std::nullopt, 12, false, now),
         {issue("tool:SuperDuper!/Clone", HealthLevel::red,
                "SuperDuper!: Clone: no completed backup in 3 days",
                "Last completed backup: " + shortDate(addSeconds(daysAgo(3), -1), now) +
                    ". 12 files waiting.",
                "Open SuperDuper! to see why.")}},
        {"overdue Backblaze with one file waiting",
         ToolStatus(Tool::backblaze, std::nullopt, "Backblaze (cloud)", daysAgo(10), std::nullopt,
                    false, false, std::nullopt, 1, false, now),
         {issue("tool:Backblaze/-", HealthLevel::red, "Backblaze: no completed backup in 10 days",
                "Backblaze reports its last completed backup: " + shortDate(daysAgo(10), now) +
                    ". 1 file waiting.",
                "Open Backblaze to see why.")}},
        {"paused Backblaze",
         ToolStatus(Tool::backblaze, std::nullopt, std::nullopt, daysAgo(1), std::nullopt, false,
                    true, "paused until 30 Jun", std::nullopt, false, now),
         {issue("tool:Backblaze/-:warn", HealthLevel::amber, "Backblaze: paused until 30 Jun")}},
        {"warnings without a reason say nothing",
         ToolStatus(Tool::arq, "Daily", std::nullopt, daysAgo(1), std::nullopt, false, true,
                    std::nullopt, std::nullopt, false, now),
         {}},
        {"failed, overdue: failure first, then overdue",
         ToolStatus(Tool::duplicati, "Docs", std::nullopt, daysAgo(5), daysAgo(1), true, true,
                    "Disk full.", std::nullopt, false, now),
         {issue("tool:Duplicati/Docs", HealthLevel::red, "Duplicati: Docs: the last backup failed",
                "Disk full.", "Open Duplicati for the details."),
          issue("tool:Duplicati/Docs", HealthLevel::red,
                "Duplicati: Docs: no completed backup in 5 days",
                "Last completed backup: " + shortDate(daysAgo(5), now) + ".",
                "Open Duplicati to see why.")}},
        {"overdue with a warning: overdue first, then the warning",
         ToolStatus(Tool::vorta, "Home", std::nullopt, daysAgo(4), std::nullopt, false, true,
                    "Manual only.", std::nullopt, false, now),
         {issue("tool:Vorta/Home", HealthLevel::red, "Vorta: Home: no completed backup in 4 days",
                "Last completed backup: " + shortDate(daysAgo(4), now) + ".",
                "Open Vorta to see why."),
          issue("tool:Vorta/Home:warn", HealthLevel::amber, "Vorta: Home: Manual only.")}},
    };
    // With a 3-day threshold, a last success 259,200 seconds ago is not overdue, while 259,201
    // seconds ago is; the boundary is strictly greater than.
    WatchPreferences prefs;
    prefs.overdueDays = 3;
    for (const IssueCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case passes a single status, and the whole issue vector, including its order, must
        // match.
        EXPECT_EQ(toolIssues({c.status}, prefs, now), c.expected);
    }
}

// Issues follow the input order, not severity or name: B's amber "never completed" comes before
// A's red overdue issue. The healthy status in between adds nothing.
TEST(ToolIssues, KeepsTheStatusesOrder) {
    WatchPreferences prefs;
    // At 7 days, "old" at 8 days is overdue, while "never" has no success at all.
    prefs.overdueDays = 7;
    ToolStatus never(Tool::arq, "B", std::nullopt, std::nullopt, std::nullopt, false, false,
                     std::nullopt, std::nullopt, false, now);
    ToolStatus old(Tool::arq, "A", std::nullopt, daysAgo(8), std::nullopt, false, false,
                   std::nullopt, std::nullopt, false, now);
    std::vector<Issue> issues = toolIssues({never, healthy(Tool::ccc), old}, prefs, now);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].destinationID, "tool:Arq/B");
    EXPECT_EQ(issues[1].destinationID, "tool:Arq/A");
    // An empty input gives no issues.
    EXPECT_TRUE(toolIssues({}, prefs, now).empty());
}

// A job with its own schedule is overdue after that schedule plus a day, never sooner than the
// user's threshold; a status without one keeps the user's threshold alone.
TEST(ToolIssues, AJobsOwnIntervalWidensTheThreshold) {
    // The effective threshold is the larger of the user's days and the job's interval plus one
    // day. Weekly gives 604,800 + 86,400 seconds, so 8 days: 7.9 days is fine and 9 is overdue.
    // Hourly gives about 1.04 days, below 2, so the user's 2 days apply: 1.5 is fine and 2.5 is
    // overdue.
    WatchPreferences prefs;
    prefs.overdueDays = 2;
    struct Case {
        const char* name;
        std::optional<std::int64_t> interval;
        double lastDaysAgo;
        bool overdue;
    };
    const Case cases[] = {
        {"no interval, past the threshold", std::nullopt, 3, true},
        {"weekly, three days on", 7 * 86400, 3, false},
        {"weekly, just inside a week and a day", 7 * 86400, 7.9, false},
        {"weekly, nine days on", 7 * 86400, 9, true},
        {"hourly, the user's two days still count", 3600, 1.5, false},
        {"hourly, past the user's two days", 3600, 2.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolStatus status(Tool::timeshift, "System snapshots", std::nullopt, daysAgo(c.lastDaysAgo),
                          daysAgo(c.lastDaysAgo), false, false, std::nullopt, std::nullopt, false,
                          now);
        // The interval is not a constructor argument, so it is assigned afterwards.
        status.interval = c.interval;
        const std::vector<Issue> issues = toolIssues({status}, prefs, now);
        EXPECT_EQ(issues.size(), c.overdue ? 1u : 0u);
        // This guard keeps issues[0] from being read when the count check above has already
        // failed.
        if (c.overdue && !issues.empty()) {
            // The expected day count is built with the same days() and plural() helpers from the
            // elapsed seconds, so the test does not hard-code how fractional days are rounded.
            EXPECT_EQ(issues[0].title,
                      "Timeshift: System snapshots: no completed backup in " +
                          plural(days(secondsBetween(*status.lastSuccess, now)), "day"));
        }
    }
}

// A Linux computer's headline names the newest completed backup of any readable tool.
TEST(ComputerHeadline, NamesTheNewestCompletedBackup) {
    // With no statuses the title is fixed and there is no second line.
    EXPECT_EQ(computerHeadline({}, now),
              (StatusLine{"No backup has completed on this computer", std::nullopt}));

    // failedOnly never completed. `unreadable` has a recent success, but unreadable statuses are
    // skipped, so the headline still says nothing has completed.
    ToolStatus failedOnly(Tool::restic, "offsite", std::nullopt, std::nullopt, daysAgo(1), true,
                          false, "locked", std::nullopt, false, now);
    ToolStatus unreadable(Tool::dejaDup, std::nullopt, std::nullopt, daysAgo(0.1), std::nullopt,
                          false, false, std::nullopt, std::nullopt, true, now);
    EXPECT_EQ(computerHeadline({failedOnly, unreadable}, now).title,
              "No backup has completed on this computer");

    // older completed 3 days ago and newer 1 day ago, while unreadable's 0.1 days is ignored. The
    // title uses relativeDays of the newest success, and the second line adds shortDate, " with ",
    // and the winning status's label.
    ToolStatus older = healthy(Tool::vorta, "Home");
    older.lastSuccess = daysAgo(3);
    ToolStatus newer = healthy(Tool::timeshift, "System snapshots");
    EXPECT_EQ(computerHeadline({older, unreadable, newer}, now),
              (StatusLine{"Last completed backup: " + relativeDays(daysAgo(1), now),
                          shortDate(daysAgo(1), now) + " with Timeshift: System snapshots"}));
}

// Both optional fields after the source and the last one are left empty, as for events not tied to
// a tool status.
HistoryEvent event(Date date, HistoryEvent::Kind kind, std::string source, std::string text) {
    return HistoryEvent{
        date, kind, std::move(source), std::nullopt, std::nullopt, std::move(text), std::nullopt};
}

// Each readable status adds a completed event at lastSuccess and, when failed, a failed event at
// lastAttempt, with the reason as text or "Backup failed". The unreadable ccc status adds nothing.
// So does the failed duplicati status that has no attempt date.
TEST(RecordToolEvents, AddsEachRunOnceInDateOrder) {
    HistoryRecord history;
    history.events = {event(daysAgo(3), HistoryEvent::Kind::completed, "Time Machine", "TM"),
                      event(daysAgo(1), HistoryEvent::Kind::completed, "Time Machine", "TM")};
    const std::vector<ToolStatus> statuses = {
        ToolStatus(Tool::arq, "Daily", std::nullopt, daysAgo(2), daysAgo(0.5), true, false,
                   std::nullopt, std::nullopt, false, now),
        ToolStatus(Tool::vorta, std::nullopt, std::nullopt, daysAgo(4), daysAgo(3), true, false,
                   "Repository locked.", std::nullopt, false, now),
        ToolStatus(Tool::ccc, "Unread", std::nullopt, daysAgo(2), daysAgo(2), true, false,
                   std::nullopt, std::nullopt, true, now),
        ToolStatus(Tool::duplicati, "NoAttempt", std::nullopt, std::nullopt, std::nullopt, true,
                   false, std::nullopt, std::nullopt, false, now),
    };
    // A second call with the same statuses must leave the record unchanged, so events already
    // present are recognised and not added twice.
    recordToolEvents(statuses, history);
    const HistoryRecord once = history;
    recordToolEvents(statuses, history);
    EXPECT_EQ(history, once);

    // New events are merged by date with the existing ones. The source is the tool's text, then
    // comes "tool:" plus the id, then the label.
    const std::vector<HistoryEvent> expected = {
        {daysAgo(4), HistoryEvent::Kind::completed, "Vorta", "tool:Vorta/-", "Vorta",
         "Backup completed", std::nullopt},
        {daysAgo(3), HistoryEvent::Kind::completed, "Time Machine", std::nullopt, std::nullopt,
         "TM", std::nullopt},
        // Same date: the existing event keeps its place before the new one.
        {daysAgo(3), HistoryEvent::Kind::failed, "Vorta", "tool:Vorta/-", "Vorta",
         "Repository locked.", std::nullopt},
        {daysAgo(2), HistoryEvent::Kind::completed, "Arq", "tool:Arq/Daily", "Arq: Daily",
         "Backup completed", std::nullopt},
        {daysAgo(1), HistoryEvent::Kind::completed, "Time Machine", std::nullopt, std::nullopt,
         "TM", std::nullopt},
        {daysAgo(0.5), HistoryEvent::Kind::failed, "Arq", "tool:Arq/Daily", "Arq: Daily",
         "Backup failed", std::nullopt},
    };
    EXPECT_EQ(history.events, expected);
}

// The record is filled to historyCap with ascending dates 0.01 days apart starting 100 days ago.
// Adding the one completed event of a healthy status must drop exactly the oldest one.
TEST(RecordToolEvents, KeepsTheNewestWithinTheCap) {
    HistoryRecord history;
    for (std::size_t i = 0; i < historyCap; ++i)
        history.events.push_back(event(daysAgo(100 - static_cast<double>(i) / 100),
                                       HistoryEvent::Kind::completed, "Time Machine", "TM"));
    const Date oldest = history.events.front().date;
    const Date second = history.events[1].date;
    // The healthy status is not failed, so only its completed event, one day ago, is added; it is
    // the newest and lands at the end.
    recordToolEvents({healthy(Tool::backblaze)}, history);
    ASSERT_EQ(history.events.size(), historyCap);
    EXPECT_NE(history.events.front().date, oldest);
    EXPECT_EQ(history.events.front().date, second);
    EXPECT_EQ(history.events.back().source, "Backblaze");

    // Nothing to add: still sorted and capped.
    HistoryRecord empty;
    // An empty record with nothing to add stays empty.
    recordToolEvents({}, empty);
    EXPECT_TRUE(empty.events.empty());
}

} // namespace
} // namespace quorvane
