/*
 * Folds each Time Machine check into the stored history of backup events and encodes that history
 * as JSON. recordObservation first settles the failed events already recorded: it drops those that
 * a completion now hides and names a reason where the log has one. observeDestination then queues
 * each destination's new completions and unhidden failed attempts and replaces its stored
 * observation. Existing and new events travel together as PendingEvent entries, are cut to the
 * newest historyCap and are built into HistoryEvents in date order. ReasonFinder matches attempts
 * to log reasons, DestinationDates answers hiding questions from sorted dates, and recordPhase
 * keeps the running phase.
 */
#include "history/History.h"

#include "health/Days.h"
#include "history/JSONCoding.h"
#include "timemachine/DestinationInfo.h"
#include "timemachine/Reasons.h"
#include "timemachine/StatusText.h"
#include "timemachine/TimeMachineSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace quorvane {

using jsoncoding::readKey;
using jsoncoding::requireObject;
using jsoncoding::writeKey;

namespace {

// The source given to every event this file creates; only events with this source are settled and
// deduplicated against the destinations.
const std::string timeMachineSource = "Time Machine";

// Seconds since 1970 as the shortest decimal that reads back as the same double, always with a
// decimal point ("1700000000.0", "1700000000.25").
std::string secondsText(double seconds) {
    // Fixed notation without a precision gives the shortest digits that read back exactly; 512
    // bytes hold even the largest finite double written out in full.
    char buffer[512];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    // Only when the conversion fails does std::to_string's six-decimal form take over.
    if (error != std::errc())
        return std::to_string(seconds);
    std::string text(buffer, end);
    // Infinity and NaN come out without a decimal point and get no ".0" added; for example
    // 1700000000 becomes "1700000000.0".
    if (std::isfinite(seconds) && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

// The latest-listed reason dated within an hour of an attempt. Reasons are sorted by date
// once; a sparse table answers "highest list position in this date range" in constant time,
// so many attempts against many reasons stay near-linear.
class ReasonFinder {
public:
    // dated_ pairs each dated reason's seconds with its list index, so undated reasons can never
    // be found. The stable sort keeps list order among reasons of the same second.
    explicit ReasonFinder(const std::vector<FailureReason>& reasons) {
        for (std::size_t i = 0; i < reasons.size(); ++i)
            if (reasons[i].date)
                dated_.push_back({unixSeconds(*reasons[i].date), i});
        std::stable_sort(dated_.begin(), dated_.end(),
                         [](const Dated& a, const Dated& b) { return a.seconds < b.seconds; });
        if (dated_.empty())
            return;
        // table_[k][i] is the highest list index among dated_[i] to dated_[i + 2^k - 1], and each
        // level takes the larger of two neighbouring windows from the level below. For example
        // five dated reasons give levels of 5, 4 and 2 entries.
        table_.emplace_back();
        for (const Dated& d : dated_)
            table_[0].push_back(d.index);
        for (std::size_t width = 1; width * 2 <= dated_.size(); width *= 2) {
            const std::vector<std::size_t>& below = table_.back();
            std::vector<std::size_t> level(dated_.size() - width * 2 + 1);
            for (std::size_t i = 0; i < level.size(); ++i)
                level[i] = std::max(below[i], below[i + width]);
            table_.push_back(std::move(level));
        }
    }

    // The index in the original list, or absent.
    std::optional<std::size_t> near(double attempt) const {
        // Finds the first reason that is within the hour or after the attempt. The predicate holds
        // only for reasons more than an hour before, which come first in sorted order. A NaN
        // attempt satisfies neither predicate, so nothing is found.
        auto begin = std::partition_point(dated_.begin(), dated_.end(), [&](const Dated& d) {
            return !(std::fabs(d.seconds - attempt) < 3600.0) && d.seconds < attempt;
        });
        // The run of reasons strictly under 3600 seconds from the attempt ends at the first one an
        // hour or more after it.
        auto end = std::partition_point(begin, dated_.end(), [&](const Dated& d) {
            return std::fabs(d.seconds - attempt) < 3600.0;
        });
        if (begin == end)
            return std::nullopt;
        const auto from = static_cast<std::size_t>(begin - dated_.begin());
        const auto count = static_cast<std::size_t>(end - begin);
        // levelIndex is the largest k with 2^k not above count, so two windows of that width, one
        // from each end, cover the range. For example from 2 and count 5 read level 2 at positions
        // 2 and 3, covering 2 to 5 and 3 to 6.
        std::size_t levelIndex = 0;
        while ((std::size_t{2} << levelIndex) <= count)
            ++levelIndex;
        const std::vector<std::size_t>& level = table_[levelIndex];
        return std::max(level[from], level[from + count - (std::size_t{1} << levelIndex)]);
    }

private:
    struct Dated {
        double seconds;
        std::size_t index;
    };
    std::vector<Dated> dated_;
    std::vector<std::vector<std::size_t>> table_;
};

// An event not yet built. A first check can list thousands of completions per destination of
// which only the newest historyCap events survive, so events are chosen before they are built.
struct PendingEvent {
    double order;         // the date for sorting; a date that is not a number sorts first
    std::size_t seq;      // insertion order, which breaks ties between equal dates
    std::size_t existing; // index into the history's events, or npos for a new event
    std::size_t destination;
    Date date;
    HistoryEvent::Kind kind;
    std::size_t reason; // index into the reasons, or npos
};

// Marks "no index" in PendingEvent's existing and reason fields.
constexpr std::size_t npos = static_cast<std::size_t>(-1);

// A completion this soon after a failed attempt shows the attempt was still running.
constexpr double hidingWindow = 10800.0;

// A NaN date becomes minus infinity, so comparisons order it consistently before every real date.
double sortOrder(Date date) {
    const double seconds = unixSeconds(date);
    return std::isnan(seconds) ? -std::numeric_limits<double>::infinity() : seconds;
}

// For example 1700000000.75 gives 1700000000, while minus infinity (and so a NaN date) stays minus
// infinity.
double wholeSeconds(Date date) {
    return std::floor(sortOrder(date));
}

// Events with the same date keep their order of entry by seq.
bool earlier(const PendingEvent& a, const PendingEvent& b) {
    return a.order != b.order ? a.order < b.order : a.seq < b.seq;
}

bool byOrder(Date a, Date b) {
    return sortOrder(a) < sortOrder(b);
}

// One destination's dates, sorted once for the searches below.
struct DestinationDates {
    std::vector<Date> completions;
    std::vector<Date> attempts;

    // The lists are copied so that both can be sorted without changing the destination.
    explicit DestinationDates(const BackupDestination& destination)
        : completions(destination.completed), attempts(destination.attempts) {
        std::sort(completions.begin(), completions.end(), byOrder);
        std::sort(attempts.begin(), attempts.end(), byOrder);
    }

    // Completed at the attempt's own date, or a success within three hours after it.
    bool hides(Date attempt) const {
        // A completion with the same sort order as the attempt hides it outright.
        if (std::binary_search(completions.begin(), completions.end(), attempt, byOrder))
            return true;
        // Otherwise the first strictly later completion decides. For example an attempt at 10:00
        // is hidden by a completion at 12:30 but not by one at 13:00, which is a full three hours
        // later.
        auto next = std::upper_bound(completions.begin(), completions.end(), attempt, byOrder);
        return next != completions.end() && secondsBetween(attempt, *next) < hidingWindow;
    }

    // The listed attempt that a remembered event (dated to the whole second) stands for, so
    // that it is judged at its full precision; the event's own date when none is listed.
    Date attemptFor(Date remembered) const {
        // lower_bound works because wholeSeconds rises with sortOrder. For example a remembered
        // 1700000000.0 finds a listed attempt at 1700000000.4 and returns it, so hides compares
        // the exact time.
        const double second = wholeSeconds(remembered);
        auto found = std::lower_bound(attempts.begin(), attempts.end(), second,
                                      [](Date a, double s) { return wholeSeconds(a) < s; });
        return found != attempts.end() && wholeSeconds(*found) == second ? *found : remembered;
    }
};

// Time Machine events already in the history or added by this fold, by destination, kind
// and whole second: an attempt is never recorded as failed twice, nor a completion twice.
using EventKey = std::tuple<std::string_view, HistoryEvent::Kind, double>;

// Queues one destination's new events and replaces its stored observation. index is its position
// in settings.destinations, kept on each pending event so the event can be built later.
void observeDestination(const BackupDestination& destination, std::size_t index,
                        const DestinationDates& dates, HistoryRecord& history,
                        const ReasonFinder& finder, std::optional<double> oldestKept, Date now,
                        std::set<EventKey>& known, std::vector<PendingEvent>& pending) {
    std::optional<PreviousObservation> previous;
    if (auto found = history.observations.find(destination.id); found != history.observations.end())
        previous = found->second;
    // The previous check's date comes back from the file to the whole second; comparing both
    // sides at that precision keeps a completion in the same second from looking new.
    auto isNew = [&](Date date) {
        // For example, with the previous check at 100.9 seconds, a date of 100.5 shares its whole
        // second 100 and is not new. Without a previous observation every date counts.
        if (previous && !(wholeSeconds(date) > wholeSeconds(previous->checkedAt)))
            return false;
        // Once the cap has dropped events, dates older than the oldest kept event are not added
        // again; a date equal to it still is.
        return !oldestKept || sortOrder(date) >= *oldestKept;
    };
    auto add = [&](Date date, HistoryEvent::Kind kind, std::size_t reason) {
        // If the key is already present the event exists and nothing is queued. A new event's seq
        // is its position in pending and existing is npos.
        if (known.emplace(destination.id, kind, wholeSeconds(date)).second)
            pending.push_back({sortOrder(date), pending.size(), npos, index, date, kind, reason});
    };

    // Completions are queued before attempts, so a completion keeps a lower seq than a failure of
    // the same date.
    for (Date completed : destination.completed)
        if (isNew(completed))
            add(completed, HistoryEvent::Kind::completed, npos);

    // A failed attempt is added only if it is new and not hidden by a completion; its reason is
    // the latest listed one within the hour, if any.
    for (Date attempt : destination.attempts)
        if (isNew(attempt) && !dates.hides(attempt))
            add(attempt, HistoryEvent::Kind::failed,
                finder.near(unixSeconds(attempt)).value_or(npos));

    // The observation is rebuilt from this check rather than merged; only the retention maximum
    // carries over.
    PreviousObservation observation;
    observation.count = static_cast<std::int64_t>(destination.completed.size());
    observation.checkedAt = now;
    // Retention only grows: for example a previous 30 days with the first listed completion now 20
    // days old keeps 30.
    std::int64_t retention = previous ? previous->maxRetentionDays.value_or(0) : 0;
    if (!destination.completed.empty()) {
        // The first listed completion is taken as the oldest.
        observation.oldest = destination.completed.front();
        retention = std::max(retention, days(secondsBetween(destination.completed.front(), now)));
    }
    // Clamped so the stored value is never below zero.
    observation.maxRetentionDays = std::max<std::int64_t>(retention, 0);
    history.observations[destination.id] = observation;
}

// Settles the failed Time Machine events already recorded: one whose attempt a completion now
// hides was a backup still running at an earlier check and goes; one recorded before the log
// named a reason takes that reason. False when the event goes.
bool settleFailedEvent(HistoryEvent& event, const DestinationDates& dates,
                       const std::vector<FailureReason>& reasons, const ReasonFinder& finder) {
    // The event's whole-second date is mapped to the listed attempt it came from, so hides judges
    // the exact time.
    const Date attempt = dates.attemptFor(event.date);
    if (dates.hides(attempt))
        return false;
    // A reason already recorded is kept; only an event without one takes the latest listed reason
    // within the hour.
    if (!event.reasonKey)
        if (auto reason = finder.near(unixSeconds(attempt))) {
            event.text = reasons[*reason].title;
            event.reasonKey = reasons[*reason].key;
        }
    return true;
}

} // namespace

// These are the texts stored in the history file; the return after the switch covers values
// outside the enumerators.
std::string_view toText(HistoryEvent::Kind kind) {
    switch (kind) {
    case HistoryEvent::Kind::completed:
        return "completed";
    case HistoryEvent::Kind::failed:
        return "failed";
    case HistoryEvent::Kind::shrank:
        return "shrank";
    case HistoryEvent::Kind::note:
        return "note";
    }
    return "note";
}

// Inverts toText by trying each of the four kinds; any other text gives absent.
std::optional<HistoryEvent::Kind> historyEventKindFromText(std::string_view text) {
    for (auto kind : {HistoryEvent::Kind::completed, HistoryEvent::Kind::failed,
                      HistoryEvent::Kind::shrank, HistoryEvent::Kind::note})
        if (toText(kind) == text)
            return kind;
    return std::nullopt;
}

// Joins kind, source, destination identifier (empty when absent) and date with dashes. The date
// uses secondsText, so a fractional date ends for example in "-1700000000.25".
std::string HistoryEvent::id() const {
    std::string result(toText(kind));
    result += '-';
    result += source;
    result += '-';
    result += destinationID.value_or("");
    result += '-';
    result += secondsText(unixSeconds(date));
    return result;
}

// Drops the fraction of a second; a NaN date stays NaN.
Date wholeSecond(Date date) {
    return dateFromUnix(std::floor(unixSeconds(date)));
}

// Gives the identity an event has once its date is cut to the whole second, so an event in memory
// and its copy read back from the file give the same text.
std::string storedIdentity(const HistoryEvent& event) {
    HistoryEvent stored = event;
    stored.date = wholeSecond(event.date);
    return stored.id();
}

// Merges one check into history. Existing events are settled and kept, new ones are added, and the
// result holds at most historyCap events in date order. reasons come from the log and pair with
// failed attempts, and now becomes each destination's check date.
void recordObservation(const TimeMachineSettings& settings, HistoryRecord& history,
                       const std::vector<FailureReason>& reasons, Date now) {
    const ReasonFinder finder(reasons);
    std::vector<DestinationDates> dates;
    dates.reserve(settings.destinations.size());
    // With duplicate identifiers, only the first destination settles existing events.
    std::map<std::string_view, std::size_t> byID; // the first destination of each identifier
    for (std::size_t d = 0; d < settings.destinations.size(); ++d) {
        dates.emplace_back(settings.destinations[d]);
        byID.emplace(settings.destinations[d].id, d);
    }

    // Once the cap has dropped events, nothing older than the oldest kept one comes back.
    std::optional<double> oldestKept;
    // Only a history at the cap can have dropped events; below it, any date may still be added.
    if (history.events.size() >= historyCap) {
        oldestKept = std::numeric_limits<double>::infinity();
        for (const HistoryEvent& event : history.events)
            oldestKept = std::min(*oldestKept, sortOrder(event.date));
    }

    std::set<EventKey> known;
    std::vector<PendingEvent> pending;
    pending.reserve(history.events.size());
    for (std::size_t i = 0; i < history.events.size(); ++i) {
        HistoryEvent& event = history.events[i];
        // Only Time Machine events with a destination take part in settling and deduplication;
        // other events pass straight into pending.
        if (event.source == timeMachineSource && event.destinationID) {
            auto destination = byID.find(*event.destinationID);
            // A failed event whose destination is still present is settled. One that
            // settleFailedEvent drops is neither known nor pending, so it leaves the history.
            if (destination != byID.end() && event.kind == HistoryEvent::Kind::failed &&
                !settleFailedEvent(event, dates[destination->second], reasons, finder))
                continue;
            known.emplace(*event.destinationID, event.kind, wholeSeconds(event.date));
        }
        // Existing events carry their index so they can be moved back unchanged; their seq is
        // their old position.
        pending.push_back({sortOrder(event.date), i, i, npos, event.date, event.kind, npos});
    }
    // Runs after every existing event is known, so a new event never duplicates a recorded one of
    // the same destination, kind and second.
    for (std::size_t d = 0; d < settings.destinations.size(); ++d)
        observeDestination(settings.destinations[d], d, dates[d], history, finder, oldestKept, now,
                           known, pending);

    // The newest historyCap events in date order, ties in insertion order (a stable sort).
    if (pending.size() > historyCap) {
        // nth_element places the historyCap latest events, by date then seq, from firstKept
        // onward, and everything before goes. For example, with 20 more pending events than
        // historyCap, the 20 earliest are dropped.
        const auto firstKept = pending.end() - static_cast<std::ptrdiff_t>(historyCap);
        std::nth_element(pending.begin(), firstKept, pending.end(), earlier);
        pending.erase(pending.begin(), firstKept);
    }
    // The survivors are then fully ordered, oldest first.
    std::sort(pending.begin(), pending.end(), earlier);

    // Each destination's label is computed once rather than once per new event.
    std::vector<std::string> names;
    names.reserve(settings.destinations.size());
    for (const BackupDestination& destination : settings.destinations)
        names.push_back(destinationLabel(destination));
    std::vector<HistoryEvent> events;
    events.reserve(pending.size());
    for (const PendingEvent& p : pending) {
        // Existing events are moved out of history.events, which is replaced wholesale at the end.
        if (p.existing != npos) {
            events.push_back(std::move(history.events[p.existing]));
            continue;
        }
        const BackupDestination& destination = settings.destinations[p.destination];
        // New events start with a completion's text; a failed one then gets its reason's title and
        // key, or a generic text.
        HistoryEvent event{p.date,
                           p.kind,
                           timeMachineSource,
                           destination.id,
                           names[p.destination],
                           "Backup completed",
                           std::nullopt};
        if (p.kind == HistoryEvent::Kind::failed) {
            if (p.reason != npos) {
                event.text = reasons[p.reason].title;
                event.reasonKey = reasons[p.reason].key;
            } else {
                event.text = "Attempt didn't finish";
            }
        }
        events.push_back(std::move(event));
    }
    history.events = std::move(events);
}

// Records the backup's current phase. phaseSince changes only when the phase text changes, so it
// shows when the current phase began. An absent phase while running counts as "running"; no run,
// or a run that isn't running, clears both.
void recordPhase(const std::optional<BackupRunState>& run, HistoryRecord& history, Date now) {
    if (run && run->running) {
        std::string phase = run->phase.value_or("running");
        if (history.phase == phase)
            return;
        history.phase = std::move(phase);
        history.phaseSince = now;
        return;
    }
    history.phase.reset();
    history.phaseSince.reset();
}

// JSON forms of the history file and of the records stored inside it.

void to_json(nlohmann::json& j, const Gap& value) {
    j = nlohmann::json::object();
    writeKey(j, "from", value.from);
    writeKey(j, "to", value.to);
}

void from_json(const nlohmann::json& j, Gap& value) {
    requireObject(j);
    readKey(j, "from", value.from);
    readKey(j, "to", value.to);
}

void to_json(nlohmann::json& j, const Replacement& value) {
    j = nlohmann::json::object();
    writeKey(j, "date", value.date);
    writeKey(j, "oldName", value.oldName);
    writeKey(j, "newName", value.newName);
    writeKey(j, "newID", value.newID);
}

void from_json(const nlohmann::json& j, Replacement& value) {
    requireObject(j);
    readKey(j, "date", value.date);
    readKey(j, "oldName", value.oldName);
    readKey(j, "newName", value.newName);
    readKey(j, "newID", value.newID);
}

void to_json(nlohmann::json& j, const ChangeState& value) {
    j = nlohmann::json::object();
    writeKey(j, "osBuild", value.osBuild);
    writeKey(j, "osVersion", value.osVersion);
    writeKey(j, "osChangedAt", value.osChangedAt);
    writeKey(j, "osChangedFrom", value.osChangedFrom);
    writeKey(j, "lastCheck", value.lastCheck);
    writeKey(j, "gaps", value.gaps);
    writeKey(j, "destinations", value.destinations);
    writeKey(j, "replacements", value.replacements);
}

// Reads into a fresh ChangeState and assigns at the end, so if any readKey throws, value is left
// as it was.
void from_json(const nlohmann::json& j, ChangeState& value) {
    requireObject(j);
    ChangeState read;
    readKey(j, "osBuild", read.osBuild);
    readKey(j, "osVersion", read.osVersion);
    readKey(j, "osChangedAt", read.osChangedAt);
    readKey(j, "osChangedFrom", read.osChangedFrom);
    readKey(j, "lastCheck", read.lastCheck);
    readKey(j, "gaps", read.gaps);
    readKey(j, "destinations", read.destinations);
    readKey(j, "replacements", read.replacements);
    value = std::move(read);
}

// These texts are stored in the restore-test state; restoreTestPhaseFromText searches the same
// four.
std::string_view toText(RestoreTestState::Phase phase) {
    switch (phase) {
    case RestoreTestState::Phase::waitingForBackup:
        return "waitingForBackup";
    case RestoreTestState::Phase::readyToRestore:
        return "readyToRestore";
    case RestoreTestState::Phase::passed:
        return "passed";
    case RestoreTestState::Phase::failed:
        return "failed";
    }
    return "failed";
}

std::optional<RestoreTestState::Phase> restoreTestPhaseFromText(std::string_view text) {
    using Phase = RestoreTestState::Phase;
    for (auto phase :
         {Phase::waitingForBackup, Phase::readyToRestore, Phase::passed, Phase::failed})
        if (toText(phase) == text)
            return phase;
    return std::nullopt;
}

void to_json(nlohmann::json& j, const RestoreTestResult& value) {
    j = nlohmann::json::object();
    writeKey(j, "date", value.date);
    writeKey(j, "passed", value.passed);
    writeKey(j, "destination", value.destination);
}

void from_json(const nlohmann::json& j, RestoreTestResult& value) {
    requireObject(j);
    RestoreTestResult read;
    readKey(j, "date", read.date);
    readKey(j, "passed", read.passed);
    readKey(j, "destination", read.destination);
    value = std::move(read);
}

void to_json(nlohmann::json& j, const RestoreTestState& value) {
    j = nlohmann::json::object();
    j["phase"] = std::string(toText(value.phase));
    writeKey(j, "started", value.started);
    writeKey(j, "folder", value.folder);
    writeKey(j, "fileName", value.fileName);
    writeKey(j, "originalHash", value.originalHash);
    writeKey(j, "changedAt", value.changedAt);
    writeKey(j, "finishedAt", value.finishedAt);
    writeKey(j, "note", value.note);
    writeKey(j, "results", value.results);
}

void from_json(const nlohmann::json& j, RestoreTestState& value) {
    requireObject(j);
    RestoreTestState read;
    std::string phase;
    readKey(j, "phase", phase);
    // An unknown phase text throws DecodeError instead of taking a default.
    auto known = restoreTestPhaseFromText(phase);
    if (!known)
        throw jsoncoding::DecodeError("unknown restore test phase");
    read.phase = *known;
    readKey(j, "started", read.started);
    readKey(j, "folder", read.folder);
    readKey(j, "fileName", read.fileName);
    readKey(j, "originalHash", read.originalHash);
    readKey(j, "changedAt", read.changedAt);
    readKey(j, "finishedAt", read.finishedAt);
    readKey(j, "note", read.note);
    readKey(j, "results", read.results);
    value = std::move(read);
}

namespace {

// One body serves both JSON types; with nlohmann::ordered_json the keys keep the order written
// here.
template <class Object> void encodeEvent(Object& j, const HistoryEvent& value) {
    j = Object::object();
    writeKey(j, "date", value.date);
    // The kind is written as its text, which from_json turns back through
    // historyEventKindFromText.
    j["kind"] = std::string(toText(value.kind));
    writeKey(j, "source", value.source);
    writeKey(j, "destinationID", value.destinationID);
    writeKey(j, "destinationName", value.destinationName);
    writeKey(j, "text", value.text);
    writeKey(j, "reasonKey", value.reasonKey);
}

} // namespace

void to_json(nlohmann::json& j, const HistoryEvent& value) {
    encodeEvent(j, value);
}

void to_json(nlohmann::ordered_json& j, const HistoryEvent& value) {
    encodeEvent(j, value);
}

void from_json(const nlohmann::json& j, HistoryEvent& value) {
    requireObject(j);
    HistoryEvent read;
    readKey(j, "date", read.date);
    std::string kind;
    readKey(j, "kind", kind);
    // An unknown kind text fails the whole event rather than becoming a note.
    auto known = historyEventKindFromText(kind);
    if (!known)
        throw jsoncoding::DecodeError("unknown event kind");
    read.kind = *known;
    readKey(j, "source", read.source);
    readKey(j, "destinationID", read.destinationID);
    readKey(j, "destinationName", read.destinationName);
    readKey(j, "text", read.text);
    readKey(j, "reasonKey", read.reasonKey);
    value = std::move(read);
}

namespace {

// For ordered_json, each event is converted on its own through the ordered_json to_json, so every
// event's keys keep their order. The plain type writes the list through writeKey.
template <class Object> void encodeRecord(Object& j, const HistoryRecord& value) {
    j = Object::object();
    if constexpr (std::is_same_v<Object, nlohmann::ordered_json>) {
        auto& events = j["events"] = Object::array();
        for (const HistoryEvent& event : value.events)
            events.push_back(Object(event));
    } else {
        writeKey(j, "events", value.events);
    }
    writeKey(j, "observations", value.observations);
    writeKey(j, "logReadUpTo", value.logReadUpTo);
    writeKey(j, "phase", value.phase);
    writeKey(j, "phaseSince", value.phaseSince);
    writeKey(j, "alerted", value.alerted);
    writeKey(j, "alertedTitles", value.alertedTitles);
    writeKey(j, "lastDigest", value.lastDigest);
    writeKey(j, "exclusions", value.exclusions);
    writeKey(j, "newExclusions", value.newExclusions);
    writeKey(j, "restoreTest", value.restoreTest);
    writeKey(j, "changes", value.changes);
    writeKey(j, "lastWeekly", value.lastWeekly);
    writeKey(j, "offMacSentAt", value.offMacSentAt);
    writeKey(j, "offMacNote", value.offMacNote);
    writeKey(j, "heartbeatSentAt", value.heartbeatSentAt);
    writeKey(j, "heartbeatNote", value.heartbeatNote);
}

} // namespace

void to_json(nlohmann::json& j, const HistoryRecord& value) {
    encodeRecord(j, value);
}

void to_json(nlohmann::ordered_json& j, const HistoryRecord& value) {
    encodeRecord(j, value);
}

// Every key is read into a fresh record, which replaces value only once all the reads have
// succeeded.
void from_json(const nlohmann::json& j, HistoryRecord& value) {
    requireObject(j);
    HistoryRecord read;
    readKey(j, "events", read.events);
    readKey(j, "observations", read.observations);
    readKey(j, "logReadUpTo", read.logReadUpTo);
    readKey(j, "phase", read.phase);
    readKey(j, "phaseSince", read.phaseSince);
    readKey(j, "alerted", read.alerted);
    readKey(j, "alertedTitles", read.alertedTitles);
    readKey(j, "lastDigest", read.lastDigest);
    readKey(j, "exclusions", read.exclusions);
    readKey(j, "newExclusions", read.newExclusions);
    readKey(j, "restoreTest", read.restoreTest);
    readKey(j, "changes", read.changes);
    readKey(j, "lastWeekly", read.lastWeekly);
    readKey(j, "offMacSentAt", read.offMacSentAt);
    readKey(j, "offMacNote", read.offMacNote);
    readKey(j, "heartbeatSentAt", read.heartbeatSentAt);
    readKey(j, "heartbeatNote", read.heartbeatNote);
    value = std::move(read);
}

} // namespace quorvane
