/*
 * Turns ToolStatus values into the app's issues, its computer headline and its history events. The
 * constructor filters both dates through plausibleDate, and id and label give each status a stable
 * key and a display name. toolIssues picks each status's overdue threshold and lets appendIssues
 * grade it. computerHeadline picks the newest completed backup. recordToolEvents merges completed
 * and failed runs into the history, sorts it by date and trims it to historyCap.
 */
#include "othertools/ToolStatus.h"

#include "health/Days.h"
#include "timemachine/StatusText.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <utility>

namespace quorvane {

// Only lastSuccess and lastAttempt are checked against now. Fields not in this list, such as note,
// interval or noBackupsSetUp, are not set here and are assigned by callers afterwards.
ToolStatus::ToolStatus(Tool tool, std::optional<std::string> name,
                       std::optional<std::string> destination, std::optional<Date> lastSuccess,
                       std::optional<Date> lastAttempt, bool failed, bool warnings,
                       std::optional<std::string> reason,
                       std::optional<std::int64_t> remainingFiles, bool unreadable, Date now)
    : tool(tool), name(std::move(name)), destination(std::move(destination)),
      lastSuccess(plausibleDate(lastSuccess, now)), lastAttempt(plausibleDate(lastAttempt, now)),
      failed(failed), warnings(warnings), reason(std::move(reason)), remainingFiles(remainingFiles),
      unreadable(unreadable) {}

// The tool text, a slash, then the name or "-". For example, "Timeshift/System snapshots". Issue
// keys and history identities are built from it, so changing the format changes which stored
// events match.
std::string ToolStatus::id() const {
    std::string result(toText(tool));
    result += '/';
    result += name ? *name : "-";
    return result;
}

// For example, "Timeshift: System snapshots", or just the tool text when there is no name.
std::string ToolStatus::label() const {
    std::string result(toText(tool));
    if (name) {
        result += ": ";
        result += *name;
    }
    return result;
}

// These strings are also what toolFromText matches, so renaming one changes which text maps back
// to that tool.
std::string_view toText(ToolStatus::Tool tool) {
    switch (tool) {
    case ToolStatus::Tool::arq:
        return "Arq";
    case ToolStatus::Tool::ccc:
        return "Carbon Copy Cloner";
    case ToolStatus::Tool::backblaze:
        return "Backblaze";
    case ToolStatus::Tool::vorta:
        return "Vorta";
    case ToolStatus::Tool::superDuper:
        return "SuperDuper!";
    case ToolStatus::Tool::duplicati:
        return "Duplicati";
    case ToolStatus::Tool::chronoSync:
        return "ChronoSync";
    case ToolStatus::Tool::dejaDup:
        return "Déjà Dup";
    case ToolStatus::Tool::timeshift:
        return "Timeshift";
    case ToolStatus::Tool::backInTime:
        return "Back In Time";
    case ToolStatus::Tool::pikaBackup:
        return "Pika Backup";
    case ToolStatus::Tool::restic:
        return "restic";
    case ToolStatus::Tool::borg:
        return "borg";
    case ToolStatus::Tool::borgmatic:
        return "borgmatic";
    case ToolStatus::Tool::rsnapshot:
        return "rsnapshot";
    case ToolStatus::Tool::rclone:
        return "rclone";
    case ToolStatus::Tool::kopia:
        return "kopia";
    case ToolStatus::Tool::duplicity:
        return "duplicity";
    case ToolStatus::Tool::rdiffBackup:
        return "rdiff-backup";
    case ToolStatus::Tool::backupJob:
        return "Backup job";
    }
    return "";
}

std::optional<ToolStatus::Tool> toolFromText(std::string_view raw) {
    using Tool = ToolStatus::Tool;
    // This must list every Tool: one left out never comes back from toolFromText. The match is
    // exact and case-sensitive.
    static constexpr std::array all{
        Tool::arq,        Tool::ccc,        Tool::backblaze, Tool::vorta,       Tool::superDuper,
        Tool::duplicati,  Tool::chronoSync, Tool::dejaDup,   Tool::timeshift,   Tool::backInTime,
        Tool::pikaBackup, Tool::restic,     Tool::borg,      Tool::borgmatic,   Tool::rsnapshot,
        Tool::rclone,     Tool::kopia,      Tool::duplicity, Tool::rdiffBackup, Tool::backupJob};
    for (Tool tool : all)
        if (toText(tool) == raw)
            return tool;
    return std::nullopt;
}

namespace {

// ICU lowercases in the root locale, so names with non-ASCII letters, such as "Déjà Dup", compare
// correctly.
std::string lowercased(std::string_view text) {
    std::string result;
    icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

Issue toolIssue(std::string destinationID, HealthLevel level, std::string title,
                std::optional<std::string> detail = std::nullopt,
                std::optional<std::string> check = std::nullopt) {
    return Issue{IssueKind::tool,  std::move(destinationID), level,
                 std::move(title), std::move(detail),        std::move(check)};
}

// The issues of one status, in the order failed, no completed/overdue, warning.
void appendIssues(std::vector<Issue>& issues, const ToolStatus& status, double threshold,
                  Date now) {
    // Warning issues get ":warn" appended to this key, so a warning and a failure or overdue issue
    // of the same status have different keys.
    const std::string raw(toText(status.tool));
    const std::string label = status.label();
    const std::string key = "tool:" + status.id();

    // An unreadable status gives only this unknown-level issue. Its own note is the detail, else
    // the check date.
    if (status.unreadable) {
        std::string detail = status.note ? *status.note : "Checked " + shortDate(now, now) + ".";
        issues.push_back(toolIssue(key, HealthLevel::unknown,
                                   raw + " is installed, but its status couldn't be read",
                                   std::move(detail), "Open " + raw + " to see its status."));
        return;
    }
    // A tool with nothing set up is reported green and gets no further checks.
    if (status.noBackupsSetUp) {
        issues.push_back(toolIssue(key, HealthLevel::green,
                                   raw + " is installed, with no backups set up",
                                   "Nothing to watch in it yet."));
        return;
    }
    if (status.failed) {
        // A reason that already sends the user to the application needs no second pointer.
        std::optional<std::string> check = "Open " + raw + " for the details.";
        // The check is matched case-insensitively. For example, a reason containing "Open
        // Timeshift" matches "open timeshift", and the extra pointer is dropped.
        if (status.reason &&
            lowercased(*status.reason).find("open " + lowercased(raw)) != std::string::npos)
            check.reset();
        issues.push_back(toolIssue(key, HealthLevel::red, label + ": the last backup failed",
                                   status.reason, std::move(check)));
    }
    // A failed status with no success already has its red issue, so the amber one is skipped. A
    // success older than the threshold gives a red overdue issue, with days counted from the
    // seconds since then.
    if (!status.lastSuccess) {
        if (status.failed)
            return;
        issues.push_back(
            toolIssue(key, HealthLevel::amber, label + ": no completed backup recorded"));
    } else if (double since = secondsBetween(*status.lastSuccess, now); since > threshold) {
        std::string detail = status.tool == ToolStatus::Tool::backblaze
                                 ? "Backblaze reports its last completed backup"
                                 : "Last completed backup";
        detail += ": " + shortDate(*status.lastSuccess, now) + ".";
        if (status.remainingFiles)
            detail += " " + plural(*status.remainingFiles, "file") + " waiting.";
        issues.push_back(toolIssue(key, HealthLevel::red,
                                   label + ": no completed backup in " + plural(days(since), "day"),
                                   std::move(detail), "Open " + raw + " to see why."));
    }
    // A warning shows only when there was no failure and a reason exists. For example, an
    // unscheduled Timeshift gives the amber issue "Timeshift: System snapshots: set to take
    // snapshots only when you make one."
    if (status.warnings && !status.failed && status.reason)
        issues.push_back(
            toolIssue(key + ":warn", HealthLevel::amber, label + ": " + *status.reason));
}

HistoryEvent toolEvent(const ToolStatus& status, Date date, HistoryEvent::Kind kind,
                       std::string text) {
    return HistoryEvent{date,
                        kind,
                        std::string(toText(status.tool)),
                        "tool:" + status.id(),
                        status.label(),
                        std::move(text),
                        std::nullopt};
}

} // namespace

std::vector<Issue> toolIssues(const std::vector<ToolStatus>& statuses,
                              const WatchPreferences& prefs, Date now) {
    // The threshold is the larger of the user's limit and the status's interval plus a day. For
    // example, with overdueDays 2 (172,800 s), a weekly job gets 604,800 + 86,400 = 691,200 s,
    // eight days. With no interval, own is 0 and the user's limit stands.
    const double threshold = static_cast<double>(prefs.overdueDays) * 86400.0;
    std::vector<Issue> issues;
    for (const ToolStatus& status : statuses) {
        // A job that runs weekly is not overdue after two days: its own schedule plus a day.
        const double own = status.interval ? static_cast<double>(*status.interval) + 86400.0 : 0.0;
        appendIssues(issues, status, std::max(threshold, own), now);
    }
    return issues;
}

// Unreadable statuses are skipped. With equal dates, the earlier status in the list is kept.
StatusLine computerHeadline(const std::vector<ToolStatus>& statuses, Date now) {
    const ToolStatus* newest = nullptr;
    for (const ToolStatus& status : statuses)
        if (!status.unreadable && status.lastSuccess &&
            (!newest || *status.lastSuccess > *newest->lastSuccess))
            newest = &status;
    if (!newest)
        return {"No backup has completed on this computer", std::nullopt};
    return {"Last completed backup: " + relativeDays(*newest->lastSuccess, now),
            shortDate(*newest->lastSuccess, now) + " with " + newest->label()};
}

void recordToolEvents(const std::vector<ToolStatus>& statuses, HistoryRecord& history) {
    // Identities as the history stood on entry; candidates are checked against these only.
    // Remembered dates come back from the file to the whole second, so both sides are
    // compared at that precision.
    std::set<std::string> known;
    for (const HistoryEvent& event : history.events)
        known.insert(storedIdentity(event));

    auto add = [&](HistoryEvent event) {
        if (!known.contains(storedIdentity(event)))
            history.events.push_back(std::move(event));
    };
    for (const ToolStatus& status : statuses) {
        if (status.unreadable)
            continue;
        // A completed event goes at the last success, and a failed event at the last attempt with
        // the reason as its text. The same dates on a later call give identities already stored,
        // so nothing is added twice.
        if (status.lastSuccess)
            add(toolEvent(status, *status.lastSuccess, HistoryEvent::Kind::completed,
                          "Backup completed"));
        if (status.failed && status.lastAttempt)
            add(toolEvent(status, *status.lastAttempt, HistoryEvent::Kind::failed,
                          status.reason.value_or("Backup failed")));
    }

    // A stable sort keeps events with the same date in the order they were added. Beyond
    // historyCap, the oldest events are removed.
    std::stable_sort(history.events.begin(), history.events.end(),
                     [](const HistoryEvent& a, const HistoryEvent& b) { return a.date < b.date; });
    if (history.events.size() > historyCap)
        history.events.erase(history.events.begin(),
                             history.events.begin() +
                                 static_cast<std::ptrdiff_t>(history.events.size() - historyCap));
}

} // namespace quorvane
