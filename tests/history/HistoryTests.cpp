/*
 * Tests how Time Machine destination data, failure reasons and tool statuses become a capped,
 * date-ordered list of HistoryEvents with per-destination PreviousObservation entries, how
 * recordPhase tracks the backup phase, how event ids are formed, and how HistoryRecord is encoded
 * and decoded. recordObservation compares each destination's completions and attempts with what
 * the record already holds, so repeated calls must add each event only once. Several tests run
 * checks through JSONFileStore, which keeps whole seconds, so dates reloaded from the file differ
 * from the fractional dates in the settings. All dates are offsets from one fixed base date.
 */
#include "history/History.h"

#include "history/JSONFileStore.h"
#include "history/TempFolder.h"
#include "othertools/ToolStatus.h"
#include "timemachine/DestinationInfo.h"
#include "timemachine/Reasons.h"
#include "timemachine/TimeMachineSettings.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using testing::fixtureText;
using testing::TempFolder;
using Kind = HistoryEvent::Kind;

// 2025-03-01T10:00:00Z and offsets from it.
const Date ten = dateFromUnix(1740823200);
// Gives the base date moved by a number of seconds; negative values go earlier, so at(-hour) is
// 09:00.
Date at(double seconds) {
    return addSeconds(ten, seconds);
}
constexpr double hour = 3600;

// Builds a destination whose name defaults to "Backup" and kind to local, which is the name
// timeMachineEvent expects.
BackupDestination destination(std::string id, std::vector<Date> completed,
                              std::vector<Date> attempts,
                              std::optional<std::string> name = "Backup",
                              BackupDestination::Kind kind = BackupDestination::Kind::local) {
    BackupDestination d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.kind = kind;
    d.completed = std::move(completed);
    d.attempts = std::move(attempts);
    return d;
}

TimeMachineSettings settingsWith(std::vector<BackupDestination> destinations) {
    TimeMachineSettings settings;
    settings.destinations = std::move(destinations);
    return settings;
}

// Titles are "title " plus the key, so reasonAt("b", ...) yields the text "title b" that the
// reason tests expect.
FailureReason reasonAt(std::string key, std::optional<Date> date) {
    return FailureReason{key, "title " + key, std::nullopt, "line", date};
}

// Keeps the failed events in their stored order, so the index of a failure lines up with its
// attempt's position in date order.
std::vector<HistoryEvent> failedEvents(const HistoryRecord& history) {
    std::vector<HistoryEvent> failed;
    for (const HistoryEvent& e : history.events)
        if (e.kind == Kind::failed)
            failed.push_back(e);
    return failed;
}

TEST(RecordObservation, FirstCheckBackfillsAndLaterCheckAddsOnlyNewEvents) {
    std::vector<Date> completed;
    // Thirty daily completions, from 29 days before the base up to the base; reversed below so the
    // oldest comes first.
    for (int i = 0; i < 30; ++i)
        completed.push_back(at(-i * 86400.0));
    std::reverse(completed.begin(), completed.end());
    HistoryRecord history;
    const auto settings = settingsWith({destination("D1", completed, completed)});
    // The first check has no observation for D1, so all 30 past completions are backfilled, not
    // only the newest.
    recordObservation(settings, history, {}, at(hour));
    ASSERT_EQ(history.events.size(), 30u);
    const HistoryEvent& first = history.events.front();
    EXPECT_EQ(first, (HistoryEvent{completed.front(), Kind::completed, "Time Machine", "D1",
                                   "Backup", "Backup completed", std::nullopt}));
    EXPECT_EQ(history.observations.at("D1"),
              (PreviousObservation{completed.front(), 30, at(hour), 29}));

    // Same settings a minute later: nothing is new, so the count stays at 30.
    recordObservation(settings, history, {}, at(hour + 60));
    EXPECT_EQ(history.events.size(), 30u);

    auto more = settings;
    // A single completion after the previous check is the one new event, and it is appended after
    // the older ones.
    more.destinations[0].completed.push_back(at(2 * hour));
    recordObservation(more, history, {}, at(3 * hour));
    ASSERT_EQ(history.events.size(), 31u);
    EXPECT_EQ(history.events.back().date, at(2 * hour));
}

