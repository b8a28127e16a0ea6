/*
 * Tests applyCheck, which combines one check's reading (Time Machine settings, log lines, tool
 * statuses, run state, restore test) with the previous history, the watch preferences and a
 * blocked-notifications flag, and returns issues, per-destination failure reasons and an updated
 * history. Every date is an offset from the fixed instant now, so expectations such as logReadUpTo
 * == now are exact. Several tests chain checks: the history returned by one applyCheck call, and
 * for reasons a CarriedOver value, is fed into the next call. Two parameterised suites cover how
 * reasons are chosen and each way the log reading can turn out.
 */
#include "checks/RestoreTest.h"
#include "cycle/ApplyCheck.h"
#include "support/TempMac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Durations are in seconds as doubles, so fractional spans such as 2.5 * day work with ago.
constexpr double hour = 3600;
constexpr double day = 86400;
// Every helper and every expectation measures from this instant rather than the real clock.
const Date now = dateFromUnix(1'796'904'000); // 2026-12-10 12:00 UTC

// Returns the instant that lies the given number of seconds before now.
Date ago(double seconds) {
    return addSeconds(now, -seconds);
}

// The tests expect this line to yield the reason key "nas-timeout" and lockedLine to yield
// "locked".
const std::string nasTimeoutLine = "NAConnectToServerSync failed with error: 60 for url smb://nas";
const std::string lockedLine = "Backup failed: BACKUP_FAILED_DEVICE_LOCKED";

// The completed dates are finished snapshots. The tests treat attempts later than the newest
// completed date as failures.
BackupDestination localDisk(std::vector<Date> completed, std::vector<Date> attempts = {}) {
    BackupDestination d;
    d.id = "LOCAL";
    d.name = "Ann's Disk";
    d.kind = BackupDestination::Kind::local;
    d.completed = std::move(completed);
    d.attempts = std::move(attempts);
    return d;
}

// A network destination with a URL. In these tests, NAS-timeout reasons apply only to destinations
// like this one.
BackupDestination networkDisk(std::vector<Date> completed, std::vector<Date> attempts = {}) {
    BackupDestination d;
    d.id = "NAS";
    d.name = "Living-room NAS";
    d.kind = BackupDestination::Kind::network;
    d.networkURL = "smb://nas.local/Backups";
    d.completed = std::move(completed);
    d.attempts = std::move(attempts);
    return d;
}

// Builds a reading with automatic backups on, the log given as readable lines, and a fixed OS
// version whose build is checked later in RecordsTheRunPhaseAndTheMacosVersion.
CheckReading readingOf(std::vector<BackupDestination> destinations,
                       std::vector<LogEntry> log = {}) {
    TimeMachineSettings settings;
    settings.automaticBackups = true;
    settings.destinations = std::move(destinations);
    CheckReading reading;
    reading.reading = SettingsReading::read(std::move(settings));
    reading.log = LogReading::lines(std::move(log));
    reading.os = OSVersion{"15.1", "24B83"};
    return reading;
}

// Puts the arguments in applyCheck's order, where prefs comes before history. The defaults are an
// empty history, default preferences, notifications not blocked and the clock at now.
CheckOutcome apply(const CheckReading& reading, const HistoryRecord& history = {},
                   const WatchPreferences& prefs = {}, bool blocked = false) {
    return applyCheck(reading, prefs, history, blocked, now);
}

// Returns the first issue of the kind, filtered by destination only when one is given, or nullptr.
// The pointer refers into the vector, so it is valid only while that vector lives.
const Issue* find(const std::vector<Issue>& issues, IssueKind kind,
                  std::optional<std::string> destination = std::nullopt) {
    const auto it = std::find_if(issues.begin(), issues.end(), [&](const Issue& issue) {
        return issue.kind == kind && (!destination || issue.destinationID == destination);
    });
    return it == issues.end() ? nullptr : &*it;
}

// The pointers refer into history.events, so the HistoryRecord must outlive the returned vector.
std::vector<const HistoryEvent*> failedEvents(const HistoryRecord& history) {
    std::vector<const HistoryEvent*> failed;
    for (const HistoryEvent& event : history.events)
        if (event.kind == HistoryEvent::Kind::failed)
            failed.push_back(&event);
    return failed;
}

// A network disk that stopped answering: two attempts after the last snapshot, each logged with
// the time-out error, becomes one failing issue explained by the NAS reason.
TEST(ApplyCheck, NetworkDiskThatStoppedAnsweringIsFailingWithTheNasReason) {
    // Of the three attempts, one shares the snapshot's time three days ago. Only the two made 5
    // and 4 hours ago come after it, which matches the two failed events expected below.
    const auto reading =
        readingOf({networkDisk({ago(3 * day)}, {ago(3 * day), ago(5 * hour), ago(4 * hour)})},
                  {{nasTimeoutLine, ago(5 * hour)}, {nasTimeoutLine, ago(4 * hour)}});
    const CheckOutcome outcome = apply(reading);

    const Issue* failing = find(outcome.issues, IssueKind::failing, "NAS");
    ASSERT_NE(failing, nullptr);
    EXPECT_EQ(failing->title, "Backups to Living-room NAS (network) are failing");
    EXPECT_EQ(failing->level, HealthLevel::amber);
    // reasons is optional. Here it is present because the settings were readable.
    ASSERT_TRUE(outcome.reasons);
    ASSERT_TRUE(outcome.reasons->contains("NAS"));
    EXPECT_EQ(outcome.reasons->at("NAS").key, "nas-timeout");
    EXPECT_EQ(outcome.logAllowed, true);
    // The reading leaves readAt unset, and in that case the mark moves to now (see the "no start
    // known" row below).
    EXPECT_EQ(outcome.history.logReadUpTo, now);

    const auto failed = failedEvents(outcome.history);
    ASSERT_EQ(failed.size(), 2u);
    for (const HistoryEvent* event : failed)
        EXPECT_EQ(event->text, "Your NAS didn't respond in time.");

    // A later check sees a new snapshot: the problem is gone and so is its reason. The snapshot
    // comes more than three hours after the failed attempts, so they stay failures.
    auto later = readingOf(
        {networkDisk({ago(3 * day), ago(10 * 60)}, {ago(3 * day), ago(5 * hour), ago(4 * hour)})});
    // Passes the first check's history as the previous one, with no log lines this time.
    const CheckOutcome fixed = applyCheck(later, {}, outcome.history, false, now);
    EXPECT_EQ(find(fixed.issues, IssueKind::failing), nullptr);
    // reasons is present but empty, which differs from the absent map that unreadable settings
    // produce.
    EXPECT_TRUE(fixed.reasons && fixed.reasons->empty());
    // Nothing the first check recorded is lost.
    EXPECT_EQ(failedEvents(fixed.history).size(), 2u);
}

// One row of the reason suite: the log lines, an optional result code for the local disk, and the
// reason key expected for each destination.
struct ReasonCase {
    const char* name;
    std::vector<LogEntry> log;
    std::optional<std::int64_t> localResultCode;
    std::optional<std::string> localKey; // expected reason of the failing local disk
    std::optional<std::string> nasKey;   // expected reason of the failing network disk

    // Makes gtest print the case by its name instead of its raw bytes.
    friend void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }
};

