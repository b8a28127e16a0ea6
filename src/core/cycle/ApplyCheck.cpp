/*
 * Folds one check's reading into the history and produces the issues to show. applyCheck records
 * the log's failure reasons, the run phase, settings and OS changes, exclusions, observations and
 * tool events into its own copy of the history. It then gathers issues from the reading, changes,
 * exclusions, health rules and other tools, orders them by destination and, on a Mac, softens
 * them. destinationReasons picks one failure reason for each failing destination: this check's log
 * first, then the previous check's reason, then the history's failed events, then the result code.
 * Issues raised under the previous preferences but not the current ones are erased from the
 * alerted records.
 */
#include "cycle/ApplyCheck.h"

#include "health/Changes.h"
#include "health/Exclusions.h"
#include "health/Health.h"
#include "history/Reassurance.h"
#include "othertools/ToolStatus.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

namespace quorvane {

namespace {

// Issues from exclusionIssues whose destinationID starts with this prefix carry the excluded path
// after it.
constexpr std::string_view exclusionPrefix = "excl:";
constexpr std::string_view notifyFailedKey = "notify-failed";
// The source of the history's events about Time Machine's own destinations.
constexpr std::string_view timeMachineEventSource = "Time Machine";
// Reasons that only a network share can give.
constexpr std::array<std::string_view, 3> networkOnlyKeys{"nas-timeout", "nas-name", "nas-login"};

// Whether a reason with this key can explain a destination of this kind: a failed notification
// explains nothing, and the NAS reasons only network destinations.
bool suits(BackupDestination::Kind kind, std::string_view key) {
    // For example, "nas-login" suits only a network destination, "notify-failed" suits none, and
    // any other key suits every kind.
    const bool networkOnly =
        std::find(networkOnlyKeys.begin(), networkOnlyKeys.end(), key) != networkOnlyKeys.end();
    return key != notifyFailedKey && (kind == BackupDestination::Kind::network || !networkOnly);
}

// The latest reason of the list that suits a destination of this kind.
std::optional<FailureReason> latestReasonFor(BackupDestination::Kind kind,
                                             const std::vector<FailureReason>& reasons) {
    // Walks from the end because the list is in log order, so the newest suitable reason wins.
    for (auto reason = reasons.rbegin(); reason != reasons.rend(); ++reason)
        if (suits(kind, reason->key))
            return *reason;
    return std::nullopt;
}

// The reason the newest failed event of the destination recorded, rebuilt from the history.
std::optional<FailureReason> recordedReason(const BackupDestination& destination,
                                            const std::vector<HistoryEvent>& events) {
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
        if (event->kind != HistoryEvent::Kind::failed || event->destinationID != destination.id ||
            !event->reasonKey || event->source != timeMachineEventSource ||
            !suits(destination.kind, *event->reasonKey))
            continue;
        // Rebuilt from the event's key, text and date; the check advice comes from the signature
        // with the same key and stays absent if none has it.
        FailureReason reason{*event->reasonKey, event->text, std::nullopt, "", event->date};
        for (const Signature& signature : signatures())
            if (signature.key == reason.key) {
                reason.check = signature.check;
                break;
            }
        return reason;
    }
    return std::nullopt;
}

void append(std::vector<Issue>& to, std::vector<Issue> more) {
    // Moves the elements of more onto the end of to.
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Newly excluded paths are remembered for a week and reported for as long as they stay excluded.
void trackExclusions(const TimeMachineSettings& settings, HistoryRecord& history, Date now,
                     std::vector<Issue>& extra) {
    const std::vector<std::string>& excluded = settings.excludedPaths;
    // exclusionIssues compares the current list with the one saved last check; each issue for a
    // newly excluded path stamps that path with now, overwriting any earlier stamp.
    for (const Issue& issue : exclusionIssues(excluded, history.exclusions))
        if (issue.destinationID && issue.destinationID->starts_with(exclusionPrefix))
            history.newExclusions[issue.destinationID->substr(exclusionPrefix.size())] = now;
    // Saved before pruning, so the next check compares against this list.
    history.exclusions = excluded;
    // Drops paths no longer excluded and those stamped newExclusionWindow or more seconds ago; a
    // path stamped 604,800 seconds ago is dropped.
    std::erase_if(history.newExclusions, [&](const auto& entry) {
        return std::find(excluded.begin(), excluded.end(), entry.first) == excluded.end() ||
               !(secondsBetween(entry.second, now) < newExclusionWindow);
    });
    std::vector<std::string> recent;
    for (const auto& [path, since] : history.newExclusions)
        recent.push_back(path); // the map keeps them sorted ascending
    // The remaining paths are compared with an empty previous list, so each is reported again as
    // new for its whole week.
    append(extra, exclusionIssues(recent, std::vector<std::string>{}));
}

} // namespace

Issue notificationsBlockedIssue() {
    return Issue{IssueKind::notificationsBlocked,
                 std::nullopt,
                 HealthLevel::amber,
                 std::string(notificationsBlockedTitle),
                 std::string(notificationsBlockedDetail),
                 std::string(notificationsBlockedCheck)};
}

std::vector<FailureReason> logReasons(const std::optional<LogReading>& log) {
    std::vector<FailureReason> reasons;
    // An absent log, or one that was not readable as lines, gives no reasons.
    if (!log || log->which != LogReading::Case::lines)
        return reasons;
    for (const LogEntry& entry : log->entries)
        if (auto reason = reasonForLine(entry.message, entry.date))
            reasons.push_back(std::move(*reason));
    return reasons;
}

std::map<std::string, FailureReason>
destinationReasons(const TimeMachineSettings& settings, const std::vector<FailureReason>& reasons,
                   const std::map<std::string, FailureReason>& before,
                   const std::vector<HistoryEvent>& events) {
    std::map<std::string, FailureReason> byDestination;
    for (const BackupDestination& destination : settings.destinations) {
        // A destination whose last completed backup has no attempts after it gets no reason; one
        // that has never completed still goes through the chain.
        if (destination.attemptsSinceLastCompleted() == 0 && destination.lastCompleted())
            continue;
        auto reason = latestReasonFor(destination.kind, reasons);
        // The previous reason is used only when this check's log gave none for the destination.
        if (const auto kept = before.find(destination.id); !reason && kept != before.end())
            reason = kept->second;
        if (!reason)
            reason = recordedReason(destination, events);
        if (!reason)
            reason = reasonForResultCode(destination.resultCode);
        if (reason)
            byDestination.emplace(destination.id, std::move(*reason));
    }
    return byDestination;
}

CheckOutcome applyCheck(const CheckReading& reading, const WatchPreferences& prefs,
                        HistoryRecord history, bool notificationsBlocked, Date now,
                        const CarriedOver& before) {
    CheckOutcome outcome;
    const std::optional<TimeMachineSettings>& settings = reading.reading.settings;
    // A Linux computer is watched through its backup tools alone: no Time Machine to report on.
    const bool mac = reading.kind == Machine::Kind::mac;

    std::vector<FailureReason> reasons;
    // logAllowed is set only when the log answered either way, and the read mark moves only when
    // lines were read.
    if (reading.log && reading.log->which == LogReading::Case::lines) {
        outcome.logAllowed = true;
        reasons = logReasons(reading.log);
        history.logReadUpTo = logReadUpToAfter(history.logReadUpTo, reading.readAt, now);
    } else if (reading.log && reading.log->which == LogReading::Case::notAllowed) {
        outcome.logAllowed = false;
    }

    recordPhase(reading.run, history, now);

    // Reading issues are raised only for Macs; other machines start with none.
    std::vector<Issue> extra = mac ? readingIssues(reading.reading) : std::vector<Issue>{};

    // Changes are tracked on a copy that starts empty on the first check and is written back.
    ChangeState changes = history.changes.value_or(ChangeState{});
    recordChanges(changes, settings, reading.os, now);
    append(extra, changeIssues(changes, settings, now, reading.kind));
    history.changes = std::move(changes);

    if (settings) {
        trackExclusions(*settings, history, now, extra);
        if (auto own = ownFoldersExcludedIssue(settings->excludedPaths)) {
            const std::vector<std::string> onPurpose =
                prefs.onPurpose.value_or(std::vector<std::string>{});
            if (std::find(onPurpose.begin(), onPurpose.end(), own->id()) == onPurpose.end())
                extra.push_back(std::move(*own));
        }
    }

    // A test started again while the check was reading is not the one the reading advanced.
    if (reading.restoreTest && history.restoreTest &&
        reading.restoreTest->started == history.restoreTest->started)
        history.restoreTest = reading.restoreTest;

    // Raised only while alerts are on.
    if (notificationsBlocked && prefs.alertsOn)
        extra.push_back(notificationsBlockedIssue());

    // The issues that the preferences decide on (everything that can be announced): the health
    // rules' and the other tools'. The health rules compare with what the previous check saw,
    // so they get the observations from before this check's are recorded.
    const auto previous = history.observations;
    // Takes the preferences as a parameter so the same rules can run under the previous
    // preferences as well as the current ones.
    const auto raised = [&](const WatchPreferences& with) {
        std::vector<Issue> found;
        if (settings)
            found = evaluateHealth(*settings, reading.run, history.phaseSince, previous,
                                   reading.unreachable, with, now);
        append(found, toolIssues(reading.tools, with, now));
        return found;
    };
    // Filled only when the previous preferences differ from the current ones.
    std::set<std::string> stillRaisedBefore;
    if (before.prefs && *before.prefs != prefs)
        for (const Issue& issue : raised(*before.prefs))
            stillRaisedBefore.insert(issue.id());

    std::vector<Issue> issues;
    // Without settings, no observation is recorded and reasons stay absent; issues get no
    // destination order, and tool events are recorded only for a machine that is not a Mac.
    if (!settings) {
        if (!mac)
            recordToolEvents(reading.tools, history);
        issues = std::move(extra);
        append(issues, raised(prefs));
        issues = orderIssues(std::move(issues), {});
    } else {
        // Recorded after previous was copied, so the health rules compare with the check before
        // this one.
        recordObservation(*settings, history, reasons, now);
        recordToolEvents(reading.tools, history);
        issues = raised(prefs);
        append(issues, std::move(extra));
        std::vector<std::string> order;
        for (const BackupDestination& destination : settings->destinations)
            order.push_back(destination.id);
        // Issues follow the order of the destinations in the settings.
        issues = orderIssues(std::move(issues), order);
        // before.reasons lets a destination keep its reason when this log gave none.
        outcome.reasons = destinationReasons(*settings, reasons, before.reasons, history.events);
    }

    if (mac)
        issues =
            softenTimeMachineNotSetUp(std::move(issues), reading.tools, prefs.overdueDays, now);

    // What remains are ids raised under the old preferences but not under the new ones; their
    // alerted entries are erased here without a resolved notice.
    for (const Issue& issue : issues)
        stillRaisedBefore.erase(issue.id());
    for (const std::string& id : stillRaisedBefore) {
        history.alerted.erase(id);
        history.alertedTitles.erase(id);
    }

    // The cloud-folder issue is appended after ordering, and only when a readable tool entry of
    // this kind with backups set up is present.
    const auto backblaze =
        std::find_if(reading.tools.begin(), reading.tools.end(), [](const auto& t) {
            return t.tool == ToolStatus::Tool::backblaze && !t.unreadable && !t.noBackupsSetUp;
        });
    if (backblaze != reading.tools.end())
        if (auto cloud = cloudFolderIssue(cloudStorageProviders(reading.cloudStorageNames), true))
            issues.push_back(std::move(*cloud));

    outcome.history = std::move(history);
    outcome.issues = std::move(issues);
    return outcome;
}

} // namespace quorvane