TEST(RecordObservation, LaterSuccessWithinThreeHoursHidesAFailedAttempt) {
    // An attempt at 10:00, checked at 15:00; a completion hides it only if it comes strictly less
    // than three hours later, so 3 * hour - 0.5 hides it and exactly 3 * hour does not.
    const std::vector<std::pair<std::optional<double>, bool>> cases{
        {2 * hour + 59 * 60, false}, // 12:59 hides the 10:00 attempt
        {3 * hour - 0.5, false},
        {3 * hour, true}, // 13:00:00 does not
        {4 * hour, true},
        {std::nullopt, true}, // no completion at all
        {-hour, true},        // only an earlier completion
    };
    for (const auto& [completion, failed] : cases) {
        std::vector<Date> completed;
        if (completion)
            completed.push_back(at(*completion));
        HistoryRecord history;
        recordObservation(settingsWith({destination("D1", completed, {ten})}), history, {},
                          at(5 * hour));
        // Streams the completion offset, or -1 when there is none, to name the failing case.
        EXPECT_EQ(failedEvents(history).size(), failed ? 1u : 0u)
            << (completion ? *completion : -1);
    }
}

TEST(RecordObservation, AttemptThatCompletedIsNoFailure) {
    HistoryRecord history;
    // The completion date equals the attempt date, so the attempt finished and yields only a
    // completed event.
    recordObservation(settingsWith({destination("D1", {ten}, {ten})}), history, {}, at(hour));
    ASSERT_EQ(history.events.size(), 1u);
    EXPECT_EQ(history.events[0].kind, Kind::completed);
}

TEST(RecordObservation, FailedEventNamesTheLastListedReasonWithinAnHour) {
    struct Case {
        std::string name;
        std::vector<FailureReason> reasons;
        std::string text;
        std::optional<std::string> key;
    };
    // The attempt is at 10:00. A reason counts only if its date lies strictly less than an hour
    // away, and among those the last one in list order wins; undated reasons never count, and with
    // no match the text is "Attempt didn't finish" and the key is empty.
    const std::vector<Case> cases{
        {"none", {}, "Attempt didn't finish", std::nullopt},
        {"last in list wins",
         {reasonAt("a", at(-30 * 60)), reasonAt("b", at(40 * 60))},
         "title b",
         "b"},
        {"list order, not date order",
         {reasonAt("b", at(40 * 60)), reasonAt("a", at(-30 * 60))},
         "title a",
         "a"},
        {"exactly an hour away does not count",
         {reasonAt("a", at(-30 * 60)), reasonAt("late", at(hour)), reasonAt("early", at(-hour))},
         "title a",
         "a"},
        {"undated never matches",
         {reasonAt("a", at(-60)), reasonAt("u", std::nullopt)},
         "title a",
         "a"},
        {"only far reasons",
         {reasonAt("far", at(-5 * hour))},
         "Attempt didn't finish",
         std::nullopt},
    };
    for (const Case& c : cases) {
        HistoryRecord history;
        // No completions, so every case yields exactly one failed event; only its text and reason
        // key vary.
        recordObservation(settingsWith({destination("D1", {}, {ten})}), history, c.reasons,
                          at(hour));
        const auto failed = failedEvents(history);
        ASSERT_EQ(failed.size(), 1u) << c.name;
        EXPECT_EQ(failed[0].text, c.text) << c.name;
        EXPECT_EQ(failed[0].reasonKey, c.key) << c.name;
    }
}