class DestinationReasons : public ::testing::TestWithParam<ReasonCase> {};

// The log's NAS reasons explain network disks only; a local disk takes the latest other reason
// or its result code's.
TEST_P(DestinationReasons, EachDestinationGetsAReasonThatFitsIt) {
    const ReasonCase& c = GetParam();
    // Both disks completed three days ago and then failed attempts 2 hours and 1 hour ago, so both
    // are failing and each should get a reason.
    auto local = localDisk({ago(3 * day)}, {ago(2 * hour), ago(hour)});
    local.resultCode = c.localResultCode;
    const auto reading =
        readingOf({local, networkDisk({ago(3 * day)}, {ago(2 * hour), ago(hour)})}, c.log);
    const CheckOutcome outcome = apply(reading);
    ASSERT_TRUE(outcome.reasons);
    // A destination with no entry yields nullopt, so it compares equal to an expected nullopt key.
    const auto key = [&](const std::string& id) -> std::optional<std::string> {
        const auto found = outcome.reasons->find(id);
        return found == outcome.reasons->end() ? std::nullopt : std::optional(found->second.key);
    };
    EXPECT_EQ(key("LOCAL"), c.localKey);
    EXPECT_EQ(key("NAS"), c.nasKey);
}

// The local disk ignores a NAS line and falls back to code 19 as "result-19". An older locked line
// still explains it. The network disk takes the newest line whatever it says. A failed
// notification-delivery line explains nothing. With no log and no code, neither disk gets an
// entry.
INSTANTIATE_TEST_SUITE_P(
    ApplyCheck, DestinationReasons,
    ::testing::Values(ReasonCase{"OnlyNasReason",
                                 {{nasTimeoutLine, ago(hour)}},
                                 std::nullopt,
                                 std::nullopt,
                                 "nas-timeout"},
                      ReasonCase{"OnlyNasReasonLocalHasResultCode",
                                 {{nasTimeoutLine, ago(hour)}},
                                 19,
                                 "result-19",
                                 "nas-timeout"},
                      ReasonCase{"LocalTakesEarlierOtherReason",
                                 {{lockedLine, ago(2 * hour)}, {nasTimeoutLine, ago(hour)}},
                                 std::nullopt,
                                 "locked",
                                 "nas-timeout"},
                      ReasonCase{"NetworkTakesLatestWhateverItIs",
                                 {{nasTimeoutLine, ago(2 * hour)}, {lockedLine, ago(hour)}},
                                 std::nullopt,
                                 "locked",
                                 "locked"},
                      ReasonCase{"FailedNotificationExplainsNothing",
                                 {{lockedLine, ago(2 * hour)},
                                  {"DeliverNotification: connection invalid", ago(hour)}},
                                 std::nullopt,
                                 "locked",
                                 "locked"},
                      ReasonCase{"NoLogNoCode", {}, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A check that reads no new lines for a destination keeps its reason: the one published last,
// or after a restart the one its newest failed event holds; a new line replaces it.
TEST(ApplyCheck, ReasonComesFromTheNewestLogEvidence) {
    // Result code 19 lets the final expectation show the fallback once no log evidence is left.
    auto nas = networkDisk({ago(3 * day)}, {ago(2 * hour), ago(hour)});
    nas.resultCode = 19;
    const CheckOutcome first = apply(readingOf({nas}, {{nasTimeoutLine, ago(hour)}}));
    ASSERT_TRUE(first.reasons && first.reasons->contains("NAS"));
    const FailureReason timeout = first.reasons->at("NAS");
    ASSERT_EQ(timeout.key, "nas-timeout");

    // Runs another check with the given log, history and CarriedOver. Its first member carries the
    // previous reasons and its second the previous preferences, as the overdue test below also
    // shows.
    const auto reasonAfter = [&](std::vector<LogEntry> log, const HistoryRecord& history,
                                 const CarriedOver& before) {
        const CheckOutcome next =
            applyCheck(readingOf({nas}, std::move(log)), {}, history, false, now, before);
        return next.reasons->at("NAS");
    };
    // With no new lines, the carried-over reason comes back unchanged.
    EXPECT_EQ(reasonAfter({}, first.history, {*first.reasons, std::nullopt}), timeout);
    // An empty CarriedOver acts like a restart: the reason is rebuilt from the failed events in
    // first.history, so key, title and check match without requiring full equality.
    const FailureReason restarted = reasonAfter({}, first.history, {});
    EXPECT_EQ(restarted.key, timeout.key);
    EXPECT_EQ(restarted.title, timeout.title);
    EXPECT_EQ(restarted.check, timeout.check);
    // A newer log line replaces the carried reason.
    EXPECT_EQ(reasonAfter({{lockedLine, now}}, first.history, {*first.reasons, std::nullopt}).key,
              "locked");
    // Nothing known from any log: the result code's reason.
    EXPECT_EQ(reasonAfter({}, {}, {}).key, "result-19");
}

// An announced problem that a changed preference took away is forgotten without a resolved
// notice; one whose cause the reading shows gone stays remembered, so the notice follows.
TEST(ApplyCheck, ProblemsGoneByAPreferenceAreForgottenQuietly) {
    // overdueBefore is the threshold of the earlier check, and remembered is whether the overdue
    // alert should survive this check.
    struct Row {
        const char* name;
        int overdueBefore;
        std::vector<Date> completed;
        bool remembered;
    };
    // The snapshot is 2.5 days old, so it is overdue under 2 days but not under 3. The first row
    // drops only because of the raised threshold, so it is forgotten. A backup an hour ago removes
    // the cause, so the alert is kept and the resolved notice can follow. An equal threshold
    // counts as no earlier preferences.
    const Row rows[] = {
        {"threshold raised", 2, {ago(2.5 * day)}, false},
        {"new backup", 3, {ago(2.5 * day), ago(hour)}, true},
        {"threshold raised and new backup", 2, {ago(2.5 * day), ago(hour)}, true},
        {"no earlier check", 3, {ago(2.5 * day)}, true},
    };
    for (const Row& row : rows) {
        auto reading = readingOf({localDisk(row.completed)});
        reading.reading.settings->automaticBackups = false;
        HistoryRecord history;
        // Alert keys take the form kind:destination. Both the time and the title are seeded so the
        // test can check that both are dropped together.
        history.alerted["overdue:LOCAL"] = ago(day);
        history.alertedTitles["overdue:LOCAL"] = "No completed backup";
        WatchPreferences before, prefs;
        before.overdueDays = row.overdueBefore;
        prefs.overdueDays = 3;
        // The earlier preferences are passed only when their threshold differs from the current
        // one; otherwise the CarriedOver holds nullopt for them.
        const CheckOutcome outcome =
            applyCheck(reading, prefs, history, false, now,
                       {{}, row.overdueBefore == 3 ? std::nullopt : std::optional(before)});
        EXPECT_EQ(find(outcome.issues, IssueKind::overdue), nullptr) << row.name;
        EXPECT_EQ(outcome.history.alerted.contains("overdue:LOCAL"), row.remembered) << row.name;
        EXPECT_EQ(outcome.history.alertedTitles.contains("overdue:LOCAL"), row.remembered)
            << row.name;
    }
}

TEST(ApplyCheck, HealthyDestinationsGetNoReason) {
    const auto reading =
        readingOf({localDisk({ago(hour)}, {ago(hour)})}, {{lockedLine, ago(hour)}});
    const CheckOutcome outcome = apply(reading);
    ASSERT_TRUE(outcome.reasons);
    EXPECT_TRUE(outcome.reasons->empty());
}

// The next check reads the log from where this one began reading, so entries logged while it
// read are not skipped; the mark never moves back and never lies ahead of now.
TEST(ApplyCheck, LogIsReadOnFromWhereTheReadingBeganNeverBackNorAheadOfNow) {
    // before is the stored logReadUpTo, readAt is when this reading began, and after is the mark
    // expected once the check is done.
    struct Row {
        const char* name;
        std::optional<Date> before;
        std::optional<Date> readAt;
        Date after;
    };
    // On a first read or a normal read-on, the mark becomes readAt, not now. With no start known
    // it becomes now. A reading older than the mark keeps the mark. A readAt ahead of now, or a
    // stored mark a day ahead, is clamped to now.
    const Row rows[] = {
        {"first read", std::nullopt, ago(40), ago(40)},
        {"read on", ago(600), ago(40), ago(40)},
        {"no start known", ago(600), std::nullopt, now},
        {"an older reading", ago(40), ago(600), ago(40)},
        {"clock went back while reading", ago(600), addSeconds(now, 60), now},
        {"clock set back a day", addSeconds(now, day), ago(40), now},
    };
    for (const Row& row : rows) {
        auto reading = readingOf({localDisk({ago(hour)})});
        reading.readAt = row.readAt;
        HistoryRecord history;
        history.logReadUpTo = row.before;
        EXPECT_EQ(apply(reading, history).history.logReadUpTo, row.after) << row.name;
    }
}

struct LogCase {
    const char* name;
    // nullopt means the log was not read at all, which is distinct from a reading that failed or
    // was not allowed.
    std::optional<LogReading> log;
    // Left unset when it is unknown whether the log may be read.
    std::optional<bool> logAllowed;
    bool advancesReadUpTo;
    // The expected text of the newer failed attempt. The generic "Attempt didn't finish" is used
    // when no line explains it.
    std::string failedText;

    friend void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }
};

class LogOutcomes : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogOutcomes, SetLogAllowedAndTheWindow) {
    const LogCase& c = GetParam();
    // Two failed attempts follow a snapshot three days old, so two failed events are expected in
    // every case.
    auto reading = readingOf({localDisk({ago(3 * day)}, {ago(2 * hour), ago(hour)})});
    reading.log = c.log;
    HistoryRecord history;
    history.logReadUpTo = ago(day);
    const CheckOutcome outcome = apply(reading, history);
    EXPECT_EQ(outcome.logAllowed, c.logAllowed);
    // Only a successful read moves the mark, and with readAt unset it moves to now. Otherwise the
    // day-old mark stays.
    EXPECT_EQ(outcome.history.logReadUpTo, c.advancesReadUpTo ? now : ago(day));
    const auto failed = failedEvents(outcome.history);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed.back()->text, c.failedText);
}

