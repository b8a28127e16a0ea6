/*
 * Decides which notifications go out after a check and keeps the alert memory in the history. Each
 * public entry point comes as a pair that differs only in the calendar quietAt uses for quiet
 * hours, and forwards to plan, summaryIfDue or alerts. alerts copies an AlertState out of the
 * history, runs plan on it, stores the result back and only then adds the weekly summary and
 * stamps lastWeekly. Every Outgoing carries the off-machine text and the local notification built
 * from the same title and body.
 */
#include "alerting/NotificationPlan.h"

#include "health/Changes.h"

#include <set>
#include <string>
#include <string_view>

namespace quorvane {

namespace {

Outgoing message(std::string identifier, std::string title, std::string body,
                 std::string genericTitle, std::string genericBody, bool urgent,
                 NotificationSound sound = NotificationSound::standard) {
    // Braced initialisers run left to right, so title and body are copied into the OffMacMessage
    // before they are moved into the LocalNotification.
    return Outgoing{
        OffMacMessage{title, body, std::move(genericTitle), std::move(genericBody), urgent},
        LocalNotification{std::move(identifier), std::move(title), std::move(body), sound}};
}

// Singular only for one; a count of 3 ends in "3 problems".
std::string digestTitle(std::size_t count) {
    return count == 1 ? "Quorvane Ombrel: 1 problem"
                      : "Quorvane Ombrel: " + std::to_string(count) + " problems";
}

// Whether `text` ends a sentence: its last character, closing quotes and brackets set aside, is
// ".", "!", "?" or "…".
bool endsSentence(std::string_view text) {
    constexpr std::string_view closers[] = {"\"", "'", ")", "]", "\u201D", "\u2019"};
    // Passes repeat until one strips nothing, so stacked closers all go: `Done.")` loses ")" then
    // the quote and ends with "." (true). An empty text is false.
    for (bool stripped = true; stripped && !text.empty();) {
        stripped = false;
        for (const std::string_view closer : closers)
            if (text.ends_with(closer)) {
                text.remove_suffix(closer.size());
                stripped = true;
            }
    }
    return text.ends_with('.') || text.ends_with('!') || text.ends_with('?') ||
           text.ends_with("\u2026");
}

// Another application's message may end without a full stop: it gets one, so the sentence after it
// does not run on from it.
void appendSentence(std::string& body, const std::string& text) {
    // An empty body takes the text as it is; otherwise "Disk full" plus "Try again." gives "Disk
    // full. Try again.".
    if (!body.empty()) {
        if (!endsSentence(body))
            body += '.';
        body += ' ';
    }
    body += text;
}

// The delivery once the quiet hours are known.
DeliveryPlan plan(const std::vector<Issue>& issues,
                  const std::map<std::string, FailureReason>& reasons,
                  const WatchPreferences& prefs, const AlertState& state, Date now, bool quiet,
                  Machine::Kind kind) {
    // The result starts as a copy of the given state, so every early return carries the state as
    // far as it was updated.
    DeliveryPlan result{{}, state};
    // Pending alerts wait for the first check after the quiet hours, cleared ones included.
    if (quiet)
        return result;
    AlertState& next = result.state;
    const std::vector<Issue> due = dueIssues(issues, prefs, now);

    // Runs before the erasure below, which would drop these ids and their remembered titles.
    if (prefs.notifyWhenFixed)
        for (const std::string& id : resolvedAlerts(next.alerted, issues)) {
            const auto remembered = next.alertedTitles.find(id);
            const std::string title = remembered != next.alertedTitles.end()
                                          ? remembered->second
                                          : std::string(unrememberedProblemTitle);
            result.messages.push_back(
                message(std::string(fixedIdentifierPrefix) + id, std::string(fixedTitle),
                        "This is resolved: " + title + ".", std::string(fixedTitle),
                        offMacGenericBody(kind), false));
        }

    // Only ids absent from this check are forgotten; a snoozed or non-alertable issue that is
    // still present keeps its entry, while one that returns after vanishing is announced as new.
    std::set<std::string> current;
    for (const Issue& issue : issues)
        current.insert(issue.id());
    std::erase_if(next.alerted, [&](const auto& entry) { return !current.contains(entry.first); });
    std::erase_if(next.alertedTitles,
                  [&](const auto& entry) { return !current.contains(entry.first); });

    // Digest mode replaces the per-issue messages and leaves next.alerted untouched.
    if (prefs.dailyDigest) {
        if (due.empty())
            return result;
        // E.g. a digest 19 hours ago: 68400 seconds is under 72000, so nothing goes out;
        // lastDigest only moves when a digest is sent.
        if (next.lastDigest && secondsBetween(*next.lastDigest, now) < digestInterval)
            return result;
        std::string body;
        // The body lists at most digestMaxTitles titles while the title counts every due issue:
        // six due issues give four lines under "6 problems".
        for (std::size_t i = 0; i < due.size() && i < digestMaxTitles; ++i)
            body += (i ? "\n" : "") + due[i].title;
        const std::string title = digestTitle(due.size());
        result.messages.push_back(message(std::string(digestIdentifier), title, body, title,
                                          offMacGenericBody(kind), false));
        next.lastDigest = now;
        return result;
    }

    for (const Issue& issue : due) {
        const std::string id = issue.id();
        // An announced issue is repeated only when repeatHours is at least 1 and that many hours
        // have passed: with 6, one announced 5 hours ago (18000 < 21600 seconds) is skipped.
        if (const auto announced = next.alerted.find(id); announced != next.alerted.end()) {
            if (prefs.repeatHours < 1)
                continue;
            if (secondsBetween(announced->second, now) < prefs.repeatHours * 3600.0)
                continue;
        }
        result.messages.push_back(message(id, issue.title, alertBody(issue, reasons),
                                          genericAlertTitle(issue), offMacGenericBody(kind),
                                          issue.level == HealthLevel::red));
        // The time drives repeats; the title feeds the resolved notice once the issue is gone.
        next.alerted[id] = now;
        next.alertedTitles[id] = issue.title;
    }
    return result;
}

std::optional<WeeklySummary> summaryIfDue(const WatchPreferences& prefs,
                                          const HistoryRecord& history,
                                          const std::vector<Issue>& issues,
                                          const std::optional<TimeMachineSettings>& settings,
                                          Date now, bool quiet) {
    // An unset weeklySummaryOn counts as off. In quiet hours nothing is stamped, so the summary
    // comes with the first check afterwards.
    if (!prefs.weeklySummaryOn.value_or(false) || quiet)
        return std::nullopt;
    // Without a lastWeekly the summary is due at once.
    if (history.lastWeekly && !(secondsBetween(*history.lastWeekly, now) >= weeklySummaryInterval))
        return std::nullopt;
    std::optional<Date> lastCompleted;
    if (settings)
        if (const auto last = settings->lastCompleted())
            lastCompleted = last->date;
    return weeklySummary(history.events, issues, lastCompleted, history.restoreTest, now);
}

std::vector<Outgoing> alerts(const std::vector<Issue>& issues,
                             const std::map<std::string, FailureReason>& reasons,
                             const WatchPreferences& prefs,
                             const std::optional<TimeMachineSettings>& settings,
                             HistoryRecord& history, Date now, bool quiet, Machine::Kind kind) {
    if (!prefs.alertsOn)
        return {};
    // The state is stored back before summaryIfDue runs; that call reads the history's lastWeekly,
    // events and restoreTest, not the alert state.
    DeliveryPlan delivery = plan(issues, reasons, prefs, alertState(history), now, quiet, kind);
    storeAlertState(history, std::move(delivery.state));
    if (auto summary = summaryIfDue(prefs, history, issues, settings, now, quiet)) {
        delivery.messages.push_back(summaryMessage(summary->title, summary->body, kind));
        // Stamped only when a summary was added.
        history.lastWeekly = now;
    }
    return std::move(delivery.messages);
}

bool quietAt(const WatchPreferences& prefs, Date now, const icu::Calendar* calendar) {
    // A null calendar selects the inQuietHours overload that takes none.
    return calendar ? inQuietHours(now, prefs.quietFrom, prefs.quietTo, *calendar)
                    : inQuietHours(now, prefs.quietFrom, prefs.quietTo);
}

} // namespace

AlertState alertState(const HistoryRecord& history) {
    return AlertState{history.alerted, history.alertedTitles, history.lastDigest};
}

void storeAlertState(HistoryRecord& history, AlertState state) {
    history.alerted = std::move(state.alerted);
    history.alertedTitles = std::move(state.alertedTitles);
    history.lastDigest = state.lastDigest;
}

bool isAlertable(const Issue& issue) {
    // A red away issue is not alertable, any other red one is, and a failing issue is at any
    // level.
    return (issue.level == HealthLevel::red && issue.kind != IssueKind::away) ||
           issue.kind == IssueKind::failing;
}

std::vector<Issue> dueIssues(const std::vector<Issue>& issues, const WatchPreferences& prefs,
                             Date now) {
    std::vector<Issue> due;
    for (const Issue& issue : issues) {
        if (!isAlertable(issue))
            continue;
        if (const auto snooze = prefs.snoozedUntil.find(issue.id());
            snooze != prefs.snoozedUntil.end() && !(snooze->second < now))
            continue;
        due.push_back(issue);
    }
    return due;
}

std::string alertBody(const Issue& issue, const std::map<std::string, FailureReason>& reasons) {
    // A missing detail starts the body empty, so the first appended sentence gets no leading ". ":
    // detail "Last backup 3 days ago", reason "Disk not found" and check "Connect the disk." join
    // as "Last backup 3 days ago. Disk not found. Connect the disk.".
    std::string body = issue.detail.value_or("");
    if (issue.destinationID)
        if (const auto reason = reasons.find(*issue.destinationID); reason != reasons.end())
            appendSentence(body, reason->second.title);
    if (issue.check)
        appendSentence(body, *issue.check);
    return body;
}

DeliveryPlan planDelivery(const std::vector<Issue>& issues,
                          const std::map<std::string, FailureReason>& reasons,
                          const WatchPreferences& prefs, const AlertState& state, Date now,
                          const icu::Calendar& calendar, Machine::Kind kind) {
    return plan(issues, reasons, prefs, state, now, quietAt(prefs, now, &calendar), kind);
}

DeliveryPlan planDelivery(const std::vector<Issue>& issues,
                          const std::map<std::string, FailureReason>& reasons,
                          const WatchPreferences& prefs, const AlertState& state, Date now,
                          Machine::Kind kind) {
    return plan(issues, reasons, prefs, state, now, quietAt(prefs, now, nullptr), kind);
}

Outgoing summaryMessage(std::string_view title, std::string_view body, Machine::Kind kind) {
    // The generic body keeps the machine wording and adds the summary sentence in front of it.
    return message(std::string(weeklyIdentifier), std::string(title), std::string(body),
                   std::string(title), "Your weekly summary is ready. " + offMacGenericBody(kind),
                   false, NotificationSound::none);
}

std::optional<WeeklySummary> dueWeeklySummary(const WatchPreferences& prefs,
                                              const HistoryRecord& history,
                                              const std::vector<Issue>& issues,
                                              const std::optional<TimeMachineSettings>& settings,
                                              Date now, const icu::Calendar& calendar) {
    return summaryIfDue(prefs, history, issues, settings, now, quietAt(prefs, now, &calendar));
}

std::optional<WeeklySummary> dueWeeklySummary(const WatchPreferences& prefs,
                                              const HistoryRecord& history,
                                              const std::vector<Issue>& issues,
                                              const std::optional<TimeMachineSettings>& settings,
                                              Date now) {
    return summaryIfDue(prefs, history, issues, settings, now, quietAt(prefs, now, nullptr));
}

std::vector<Outgoing>
planAlerts(const std::vector<Issue>& issues, const std::map<std::string, FailureReason>& reasons,
           const WatchPreferences& prefs, const std::optional<TimeMachineSettings>& settings,
           HistoryRecord& history, Date now, const icu::Calendar& calendar, Machine::Kind kind) {
    return alerts(issues, reasons, prefs, settings, history, now, quietAt(prefs, now, &calendar),
                  kind);
}

std::vector<Outgoing> planAlerts(const std::vector<Issue>& issues,
                                 const std::map<std::string, FailureReason>& reasons,
                                 const WatchPreferences& prefs,
                                 const std::optional<TimeMachineSettings>& settings,
                                 HistoryRecord& history, Date now, Machine::Kind kind) {
    return alerts(issues, reasons, prefs, settings, history, now, quietAt(prefs, now, nullptr),
                  kind);
}

} // namespace quorvane