TEST(RecordObservation, ManyReasonsPickTheSameAsALinearSearch) {
    std::vector<FailureReason> reasons;
    for (int i = 0; i < 200; ++i)
        reasons.push_back(reasonAt(std::to_string(i), at(((i * 7919) % 400 - 200) * 60.0)));
    std::vector<Date> attempts;
    for (int i = -200; i <= 200; i += 3)
        attempts.push_back(at(i * 60.0 + 0.5));
    HistoryRecord history;
    // No completions at all, so every attempt becomes a failure and each one picks its own reason.
    recordObservation(settingsWith({destination("D1", {}, attempts)}), history, reasons,
                      at(10 * hour));
    const auto failed = failedEvents(history);
    ASSERT_EQ(failed.size(), attempts.size());
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        std::optional<std::string> expected;
        // The reference search walks the whole list and keeps the last match, which is the rule
        // the test compares against.
        for (const FailureReason& r : reasons)
            if (std::fabs(secondsBetween(*r.date, attempts[i])) < 3600)
                expected = r.key;
        EXPECT_EQ(failed[i].reasonKey, expected) << i;
    }
}

TEST(RecordObservation, DisplayNamesAndObservations) {
    HistoryRecord history;
    // An observation for a destination missing from the settings must be left as it is.
    history.observations["gone"] = PreviousObservation{ten, 3, ten, 40};
    // D2 was last checked an hour before this check, and its fourth field holds 12.
    history.observations["D2"] = PreviousObservation{std::nullopt, 0, at(-hour), 12};
    recordObservation(
        settingsWith({
            destination("D1", {}, {at(-2 * hour)}, std::nullopt, BackupDestination::Kind::network),
            destination("D2", {at(-86400 * 3)}, {}, "USB"),
        }),
        history, {}, ten);
    // The network destination has no name, so its event uses a generic display name built from its
    // kind.
    ASSERT_EQ(history.events.size(), 1u); // D2's completion predates its previous check
    EXPECT_EQ(history.events[0].destinationName, "backup disk (network)");
    EXPECT_EQ(history.observations.at("D1"), (PreviousObservation{std::nullopt, 0, ten, 0}));
    // The longest history seen so far is kept.
    EXPECT_EQ(history.observations.at("D2"), (PreviousObservation{at(-86400 * 3), 1, ten, 12}));
    EXPECT_EQ(history.observations.at("gone"), (PreviousObservation{ten, 3, ten, 40}));
}

TEST(RecordObservation, EventsSortedStablyAndCappedToTheNewest) {
    HistoryRecord history;
    // Two events share each date, one from each destination: ties keep insertion order.
    std::vector<Date> completed;
    for (int i = 0; i < 1003; ++i)
        completed.push_back(at(i * 60.0));
    // 1003 dates for each of two destinations make 2006 events, checked long after all of them.
    recordObservation(
        settingsWith({destination("A", completed, {}), destination("B", completed, {})}), history,
        {}, at(1e6));
    ASSERT_EQ(history.events.size(), historyCap);
    // 2006 events: the oldest six (three dates) are gone.
    EXPECT_EQ(history.events.front().date, at(3 * 60.0));
    // Events come in pairs sharing a date: A, added first, always sits before B.
    for (std::size_t i = 0; i < history.events.size(); i += 2) {
        EXPECT_EQ(history.events[i].destinationID, "A");
        EXPECT_EQ(history.events[i + 1].destinationID, "B");
        EXPECT_EQ(history.events[i].date, history.events[i + 1].date);
    }
}

TEST(RecordObservation, EarlierEventsComeFirstAmongEqualDatesAndTheOldestGo) {
    HistoryRecord history;
    // 1999 stored notes one minute apart, with texts "0" to "1998".
    for (int i = 0; i < 1999; ++i)
        history.events.push_back({at(i * 60.0), Kind::note, "Arq", {}, {}, std::to_string(i), {}});
    // Two new completions: one sharing the newest stored date, one later.
    recordObservation(settingsWith({destination("D1", {at(1998 * 60.0), at(1e6)}, {})}), history,
                      {}, at(2e6));
    ASSERT_EQ(history.events.size(), historyCap);
    // Dropping note "0" shifts each index by one, so index 1997 holds note "1998" and the new
    // completion with the same date follows it.
    EXPECT_EQ(history.events.front().text, "1"); // the oldest stored event is gone
    EXPECT_EQ(history.events[1997].text, "1998");
    EXPECT_EQ(history.events[1998].kind, Kind::completed);
    EXPECT_EQ(history.events[1998].date, at(1998 * 60.0));
    EXPECT_EQ(history.events[1999].date, at(1e6));
}