// Only readable lines allow the log and advance the mark. notAllowed reports false, while a failed
// read or no read at all leaves logAllowed unset.
INSTANTIATE_TEST_SUITE_P(
    ApplyCheck, LogOutcomes,
    ::testing::Values(
        LogCase{"Lines", LogReading::lines({{lockedLine, ago(hour)}}), true, true,
                "The backup was skipped because your Mac was locked."},
        LogCase{"NotAllowed", LogReading::notAllowed(), false, false, "Attempt didn't finish"},
        LogCase{"Failed", LogReading::failed("timed out"), std::nullopt, false,
                "Attempt didn't finish"},
        LogCase{"NotRead", std::nullopt, std::nullopt, false, "Attempt didn't finish"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without settings nothing is observed, the previous reasons stay, and the issues still come.
TEST(ApplyCheck, UnreadableSettingsRecordNothingAndKeepTheReasons) {
    // A reading whose settings could not be read, so there are no destinations to judge.
    CheckReading reading;
    reading.reading = SettingsReading::unreadable();
    reading.log = LogReading::lines({{lockedLine, ago(hour)}});
    // A tool status carrying a failure message. The test expects the resulting tool issue to rank
    // first.
    reading.tools.push_back(ToolStatus(ToolStatus::Tool::arq, "Daily", std::nullopt, std::nullopt,
                                       ago(hour), true, false, "It failed.", std::nullopt, false,
                                       now));
    HistoryRecord history;
    // A stored observation that the test expects to come back untouched, since nothing was
    // observed.
    history.observations["LOCAL"] = PreviousObservation{ago(day), 3, ago(hour), 1};
    const CheckOutcome outcome = apply(reading, history);

    // reasons is absent rather than empty, which tells callers that nothing was judged.
    EXPECT_FALSE(outcome.reasons);
    EXPECT_TRUE(outcome.history.events.empty());
    EXPECT_EQ(outcome.history.observations, history.observations);
    ASSERT_FALSE(outcome.issues.empty());
    EXPECT_EQ(outcome.issues.front().kind, IssueKind::tool); // tool issues rank before Mac-wide
    // Besides the tool issue, an unknown-state issue is expected because Time Machine could not be
    // assessed.
    EXPECT_NE(find(outcome.issues, IssueKind::unknown), nullptr);
}

// The health rules compare with the previous check, not with the observation this check records.
TEST(ApplyCheck, HistoryThatShrankSinceTheLastCheckIsReported) {
    HistoryRecord history;
    // The previous observation recorded a larger history than the five snapshots present now.
    history.observations["LOCAL"] = PreviousObservation{ago(20 * day), 12, ago(hour), 20};
    // Five snapshots, taken 5 hours ago down to 1 hour ago, oldest first.
    std::vector<Date> completed;
    for (int i = 5; i > 0; --i)
        completed.push_back(ago(i * hour));
    const CheckOutcome outcome = apply(readingOf({localDisk(completed)}), history);
    EXPECT_NE(find(outcome.issues, IssueKind::historyShrank, "LOCAL"), nullptr);
    // The recorded count is the new size, even though the shrink was judged against the previous
    // one.
    EXPECT_EQ(outcome.history.observations.at("LOCAL").count, 5);
}

// A newly excluded folder is reported for a week and no longer once it is included again.
TEST(ApplyCheck, NewExclusionIsReportedForAWeek) {
    auto reading = readingOf({localDisk({ago(hour)})});
    reading.reading.settings->excludedPaths = {"/Users/ann/Downloads"};
    HistoryRecord history = apply(reading).history; // the first check only learns the list
    const auto unchanged = apply(reading, history);
    EXPECT_EQ(find(unchanged.issues, IssueKind::exclusionsChanged), nullptr);

    // Adds a second path, so only the Projects path is new compared with the learned list.
    reading.reading.settings->excludedPaths = {"/Users/ann/Downloads", "/Users/ann/Projects"};
    // This check records the new exclusion with its start time, and the following calls judge
    // against that record.
    history = apply(reading, history).history;
    // The exclusion is still reported both immediately and six days later. Its destinationID is
    // "excl:" followed by the path.
    for (const double later : {0.0, 6 * day}) {
        const auto outcome = applyCheck(reading, {}, history, false, addSeconds(now, later));
        const Issue* issue = find(outcome.issues, IssueKind::exclusionsChanged);
        ASSERT_NE(issue, nullptr) << later;
        EXPECT_EQ(issue->destinationID, "excl:/Users/ann/Projects");
    }
    // Seven days on, the issue ends and the entry is also pruned from newExclusions.
    const auto weekLater = applyCheck(reading, {}, history, false, addSeconds(now, 7 * day));
    EXPECT_EQ(find(weekLater.issues, IssueKind::exclusionsChanged), nullptr);
    EXPECT_TRUE(weekLater.history.newExclusions.empty());

    reading.reading.settings->excludedPaths = {"/Users/ann/Downloads"};
    // Once the path is included again, the issue and the stored entry both go, even inside the
    // week.
    const auto removed = apply(reading, history);
    EXPECT_EQ(find(removed.issues, IssueKind::exclusionsChanged), nullptr);
    EXPECT_TRUE(removed.history.newExclusions.empty());
}

TEST(ApplyCheck, OwnFoldersExcludedUnlessOnPurpose) {
    auto reading = readingOf({localDisk({ago(hour)})});
    // A folder inside the user's home directory is excluded, which is expected to raise
    // ownFoldersExcluded.
    reading.reading.settings->excludedPaths = {"/Users/ann/Documents"};
    const auto shown = apply(reading);
    const Issue* own = find(shown.issues, IssueKind::ownFoldersExcluded);
    ASSERT_NE(own, nullptr);

    WatchPreferences prefs;
    // Listing the issue's id() in onPurpose marks that exclusion as deliberate and silences it.
    prefs.onPurpose = std::vector<std::string>{own->id()};
    const auto onPurpose = apply(reading, {}, prefs);
    EXPECT_EQ(find(onPurpose.issues, IssueKind::ownFoldersExcluded), nullptr);
}

TEST(ApplyCheck, BlockedNotificationsShowOnlyWhileAlertsAreOn) {
    const auto reading = readingOf({localDisk({ago(hour)})});
    WatchPreferences prefs;
    // All four combinations are tried, and only alerts on together with blocked delivery yields
    // the issue.
    for (const bool alertsOn : {false, true})
        for (const bool blocked : {false, true}) {
            prefs.alertsOn = alertsOn;
            const auto outcome = apply(reading, {}, prefs, blocked);
            const Issue* issue = find(outcome.issues, IssueKind::notificationsBlocked);
            if (alertsOn && blocked) {
                ASSERT_NE(issue, nullptr);
                EXPECT_EQ(*issue, notificationsBlockedIssue());
                EXPECT_EQ(issue->level, HealthLevel::amber);
            } else {
                EXPECT_EQ(issue, nullptr) << alertsOn << blocked;
            }
        }
}

// The only varying argument is unreadable, which is forwarded into the status.
ToolStatus backblaze(bool unreadable) {
    return ToolStatus(ToolStatus::Tool::backblaze, std::nullopt, std::nullopt, ago(hour), ago(hour),
                      false, false, std::nullopt, std::nullopt, unreadable, now);
}

// Backblaze skips cloud-storage folders; only a Backblaze that is really in use says so.
TEST(ApplyCheck, CloudFolderIssueOnlyWithABackblazeInUse) {
    auto reading = readingOf({localDisk({ago(hour)})});
    // Cloud-storage folder names that the in-use Backblaze is expected to report as skipped.
    reading.cloudStorageNames = {"Dropbox", "GoogleDrive-ann@example.com"};
    reading.tools = {backblaze(false)};
    const auto shown = apply(reading);
    ASSERT_FALSE(shown.issues.empty());
    // The cloud-folder issue is expected last in the ranking.
    EXPECT_EQ(shown.issues.back().destinationID, "tool:Backblaze/cloud");

    // An unreadable Backblaze status does not count as in use, so no cloud-folder issue appears.
    reading.tools = {backblaze(true)};
    const auto unreadable = apply(reading);
    EXPECT_TRUE(std::none_of(unreadable.issues.begin(), unreadable.issues.end(),
                             [](auto& i) { return i.destinationID == "tool:Backblaze/cloud"; }));
}

TEST(ApplyCheck, RecordsTheRunPhaseAndTheMacosVersion) {
    auto reading = readingOf({localDisk({ago(hour)})});
    // A running backup in the "Copying" phase. With no earlier phase stored, phaseSince becomes
    // now.
    reading.run = BackupRunState{true, "Copying", 0.5, "LOCAL"};
    const auto outcome = apply(reading);
    EXPECT_EQ(outcome.history.phase, "Copying");
    EXPECT_EQ(outcome.history.phaseSince, now);
    ASSERT_TRUE(outcome.history.changes);
    EXPECT_EQ(outcome.history.changes->osBuild, "24B83");
    EXPECT_EQ(outcome.history.changes->lastCheck, now);
}

// A restore test waiting for a backup moves on once one completes after it started: its file
// changes with the reading, and the fold takes the result while it is still the same test.
TEST(ApplyCheck, TakesTheRestoreTestTheReadingAdvanced) {
    // A temporary Mac directory that holds the restore test's files for the calls below.
    testing::TempMac mac;
    std::error_code error;
    // The test starts an hour ago, so only a snapshot completed after that time can advance it.
    auto test = startRestoreTest(mac.mac(), std::nullopt, ago(hour), error);
    ASSERT_TRUE(test) << error.message();
    HistoryRecord history;
    history.restoreTest = test;
    // No backup since it began: nothing moves, and nothing comes back to put over the history's.
    EXPECT_EQ(advancedRestoreTest(mac.mac(), test, readingOf({localDisk({ago(day)})}).reading, now),
              std::nullopt);
    // A snapshot ten minutes ago, which is after the test began.
    auto reading = readingOf({localDisk({ago(10 * 60)})});
    // The advanced test is computed outside applyCheck and handed in through the reading.
    reading.restoreTest = advancedRestoreTest(mac.mac(), test, reading.reading, now);
    ASSERT_TRUE(reading.restoreTest);
    EXPECT_EQ(reading.restoreTest->phase, RestoreTestState::Phase::readyToRestore);
    const auto outcome = applyCheck(reading, {}, history, false, now);
    // The history takes the reading's advanced state because the history holds the same test.
    EXPECT_EQ(outcome.history.restoreTest, reading.restoreTest);

    // Started again meanwhile: the new test stays as it is.
    auto restarted = startRestoreTest(mac.mac(), test, ago(60), error);
    ASSERT_TRUE(restarted) << error.message();
    // The history now holds a newer test while the reading still carries the advanced old one,
    // which must not replace it.
    history.restoreTest = restarted;
    EXPECT_EQ(applyCheck(reading, {}, history, false, now).history.restoreTest, restarted);
}

// A Linux computer is judged by its tools alone: no Time Machine issue, its tools' runs go into
// the history, and a gap in watching is told in its own words.
TEST(ApplyCheck, ALinuxComputerIsJudgedByItsToolsAlone) {
    // A Linux machine with no Time Machine settings, so only its tools are judged.
    CheckReading reading;
    reading.kind = Machine::Kind::linuxComputer;
    // A restic status carrying a failure message, which the test expects in the failed history
    // event.
    reading.tools.push_back(ToolStatus(ToolStatus::Tool::restic, "offsite", std::nullopt,
                                       ago(3 * day), ago(hour), true, false,
                                       "repository is already locked", std::nullopt, false, now));
    HistoryRecord history;
    ChangeState changes;
    // The last check was two days ago, which is expected to produce a monitoring-gap issue.
    changes.lastCheck = ago(2 * day);
    history.changes = changes;

    const CheckOutcome outcome = apply(reading, history);
    std::vector<std::string> titles;
    for (const Issue& issue : outcome.issues)
        titles.push_back(issue.title);
    // Two issues in total, one of them the restic failure, and neither mentions Time Machine.
    EXPECT_EQ(titles.size(), 2u);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "restic: offsite: the last backup failed"),
              titles.end());
    for (const Issue& issue : outcome.issues) {
        EXPECT_EQ(issue.title.find("Time Machine"), std::string::npos) << issue.title;
        if (issue.kind == IssueKind::monitoringGap) {
            // rfind with position 0 checks a prefix: the detail must start with the Linux wording.
            EXPECT_EQ(issue.detail.value_or("").rfind("The computer was off or asleep", 0), 0u);
        }
    }
    // The tool's runs become two events, completed first and then failed, and the failed one
    // carries the tool's own message.
    ASSERT_EQ(outcome.history.events.size(), 2u);
    EXPECT_EQ(outcome.history.events[0].kind, HistoryEvent::Kind::completed);
    EXPECT_EQ(outcome.history.events[1].kind, HistoryEvent::Kind::failed);
    EXPECT_EQ(outcome.history.events[1].text, "repository is already locked");
}

} // namespace
} // namespace quorvane
