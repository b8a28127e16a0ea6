/*
 * Turns Pika Backup's two JSON files into one ToolStatus per backup. readPikaBackup picks the
 * configuration folder, checks with lstat that backup.json exists, and reads it and any
 * history.json within size limits. It then hands both texts to pikaBackupStatuses, which checks
 * their shape and looks up each backup's history entry by its id. backupStatus scans that entry's
 * runs for the newest end and the newest completed end, and judges the newest run's outcome. A
 * file that can't be read or parsed collapses the result into one unreadable status, while a
 * malformed history entry affects only its own backup.
 */
#include "othertools/PikaBackup.h"

#include "base/IsoDate.h"
#include "history/JSONFileStore.h"
#include "othertools/ForeignText.h"
#include "othertools/SafeRead.h"
#include "othertools/ToolText.h"
#include "othertools/Vorta.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <utility>

namespace quorvane {

namespace {

using nlohmann::json;

// The limit passed to firstCharacters for every name and message taken from the JSON.
constexpr std::size_t messageLimit = 300;
constexpr std::string_view backupsNote =
    "Pika Backup's list of backups (backup.json) couldn't be read.";
constexpr std::string_view historyNote =
    "Pika Backup's run history (history.json) couldn't be read.";

// A status for the application as a whole rather than one backup: no name, nothing failed or
// warned; pikaBackupStatuses marks it noBackupsSetUp.
ToolStatus wholeApp(Date now) {
    return ToolStatus(ToolStatus::Tool::pikaBackup, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt, false, false, std::nullopt, std::nullopt, false, now);
}

// Differs from wholeApp in the tenth constructor argument (true here) and in carrying the note.
// The name is absent for a whole-file failure, or a backup's name when only its history entry is
// malformed.
ToolStatus unreadable(std::optional<std::string> name, std::string note, Date now) {
    ToolStatus status(ToolStatus::Tool::pikaBackup, std::move(name), std::nullopt, std::nullopt,
                      std::nullopt, false, false, std::nullopt, std::nullopt, true, now);
    status.note = std::move(note);
    return status;
}

// The whole-app failure: a single unnamed unreadable status, returned in place of all per-backup
// statuses.
std::vector<ToolStatus> unreadableApp(std::string_view note, Date now) {
    return {unreadable(std::nullopt, std::string(note), now)};
}

// Null unless `object` is a JSON object holding `key`, so arrays, strings and null all give null
// rather than an error.
const json* member(const json& object, const std::string& key) {
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Only a string member counts; a number or an object under `key` gives absent, never a conversion.
std::optional<std::string> text(const json& object, const std::string& key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// Text members are the JSON's own strings: repaired before they were parsed, but still someone
// else's words, so they are cut to a length a sentence can carry.
std::string capped(const std::string& words) {
    return firstCharacters(words, messageLimit);
}

enum class Outcome { completed, failed, aborted, unknown };

// A run's outcome is written as the variant's name, alone ("Completed") or as the one key of an
// object holding its details ({"Failed": ...}); a "type" member names it too.
std::pair<Outcome, const json*> outcomeOf(const json& run) {
    const json* value = member(run, "outcome");
    if (value == nullptr)
        return {Outcome::unknown, nullptr};
    std::string name;
    const json* details = nullptr;
    if (value->is_string()) {
        name = value->get<std::string>();
    } else if (std::optional<std::string> type = text(*value, "type")) {
        name = *type;
        details = value;
    } else if (value->is_object() && value->size() == 1) {
        name = value->begin().key();
        details = &value->begin().value();
    }
    // A missing outcome or an unrecognised name gives unknown, which neither fails nor warns in
    // backupStatus.
    if (name == "Completed")
        return {Outcome::completed, details};
    if (name == "Failed")
        return {Outcome::failed, details};
    if (name == "Aborted")
        return {Outcome::aborted, details};
    return {Outcome::unknown, details};
}

// The last message Borg logged at error level among a run's messages, however they are grouped.
void lastErrorMessage(const json& value, std::optional<std::string>& found) {
    if (value.is_array()) {
        // Elements are walked in order and each later match overwrites `found`, so the last
        // error-level message wins.
        for (const json& element : value)
            lastErrorMessage(element, found);
        return;
    }
    if (!value.is_object())
        return;
    const std::optional<std::string> level = text(value, "levelname");
    const std::optional<std::string> message = text(value, "message");
    // A record at error level ends the descent into it; any other object has all of its member
    // values searched in turn.
    if ((level == "ERROR" || level == "CRITICAL") && message && !message->empty()) {
        found = message;
        return;
    }
    for (const json& element : value)
        lastErrorMessage(element, found);
}

// The first non-empty text inside a failure's details.
std::optional<std::string> firstText(const json& value) {
    if (value.is_string()) {
        std::string words = value.get<std::string>();
        return words.empty() ? std::nullopt : std::optional(std::move(words));
    }
    // Depth-first, in the order the json value iterates its elements, so the first non-empty
    // string reached is returned.
    if (value.is_array() || value.is_object())
        for (const json& element : value)
            if (std::optional<std::string> words = firstText(element))
                return words;
    return std::nullopt;
}

std::optional<std::string> failureMessage(const json& run, const json* details) {
    std::optional<std::string> message;
    if (const json* messages = member(run, "messages"))
        lastErrorMessage(*messages, message);
    // The details are consulted only when no error-level log message was found.
    if (!message && details != nullptr)
        message = firstText(*details);
    return message;
}

std::optional<Date> endOf(const json& run) {
    std::optional<std::string> end = text(run, "end");
    // A missing or unparsable end gives absent, and backupStatus then skips that run entirely.
    return end ? parseIsoDate(*end) : std::nullopt;
}

std::optional<std::int64_t> scheduleInterval(const json& backup) {
    const json* schedule = member(backup, "schedule");
    const json* enabled = schedule ? member(*schedule, "enabled") : nullptr;
    // The schedule counts only when "enabled" is literally true: a missing flag, false or a number
    // like 1 give no interval.
    if (enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>())
        return std::nullopt;
    const json* frequency = member(*schedule, "frequency");
    if (frequency == nullptr)
        return std::nullopt;
    std::string name;
    if (frequency->is_string())
        name = frequency->get<std::string>();
    else if (std::optional<std::string> type = text(*frequency, "type"))
        name = *type;
    else if (frequency->is_object() && frequency->size() == 1)
        name = frequency->begin().key();
    // Seconds per frequency, e.g. Weekly gives 7 × 86,400 = 604,800 and Monthly 31 × 86,400 =
    // 2,678,400; any other name gives absent.
    constexpr std::int64_t day = 86'400;
    if (name == "Hourly")
        return 3'600;
    if (name == "Daily")
        return day;
    if (name == "Weekly")
        return 7 * day;
    if (name == "Monthly")
        return 31 * day;
    return std::nullopt;
}

// "local" or "remote" as the repository's type says (or, without one, as it has a path or only
// an address), and the text that names it: its path or its address.
std::pair<std::optional<std::string>, std::optional<std::string>> repository(const json& backup) {
    const json* repo = member(backup, "repo");
    if (repo == nullptr || !repo->is_object())
        return {};
    std::optional<std::string> path = text(*repo, "path");
    std::optional<std::string> uri = text(*repo, "uri");
    std::optional<std::string> kind;
    // The type is compared lowercased, so "Remote" counts as "remote"; any other text falls
    // through to the path-or-address rule.
    const std::string type = lowercased(text(*repo, "type").value_or(""));
    if (type == "local" || type == "remote")
        kind = type;
    else if (path)
        kind = "local";
    else if (uri)
        kind = "remote";
    std::optional<std::string> location = kind == "local" && path && !path->empty() ? path : uri;
    if (location && location->empty())
        location.reset();
    return {kind, location};
}

std::string backupName(const json& backup, const std::optional<std::string>& location,
                       const std::string& id) {
    // A title counts only when it holds some non-whitespace character. Otherwise the name is the
    // repository's label, else the id, always capped.
    if (std::optional<std::string> title = text(backup, "title");
        title && title->find_first_not_of(" \t\r\n") != std::string::npos)
        return capped(*title);
    if (location)
        return capped(vortaRepoLabel(*location));
    return capped(id);
}

// One backup's status from its entry in the history (absent when it has none).
ToolStatus backupStatus(const json& backup, const std::string& id, const json* runs,
                        const json* lastCompleted, Date now) {
    auto [kind, location] = repository(backup);
    std::string name = backupName(backup, location, id);

    std::optional<Date> lastSuccess;
    const json* latest = nullptr;
    std::optional<Date> latestEnd;
    // Runs without a readable end are ignored. Ties keep the run seen first, since only a strictly
    // later end replaces the current one.
    if (runs != nullptr)
        for (const json& run : *runs) {
            const std::optional<Date> end = endOf(run);
            if (!end)
                continue;
            if (outcomeOf(run).first == Outcome::completed && (!lastSuccess || *end > *lastSuccess))
                lastSuccess = end;
            if (!latestEnd || *end > *latestEnd) {
                latestEnd = end;
                latest = &run;
            }
        }
    // The separately recorded last completed run can only move lastSuccess later, never earlier.
    if (lastCompleted != nullptr)
        if (std::optional<Date> end = endOf(*lastCompleted);
            end && (!lastSuccess || *end > *lastSuccess))
            lastSuccess = end;

    bool failed = false, warnings = false;
    std::optional<std::string> reason;
    // Only the newest-ending run decides failure. E.g. Failed ending at 10:00 then Completed at
    // 12:00 gives no failure and a last success of 12:00.
    if (latest != nullptr) {
        auto [outcome, details] = outcomeOf(*latest);
        if (outcome == Outcome::failed) {
            failed = true;
            std::optional<std::string> message = failureMessage(*latest, details);
            reason = message ? "Pika Backup reported: " + capped(*message)
                             : std::string("Pika Backup reported an error.");
        } else if (outcome == Outcome::aborted) {
            warnings = true;
            reason = "The last backup was stopped before it finished.";
        }
    }
    ToolStatus status(ToolStatus::Tool::pikaBackup, std::move(name), std::nullopt, lastSuccess,
                      latestEnd, failed, warnings, std::move(reason), std::nullopt, false, now);
    status.destinationKind = std::move(kind);
    status.interval = scheduleInterval(backup);
    return status;
}

} // namespace

std::string pikaBackupFolder(const Machine& mac) {
    const std::string native = mac.homePath(".config/pika-backup");
    const std::string flatpak =
        mac.homePath(".var/app/org.gnome.World.PikaBackup/config/pika-backup");
    const std::string found =
        firstPresent(mac, {native + "/backup.json", flatpak + "/backup.json"});
    // firstPresent returns the first path lstat finds, or the first path when none exist, so the
    // Flatpak folder wins only when the native backup.json is missing and the Flatpak one exists.
    return found == native + "/backup.json" ? native : flatpak;
}

std::vector<ToolStatus> pikaBackupStatuses(std::string_view backups,
                                           std::optional<std::string_view> history, Date now) {
    // Older releases wrote the list of backups alone; later ones an object holding it.
    const std::optional<json> config = storefile::parse(backups);
    if (!config)
        return unreadableApp(backupsNote, now);
    // An object without a "backups" member is read as an empty list and so reports no backups set
    // up.
    static const json none = json::array();
    const json* list = config->is_array() ? &*config : member(*config, "backups");
    if (list == nullptr && config->is_object())
        list = &none;
    if (list == nullptr || !list->is_array())
        return unreadableApp(backupsNote, now);
    // Every backup must have a string id, because the loop below dereferences text(backup, "id")
    // without checking.
    for (const json& backup : *list)
        if (!text(backup, "id"))
            return unreadableApp(backupsNote, now);

    // Holds the parsed history for as long as byBackup may point into it.
    std::optional<json> runs;
    static const json noHistory = json::object();
    // Without a history file every id lookup in this empty object gives null, so each backup
    // simply has no runs.
    const json* byBackup = &noHistory;
    if (history) {
        runs = storefile::parse(*history);
        if (!runs || !runs->is_object())
            return unreadableApp(historyNote, now);
        // A history object lacking a "history" member is likewise treated as holding no entries.
        if (const json* entries = member(*runs, "history")) {
            if (!entries->is_object())
                return unreadableApp(historyNote, now);
            byBackup = entries;
        }
    }

    // Reached only after the history was checked, so a broken history.json still reports
    // unreadable even with no backups.
    if (list->empty()) {
        ToolStatus status = wholeApp(now);
        status.noBackupsSetUp = true;
        return {status};
    }
    std::vector<ToolStatus> statuses;
    for (const json& backup : *list) {
        // Backups beyond maxToolJobs are dropped without a status.
        if (statuses.size() >= maxToolJobs)
            break;
        const std::string id = *text(backup, "id");
        const json* entry = member(*byBackup, id);
        const json* runList = entry ? member(*entry, "run") : nullptr;
        const json* lastCompleted = entry ? member(*entry, "last_completed") : nullptr;
        // Null "run" and "last_completed" values are accepted as meaning none.
        const bool wellFormed =
            (entry == nullptr || entry->is_object()) &&
            (runList == nullptr || runList->is_null() || runList->is_array()) &&
            (lastCompleted == nullptr || lastCompleted->is_null() || lastCompleted->is_object());
        bool runsAreObjects = true;
        if (runList != nullptr && runList->is_array())
            for (const json& run : *runList)
                runsAreObjects = runsAreObjects && run.is_object();
        // A bad entry marks only this backup unreadable, under the name it would otherwise have;
        // the remaining backups are still read.
        if (!wellFormed || !runsAreObjects) {
            std::string name = backupName(backup, repository(backup).second, id);
            std::string note = "The run history of \u201c" + name + "\u201d couldn't be read.";
            statuses.push_back(unreadable(std::move(name), std::move(note), now));
            continue;
        }
        statuses.push_back(backupStatus(
            backup, id, runList && runList->is_array() ? runList : nullptr,
            lastCompleted && lastCompleted->is_object() ? lastCompleted : nullptr, now));
    }
    return statuses;
}

std::optional<std::vector<ToolStatus>> readPikaBackup(const Machine& mac, Date now) {
    const std::string folder = pikaBackupFolder(mac);
    struct stat st {};
    // lstat does not follow links, so a link named backup.json counts as present. readSmallText
    // then refuses it, giving an unreadable status rather than absent.
    if (::lstat(mac.hostPath(folder + "/backup.json").c_str(), &st) != 0)
        return std::nullopt;
    const std::optional<std::string> backups =
        readSmallText(mac, folder + "/backup.json", pikaBackupsLimit);
    // Also reached for an empty or oversized backup.json, since the read refuses both.
    if (!backups)
        return unreadableApp(backupsNote, now);
    std::optional<std::string> history;
    // A missing history.json leaves history absent (no runs); one that exists but can't be read
    // makes the whole application unreadable.
    if (::lstat(mac.hostPath(folder + "/history.json").c_str(), &st) == 0) {
        history = readSmallText(mac, folder + "/history.json", pikaHistoryLimit);
        if (!history)
            return unreadableApp(historyNote, now);
    }
    return pikaBackupStatuses(*backups, history, now);
}

} // namespace quorvane