// One check as the application runs it: the history comes from the file and goes back to it.
void checkThroughTheFile(JSONFileStore<HistoryRecord>& store, const TimeMachineSettings& settings,
                         const std::vector<FailureReason>& reasons,
                         const std::vector<ToolStatus>& tools, Date now) {
    // Loading before and saving after each check makes later checks see the whole-second dates
    // from the file; tool events are recorded after the observation, on the same record.
    HistoryRecord history = store.load();
    recordObservation(settings, history, reasons, now);
    recordToolEvents(tools, history);
    store.save(history);
}

HistoryEvent timeMachineEvent(Date date, Kind kind, std::string text,
                              std::optional<std::string> reasonKey = std::nullopt) {
    // Matches what destination() builds for D1, so expected events compare equal field by field.
    return {date, kind, "Time Machine", "D1", "Backup", std::move(text), std::move(reasonKey)};
}

TEST(RecordObservation, ReloadedHistoryAddsNoEventTwice) {
    // Fractions of a second as the tools write them: Backblaze's milliseconds, Vorta's
    // microseconds. The file keeps whole seconds.
    for (double fraction : {0.25, 0.5, 0.999999, 0.000001}) {
        const Date completed = at(fraction);
        const ToolStatus tool(ToolStatus::Tool::backblaze, std::nullopt, std::nullopt, completed,
                              at(fraction + 30), true, false, "Disk full", std::nullopt, false,
                              at(hour));
        TempFolder folder;
        JSONFileStore<HistoryRecord> store(std::string(historyFileName), folder.path());
        // The first check falls in the same second as the completion.
        for (int check = 0; check < 5; ++check)
            checkThroughTheFile(store, settingsWith({destination("D1", {completed}, {})}), {},
                                {tool}, check == 0 ? completed : at(check * 600.0));
        const HistoryRecord history = store.load();
        // One Time Machine completion, then a completed and a failed event from the tool, with
        // none of them repeated over the five checks.
        ASSERT_EQ(history.events.size(), 3u) << fraction;
        EXPECT_EQ(history.events[0].source, "Time Machine") << fraction;
        EXPECT_EQ(history.events[1].source, "Backblaze") << fraction;
        EXPECT_EQ(history.events[1].kind, Kind::completed) << fraction;
        EXPECT_EQ(history.events[2].kind, Kind::failed) << fraction;
    }
}

TEST(RecordObservation, BackupRunningAtACheckIsNoFailureOnceItCompletes) {
    // The attempt starts at 10:00:00.6; checks come every ten minutes through the file.
    const Date attempt = at(0.6);
    TempFolder folder;
    JSONFileStore<HistoryRecord> store(std::string(historyFileName), folder.path());
    // At ten minutes there is no completion yet, so the attempt counts as failed.
    checkThroughTheFile(store, settingsWith({destination("D1", {}, {attempt})}), {}, {}, at(600));
    ASSERT_EQ(failedEvents(store.load()).size(), 1u); // nothing shows yet that it still runs
    // After reload the stored failure is dated 10:00:00 while the attempt is at 10:00:00.6; they
    // must still match.
    checkThroughTheFile(store, settingsWith({destination("D1", {}, {attempt})}), {}, {}, at(1200));
    ASSERT_EQ(failedEvents(store.load()).size(), 1u); // and it is not recorded twice

    const Date completed = at(2400.3);
    // The completion comes 40 minutes after the attempt, within three hours, so the stored failure
    // is removed, not only skipped.
    checkThroughTheFile(store, settingsWith({destination("D1", {completed}, {attempt})}), {}, {},
                        at(3000));
    // The completion date appears as 2400 because the file drops the 0.3 seconds.
    EXPECT_EQ(store.load().events, std::vector<HistoryEvent>{timeMachineEvent(
                                       at(2400), Kind::completed, "Backup completed")});
    // Later checks do not bring the attempt back.
    checkThroughTheFile(store, settingsWith({destination("D1", {completed}, {attempt})}), {}, {},
                        at(3600));
    EXPECT_TRUE(failedEvents(store.load()).empty());
}

TEST(RecordObservation, GenuineFailureStaysWithItsReason) {
    const Date attempt = at(0.6);
    const FailureReason timeout{"nas-timeout", "Your NAS didn't respond in time.", std::nullopt,
                                "line", at(300)};
    const FailureReason other{"other", "Something else.", std::nullopt, "line", at(400)};
    // Both reason dates lie within an hour of the attempt, so either could be attached.
    struct Case {
        std::string name;
        std::vector<FailureReason> duringBackup; // what the log shows at the first check
        std::vector<FailureReason> afterwards;   // at the second check (the log has moved on)
    };
    const std::vector<Case> cases{
        {"reason seen at the first check", {timeout}, {}},
        {"reason seen only at the second check", {}, {timeout}},
        {"a later reason does not replace the first", {timeout}, {other}},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        JSONFileStore<HistoryRecord> store(std::string(historyFileName), folder.path());
        checkThroughTheFile(store, settingsWith({destination("D1", {}, {attempt})}), c.duringBackup,
                            {}, at(600));
        // The next success comes three hours and a second later: too late to hide the attempt.
        const Date completed = at(3 * hour + 1);
        checkThroughTheFile(store, settingsWith({destination("D1", {completed}, {attempt})}),
                            c.afterwards, {}, at(4 * hour));
        // All three cases end with the timeout reason: one found at the second check is attached
        // then, and one already attached is not replaced by a later one.
        EXPECT_EQ(store.load().events,
                  (std::vector<HistoryEvent>{
                      timeMachineEvent(at(0), Kind::failed, timeout.title, timeout.key),
                      timeMachineEvent(completed, Kind::completed, "Backup completed")}))
            << c.name;
    }
}

TEST(RecordObservation, RepeatedAttemptIsOneFailure) {
    HistoryRecord history;
    // Two equal dates and a third 0.4 seconds later give a single failure.
    recordObservation(settingsWith({destination("D1", {}, {ten, ten, at(0.4)})}), history, {},
                      at(hour));
    EXPECT_EQ(failedEvents(history).size(), 1u);
}

TEST(RecordObservation, FullHistoryTakesNothingOlderThanItsOldestEvent) {
    // A full history whose two failed events a completion now hides: the room they leave is
    // not filled with events the cap has already dropped.
    HistoryRecord history;
    // 1998 notes and the two failures below fill the history, so its oldest event is at one
    // minute.
    for (int i = 1; i <= 1998; ++i)
        history.events.push_back({at(i * 60.0), Kind::note, "Arq", {}, {}, std::to_string(i), {}});
    history.events.push_back(timeMachineEvent(at(1998 * 60.0 + 10), Kind::failed, "x"));
    history.events.push_back(timeMachineEvent(at(1998 * 60.0 + 20), Kind::failed, "y"));
    // D1 was checked just after both failures, so only the completion at 1999 minutes is new for
    // it, and that completion hides both failures.
    history.observations["D1"] = PreviousObservation{std::nullopt, 0, at(1998 * 60.0 + 30), 0};
    const std::vector<Date> dropped{at(-hour), at(-0.5 * hour)};
    // D2 has no observation, so its completions would be backfilled, but both predate the oldest
    // stored event and are not taken.
    recordObservation(settingsWith({destination("D1", {at(1999 * 60.0)},
                                                {at(1998 * 60.0 + 10), at(1998 * 60.0 + 20)}),
                                    destination("D2", dropped, {})}),
                      history, {}, at(2000 * 60.0));
    // 2000 events, minus two hidden failures, plus one completion.
    ASSERT_EQ(history.events.size(), 1999u);
    EXPECT_EQ(history.events.front().text, "1");
    EXPECT_EQ(history.events.back(),
              timeMachineEvent(at(1999 * 60.0), Kind::completed, "Backup completed"));
    EXPECT_TRUE(failedEvents(history).empty());
}

TEST(RecordPhase, TracksThePhaseAndWhenItChanged) {
    HistoryRecord history;
    // Running with no named phase records "running" from this date.
    recordPhase(BackupRunState{true, std::nullopt, std::nullopt, std::nullopt}, history, ten);
    EXPECT_EQ(history.phase, "running");
    EXPECT_EQ(history.phaseSince, ten);
    // A change only in the third field keeps the phase and its start date.
    recordPhase(BackupRunState{true, std::nullopt, 50.0, std::nullopt}, history, at(600));
    EXPECT_EQ(history.phaseSince, ten);
    // A named phase replaces "running" and restarts the clock.
    recordPhase(BackupRunState{true, "Copying", std::nullopt, "D1"}, history, at(900));
    EXPECT_EQ(history.phase, "Copying");
    EXPECT_EQ(history.phaseSince, at(900));
    // When the first field is false, phase and start are cleared even though a phase name is
    // given.
    recordPhase(BackupRunState{false, "Copying", std::nullopt, std::nullopt}, history, at(1200));
    EXPECT_EQ(history.phase, std::nullopt);
    EXPECT_EQ(history.phaseSince, std::nullopt);
    // With no run state at all, the record is back to its default value.
    recordPhase(std::nullopt, history, at(1500));
    EXPECT_EQ(history, HistoryRecord{});

    // A stray `phaseSince` without a phase (a hand-edited file) goes too.
    history.phaseSince = ten;
    recordPhase(std::nullopt, history, at(1800));
    EXPECT_EQ(history, HistoryRecord{});
    history.phaseSince = ten;
    recordPhase(BackupRunState{false, std::nullopt, std::nullopt, std::nullopt}, history, at(1800));
    EXPECT_EQ(history, HistoryRecord{});
}

TEST(HistoryEvent, IdentityUsesShortestSecondsWithADecimalPoint) {
    // An id joins kind, source, destination id and seconds with hyphens. Seconds use the shortest
    // form that keeps a decimal point: 1700000000 gives "1700000000.0" and 0 gives "0.0". A
    // missing destination leaves an empty field, which is why "--" appears.
    const std::vector<std::pair<HistoryEvent, std::string>> cases{
        {{dateFromUnix(1700000000), Kind::completed, "Time Machine", "D1", "Backup", "t", {}},
         "completed-Time Machine-D1-1700000000.0"},
        {{dateFromUnix(1700000000.25), Kind::failed, "Time Machine", "D1", {}, "t", {}},
         "failed-Time Machine-D1-1700000000.25"},
        {{dateFromUnix(1700000000.1), Kind::note, "Arq", {}, {}, "t", {}},
         "note-Arq--1700000000.1"},
        {{dateFromUnix(0), Kind::shrank, "Time Machine", "D1", {}, "t", {}},
         "shrank-Time Machine-D1-0.0"},
        {{dateFromUnix(-1.5), Kind::note, "x", {}, {}, "t", {}},
         "note-x--"
         "-1.5"},
    };
    for (const auto& [event, id] : cases)
        EXPECT_EQ(event.id(), id);
}

// Any exception thrown while decoding becomes nullopt, so tests can check that bad input is
// rejected without catching errors themselves.
std::optional<HistoryRecord> decodeHistory(const nlohmann::json& j) {
    try {
        HistoryRecord record;
        jsoncoding::decodeValue(j, record);
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TEST(HistoryRecordJSON, FullFileReadsAndRoundTrips) {
    // The fixture is expected to carry every optional part, so one file exercises decoding of all
    // of them.
    const auto j = nlohmann::json::parse(fixtureText("history/full.json"));
    const auto record = decodeHistory(j);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->events.size(), 4u);
    EXPECT_EQ(record->events[1].reasonKey, "timeout");
    EXPECT_EQ(record->events[2].kind, Kind::shrank);
    EXPECT_EQ(record->events[3].kind, Kind::note);
    EXPECT_EQ(record->observations.at("D2"),
              (PreviousObservation{std::nullopt, 0, at(4 * hour), {}}));
    ASSERT_TRUE(record->restoreTest);
    EXPECT_EQ(record->restoreTest->phase, RestoreTestState::Phase::passed);
    EXPECT_EQ(record->restoreTest->note, std::nullopt);
    ASSERT_EQ(record->restoreTest->results.size(), 2u);
    EXPECT_EQ(record->restoreTest->results[1].destination, "Backup");
    ASSERT_TRUE(record->changes);
    EXPECT_EQ(record->changes->gaps.size(), 1u);
    EXPECT_EQ(record->changes->replacements[0].oldName, "Old");
    EXPECT_EQ(record->offMacSentAt, dateFromUnix(1740819601));
    // Encoding gives back exactly the parsed JSON, and decoding that encoding gives an equal
    // record.
    EXPECT_EQ(nlohmann::json(*record), j);
    EXPECT_EQ(decodeHistory(nlohmann::json(*record)), record);
}

TEST(HistoryRecordJSON, RequiredKeysOnlyAndMissingOrBadPartsAnywhere) {
    // A file with only the required keys decodes to the default record, and the default record
    // encodes to exactly that file.
    const auto minimal =
        decodeHistory(nlohmann::json::parse(fixtureText("history/required-only.json")));
    EXPECT_EQ(minimal, HistoryRecord{});
    EXPECT_EQ(nlohmann::json(HistoryRecord{}),
              nlohmann::json::parse(fixtureText("history/required-only.json")));

    const auto full = nlohmann::json::parse(fixtureText("history/full.json"));
    // Each pointer names one required key, at the top level or nested in events, observations,
    // changes or the restore test; removing any one must fail the whole decode.
    const std::vector<std::pair<std::string, nlohmann::json::json_pointer>> removals{
        {"events", "/events"_json_pointer},
        {"observations", "/observations"_json_pointer},
        {"alerted", "/alerted"_json_pointer},
        {"alertedTitles", "/alertedTitles"_json_pointer},
        {"newExclusions", "/newExclusions"_json_pointer},
        {"event text", "/events/0/text"_json_pointer},
        {"event source", "/events/0/source"_json_pointer},
        {"observation count", "/observations/D1/count"_json_pointer},
        {"change gaps", "/changes/gaps"_json_pointer},
        {"change destinations", "/changes/destinations"_json_pointer},
        {"replacement newID", "/changes/replacements/0/newID"_json_pointer},
        {"gap to", "/changes/gaps/0/to"_json_pointer},
        {"restore hash", "/restoreTest/originalHash"_json_pointer},
        {"restore results", "/restoreTest/results"_json_pointer},
        {"result passed", "/restoreTest/results/0/passed"_json_pointer},
    };
    for (const auto& [name, pointer] : removals) {
        auto j = full;
        // Erases the last pointer segment from its parent, so "/events/0/text" removes "text" from
        // the first event.
        j[pointer.parent_pointer()].erase(pointer.back());
        EXPECT_EQ(decodeHistory(j), std::nullopt) << name;
    }
    // Wrong case in an enum value, a date without a time, a fractional count, or a value of the
    // wrong JSON type must each fail.
    const std::vector<std::tuple<std::string, nlohmann::json::json_pointer, nlohmann::json>>
        changes{
            {"event kind", "/events/0/kind"_json_pointer, "Completed"},
            {"restore phase", "/restoreTest/phase"_json_pointer, "restoring"},
            {"event date", "/events/0/date"_json_pointer, "2025-03-01"},
            {"count fraction", "/observations/D1/count"_json_pointer, 12.5},
            {"alerted title type", "/alertedTitles/overdue:D1"_json_pointer, 3},
            {"exclusions type", "/exclusions"_json_pointer, "/Users"},
            {"changes type", "/changes"_json_pointer, nlohmann::json::array()},
        };
    for (const auto& [name, pointer, value] : changes) {
        auto j = full;
        // Assigning through a pointer replaces the value, or adds the key if the fixture lacks it.
        j[pointer] = value;
        EXPECT_EQ(decodeHistory(j), std::nullopt) << name;
    }
}

TEST(HistoryStore, EveryFieldSurvivesASaveAtOneSecondResolution) {
    HistoryRecord record;
    // Only this date, the observation's check time and logReadUpTo have fractions; every other
    // date is a whole second.
    record.events.push_back({at(0.9), Kind::failed, "Time Machine", "D1", "Backup",
                             "Your NAS didn't respond in time.", "nas-timeout"});
    record.observations["D1"] = {at(-86400), 3, at(0.4), 1};
    record.logReadUpTo = at(0.5);
    record.phase = "Copying";
    record.phaseSince = at(1);
    record.alerted["failing:D1"] = at(2);
    record.alertedTitles["failing:D1"] = "Backups to Backup are failing";
    record.lastDigest = at(3);
    record.exclusions = std::vector<std::string>{"/Users/ann/Downloads"};
    record.newExclusions["/Users/ann/Movies"] = at(4);
    record.restoreTest = RestoreTestState{RestoreTestState::Phase::readyToRestore,
                                          at(5),
                                          "/Users/ann/Quorvane Ombrel Restore Test",
                                          "Restore test.txt",
                                          std::string(64, 'a'),
                                          at(6),
                                          std::nullopt,
                                          "Not there yet",
                                          {{at(7), false, std::nullopt}}};
    record.changes = ChangeState{"24B83",
                                 "15.1",
                                 at(8),
                                 "15.0",
                                 at(9),
                                 {{at(10), at(11)}},
                                 {{"D1", "Backup"}},
                                 {{at(12), "Old", "Backup", "D1"}}};
    record.lastWeekly = at(13);
    record.offMacSentAt = at(14);
    record.offMacNote = "Sent";
    record.heartbeatSentAt = at(15);
    record.heartbeatNote = "hc-ping.com: Sent";

    TempFolder folder;
    JSONFileStore<HistoryRecord> store(std::string(historyFileName), folder.path());
    store.save(record);
    const HistoryRecord read = store.load();
    // Fractions are cut toward the earlier second: 0.9, 0.4 and 0.5 all load as 10:00:00.
    EXPECT_NE(read, record); // fractions of a second are dropped
    EXPECT_EQ(read.events[0].date, ten);
    EXPECT_EQ(read.observations.at("D1").checkedAt, ten);
    // The expected record is the original with those three dates truncated, so every other field
    // must survive unchanged.
    HistoryRecord truncated = record;
    truncated.events[0].date = ten;
    truncated.observations["D1"].checkedAt = ten;
    truncated.logReadUpTo = ten;
    EXPECT_EQ(read, truncated);
}

TEST(HistoryStore, EventKeysAreWrittenInTheirDocumentedOrder) {
    HistoryRecord record;
    record.events.push_back(
        timeMachineEvent(ten, Kind::failed, "Your NAS didn't respond in time.", "nas-timeout"));
    TempFolder folder;
    JSONFileStore<HistoryRecord> store(std::string(historyFileName), folder.path());
    store.save(record);
    const std::string text = folder.read(std::string(historyFileName));
    std::size_t position = 0;
    // Each key is searched for from where the previous one was found, so a key written out of
    // order is not found and the assertion fails.
    for (const char* key : {"\"date\"", "\"kind\"", "\"source\"", "\"destinationID\"",
                            "\"destinationName\"", "\"text\"", "\"reasonKey\""}) {
        const std::size_t found = text.find(key, position);
        ASSERT_NE(found, std::string::npos) << key << " in order in\n" << text;
        position = found;
    }
    // The base date has no fraction, so the loaded record equals the saved one exactly.
    EXPECT_EQ(store.load(), record);
}

} // namespace
} // namespace quorvane
