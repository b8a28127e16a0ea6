/*
 * Reads Back In Time's settings on a Linux machine and turns each configured profile into one
 * ToolStatus. readBackInTime parses the config into profiles, gathers facts shared by all profiles
 * (hostname, user, data folder, parsed status file) into MachineFacts, then calls readProfile once
 * per profile. readProfile merges several sources: the anacron stamp, the status file entry, the
 * take-snapshot log, the worker lock and, for local profiles, a bounded listing of the snapshot
 * folder. The newest clean and newest failed dates from all of these decide whether the profile
 * counts as failed. profileStatus then applies the schedule, manual mode and destination kind.
 */
#include "othertools/BackInTime.h"

#include "health/Days.h"
#include "othertools/FixedDate.h"
#include "othertools/ForeignText.h"
#include "othertools/MachineFolder.h"
#include "othertools/ShallowJSON.h"
#include "othertools/ToolText.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace quorvane {

namespace {

using nlohmann::json;

// Byte caps for files read through MachineFolder, and character caps for names and reasons passed
// to firstCharacters.
constexpr std::size_t configLimit = 1'000'000;
constexpr std::size_t statusLimit = 1'000'000;
constexpr std::size_t stampLimit = 1'000;
constexpr std::size_t logTail = 64 * 1024;
constexpr std::size_t hostnameLimit = 4'000;
constexpr std::size_t reasonLimit = 300;
constexpr std::size_t nameLimit = 200;
// Only the newest few snapshot folders are kept while listing; a profile with 100,000 snapshots
// costs the same memory as one with twenty.
constexpr std::size_t newestKept = 16;
// Time and entry caps for one snapshot-folder listing; exceeding either makes the listing
// incomplete, and readProfile then reports the profile unreadable with slowNote.
constexpr double listingSeconds = 5.0;
constexpr std::size_t mostEntries = 2'000'000;

// Notes attached to statuses marked unreadable: a missing snapshot folder, a listing over its
// limits, and an unreadable config file.
constexpr std::string_view missingNote =
    "Back In Time's snapshot folder isn't there; connect the disk that holds it, then check again.";
constexpr std::string_view slowNote =
    "Back In Time's snapshot folder took too long to read; open Back In Time to see its snapshots.";
constexpr std::string_view configNote =
    "Back In Time's settings file couldn't be read; open Back In Time and save its settings again.";

// Strips spaces, tabs, CR and LF from both ends; text made only of these becomes empty, e.g. "
// 5\r\n" gives "5".
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Accepts one to nine ASCII digits, so "007" is a valid profile id but "", "-1" and "2a" are not.
bool digitsOnly(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A folder name Back In Time could have made from a host, user or profile name: one component.
bool folderName(std::string_view name) {
    // Rejects anything that could add or leave a path level when joined into the snapshot path,
    // and names over 255 bytes.
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Missing keys, non-integers and values outside ±1,000,000 all give `fallback`, so a corrupt
// number never reaches the schedule arithmetic.
int integer(const std::map<std::string, std::string, std::less<>>& keys, const std::string& key,
            int fallback) {
    auto found = keys.find(key);
    if (found == keys.end())
        return fallback;
    // Python's int() accepts surrounding spaces; anything else falls back to the default.
    std::optional<std::int64_t> value = decimalInteger(trimmed(found->second));
    return value && *value >= -1'000'000 && *value <= 1'000'000 ? static_cast<int>(*value)
                                                                : fallback;
}

// The largest gap between the hours of a custom schedule ("8,12,18,23" or "*/3"), around the
// clock; a day when the text names no hour.
std::int64_t customHoursInterval(std::string_view text) {
    text = trimmed(text);
    if (text.starts_with("*/")) {
        std::optional<std::int64_t> step = decimalInteger(text.substr(2));
        return step && *step >= 1 && *step <= 24 ? *step * 3600 : 86400;
    }
    std::set<std::int64_t> hours;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        if (auto hour = decimalInteger(trimmed(text.substr(0, comma)));
            hour && *hour >= 0 && *hour < 24)
            hours.insert(*hour);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    if (hours.empty())
        return 86400;
    // The gap from the last hour back round to the first; with a single hour this is 24, so one
    // daily hour yields a day.
    std::int64_t widest = *hours.begin() + 24 - *hours.rbegin();
    for (auto hour = hours.begin(); std::next(hour) != hours.end(); ++hour)
        widest = std::max(widest, *std::next(hour) - *hour);
    return widest * 3600;
}

ToolStatus profileStatus(const BackInTimeProfile& profile, std::optional<Date> lastSuccess,
                         std::optional<Date> lastAttempt, bool failed,
                         std::optional<std::string> reason, bool unreadable, Date now) {
    // Schedule mode 0 is manual: a readable profile that is not failed gets this reason and
    // carries the warnings flag.
    const bool manual = profile.scheduleMode == 0;
    if (!failed && manual && !unreadable)
        reason = "set to back up only when you start a snapshot.";
    ToolStatus status(ToolStatus::Tool::backInTime, firstCharacters(profile.name, nameLimit),
                      std::nullopt, lastSuccess, lastAttempt, failed, manual && !failed,
                      std::move(reason), std::nullopt, unreadable, now);
    // Any mode beginning with "ssh" is reported as an SFTP destination; every other mode is
    // reported as local.
    status.destinationKind = profile.mode.starts_with("ssh") ? "sftp" : "local";
    status.interval = backInTimeInterval(profile);
    return status;
}

// What the snapshot folder of one profile shows.
struct SnapshotFolder {
    std::optional<Date> newestClean;  // newest snapshot without a "failed" mark
    std::optional<Date> newestFailed; // newest snapshot, when it carries that mark
    std::optional<Date> unfinished;   // a "new_snapshot" left behind, by its change time
    bool complete = true;             // the listing finished within its limits
};

// The listing keeps the newest `newestKept` snapshot names, sorted ascending. Plain string order
// works because the yyyyMMdd-HHmmss names sort in time order.
SnapshotFolder readSnapshots(const MachineFolder& folder, bool running, Date now) {
    SnapshotFolder result;
    std::vector<std::string> newest;
    bool hasNew = false;
    result.complete = folder.forEachFolder(
        [&](std::string_view name) {
            if (name == "new_snapshot") {
                hasNew = true;
                return;
            }
            if (!backInTimeSnapshotDate(name))
                return;
            // When the list is full, a name no newer than the oldest kept one is skipped without
            // allocating.
            if (newest.size() == newestKept && name <= newest.front())
                return;
            // Inserts in sorted position, then drops the oldest so the list never holds more than
            // `newestKept` names.
            newest.insert(std::upper_bound(newest.begin(), newest.end(), name), std::string(name));
            if (newest.size() > newestKept)
                newest.erase(newest.begin());
        },
        listingSeconds, mostEntries);
    // An incomplete listing returns no dates at all, so partial results never mix with complete
    // ones.
    if (!result.complete)
        return result;
    // Back In Time leaves "new_snapshot" while it works; only without its lock was it abandoned.
    if (hasNew && !running)
        result.unfinished = folder.modified("new_snapshot").value_or(now);
    // Walks newest first. newestFailed is set only when the newest real snapshot carries "failed",
    // and the walk stops at the first clean one. Example: failed, failed, clean gives newestFailed
    // from the first and newestClean from the third.
    bool newestSeen = false;
    for (auto name = newest.rbegin(); name != newest.rend(); ++name) {
        std::optional<MachineFolder> snapshot = folder.child(*name);
        // A snapshot is the folder with its "backup" folder inside, as Back In Time counts them.
        if (!snapshot || !snapshot->child("backup"))
            continue;
        // Names whose date plausibleDate rejects are skipped and do not count as the newest
        // snapshot.
        const std::optional<Date> date = plausibleDate(backInTimeSnapshotDate(*name), now);
        if (!date)
            continue;
        const bool failedMark = snapshot->has("failed");
        if (!newestSeen && failedMark)
            result.newestFailed = date;
        newestSeen = true;
        if (!failedMark) {
            result.newestClean = date;
            break;
        }
    }
    return result;
}

// The last error line ("[E] …") of the newest run in the tail of a take-snapshot log.
std::optional<std::string> lastLoggedError(std::string_view log) {
    // Only the part after the last run header is searched; with no header in the tail, the whole
    // tail is.
    const std::size_t header = log.rfind("========== Take snapshot");
    if (header != std::string_view::npos)
        log = log.substr(header);
    std::optional<std::string_view> found;
    // Every line is scanned so the last "[E] " line with non-blank text wins; its text is trimmed.
    while (!log.empty()) {
        const std::size_t newline = log.find('\n');
        const std::string_view line = log.substr(0, newline);
        log = newline == std::string_view::npos ? std::string_view{} : log.substr(newline + 1);
        if (line.starts_with("[E] ") && !trimmed(line.substr(4)).empty())
            found = trimmed(line.substr(4));
    }
    if (!found)
        return std::nullopt;
    // Capped at `reasonLimit` characters before it is quoted in a reason.
    return firstCharacters(*found, reasonLimit);
}

// The later of two optional dates; when one is absent the other is returned unchanged.
std::optional<Date> later(std::optional<Date> a, std::optional<Date> b) {
    if (!a)
        return b;
    if (!b)
        return a;
    return std::max(*a, *b);
}

// Back In Time names a profile's files by its id, with no number for the first profile.
std::string fileID(const BackInTimeProfile& profile) {
    // Profile 1 uses "worker.lock" and "takesnapshot_.log"; profile 2 uses "worker2.lock" and
    // "takesnapshot_2.log".
    return profile.id == "1" ? "" : profile.id;
}

// Used for the user name from the home path; trailing slashes are ignored, and "/" itself yields
// an empty string.
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<BackInTimeBackupStatus> statusEntry(const json& status,
                                                  std::string_view profileName) {
    if (!status.is_object())
        return std::nullopt;
    // Entries are keyed by profile name; a missing entry or a non-object one gives none.
    const auto entry = status.find(std::string(profileName));
    if (entry == status.end() || !entry->is_object())
        return std::nullopt;
    // Written by Python's str(datetime): seconds, and microseconds when there are any.
    auto date = [](const json& value) -> std::optional<Date> {
        if (!value.is_string())
            return std::nullopt;
        const std::string& text = value.get_ref<const std::string&>();
        // Tries whole seconds first, then six fractional digits; any other text leaves that date
        // absent.
        std::optional<DateFields> fields = readDateFields(text, "yyyy-MM-dd HH:mm:ss");
        if (!fields)
            fields = readDateFields(text, "yyyy-MM-dd HH:mm:ss.SSSSSS");
        return fields ? std::optional(localDate(*fields)) : std::nullopt;
    };
    BackInTimeBackupStatus result;
    // Only a "Status" of exactly "Errors" marks the last backup as failed; any other string counts
    // as clean.
    if (auto last = entry->find("Last Backup"); last != entry->end() && last->is_object()) {
        if (auto completed = last->find("Completed At"); completed != last->end())
            result.lastBackup = date(*completed);
        if (auto state = last->find("Status"); state != last->end() && state->is_string())
            result.errors = state->get_ref<const std::string&>() == "Errors";
    }
    if (auto full = entry->find("Last Full Backup"); full != entry->end())
        result.lastFull = date(*full);
    return result;
}

// Gathered once in readBackInTime and read by each readProfile call.
struct MachineFacts {
    std::string hostname;
    std::string user;
    std::optional<MachineFolder> data; // ~/.local/share/backintime
    json statusFile; // backintime-backup-status.json, parsed once for all profiles
};

ToolStatus readProfile(const Machine& mac, const BackInTimeProfile& profile,
                       const MachineFacts& facts, Date now) {
    std::optional<Date> stamp;
    std::optional<std::string> error;
    bool running = false;
    if (facts.data) {
        // The stamp file name is the id and the name joined by "_", with spaces turned into
        // underscores; e.g. profile 2 "Work Laptop" reads anacron/2_Work_Laptop.
        std::string stampName = profile.id + "_" + profile.name;
        std::replace(stampName.begin(), stampName.end(), ' ', '_');
        if (auto anacron = facts.data->child("anacron"))
            if (auto text = anacron->readText(stampName, stampLimit))
                stamp = plausibleDate(backInTimeStamp(*text), now);
        // A present lock means a run is in progress, and readSnapshots then does not treat
        // "new_snapshot" as abandoned.
        running = facts.data->has("worker" + fileID(profile) + ".lock");
        if (auto log = facts.data->readTail("takesnapshot_" + fileID(profile) + ".log", logTail))
            error = lastLoggedError(*log);
    }
    const std::optional<BackInTimeBackupStatus> recorded =
        statusEntry(facts.statusFile, profile.name);

    // The anacron stamp seeds the clean date. The last full backup and an error-free last backup
    // can move it later, while a last backup with errors becomes the failed date instead.
    std::optional<Date> clean = stamp;
    std::optional<Date> failedAt;
    if (recorded) {
        clean = later(clean, plausibleDate(recorded->lastFull, now));
        const std::optional<Date> last = plausibleDate(recorded->lastBackup, now);
        if (recorded->errors)
            failedAt = last;
        else
            clean = later(clean, last);
    }

    bool unfinished = false;
    // Only local profiles have a snapshot folder to inspect, at
    // <path>/backintime/<host>/<user>/<id>. The host, user and profile default to the machine's
    // hostname, the user and the profile id.
    if (profile.mode == "local") {
        const std::string host = profile.host.value_or(facts.hostname);
        const std::string user = profile.user.value_or(facts.user);
        const std::string id = profile.profile.value_or(profile.id);
        std::optional<MachineFolder> folder;
        if (folderName(host) && folderName(user) && folderName(id) && profile.path.starts_with('/'))
            folder = MachineFolder::open(mac, profile.path + "/backintime/" + host + "/" + user +
                                                  "/" + id);
        // Without the folder, the profile is reported unreadable only when no other source gave a
        // date; otherwise the stamp and status file stand alone.
        if (!folder && !clean && !failedAt) {
            ToolStatus status =
                profileStatus(profile, std::nullopt, std::nullopt, false, std::nullopt, true, now);
            status.note = std::string(missingNote);
            return status;
        }
        if (folder) {
            const SnapshotFolder snapshots = readSnapshots(*folder, running, now);
            // A listing over its limits discards everything else known about the profile and
            // reports it unreadable.
            if (!snapshots.complete) {
                ToolStatus status = profileStatus(profile, std::nullopt, std::nullopt, false,
                                                  std::nullopt, true, now);
                status.note = std::string(slowNote);
                return status;
            }
            clean = later(clean, snapshots.newestClean);
            failedAt = later(failedAt, snapshots.newestFailed);
            if (snapshots.unfinished) {
                unfinished = true;
                // The abandoned snapshot's change time, or `now` when it can't be read, joins the
                // failed dates.
                failedAt = later(failedAt, plausibleDate(snapshots.unfinished, now));
            }
        }
    }

    // A snapshot with errors stays after later clean runs; only a newer one makes the profile
    // failed. An abandoned "new_snapshot" always belongs to the latest run.
    const bool failed = unfinished || (failedAt && (!clean || *failedAt > *clean));
    // Reason priority: the logged error first, then the unfinished snapshot, then a generic
    // message.
    std::optional<std::string> reason;
    if (failed && error)
        reason = "Back In Time reported: " + *error;
    else if (failed && unfinished)
        reason = "The last snapshot didn't finish.";
    else if (failed)
        reason = "The last snapshot finished with errors.";
    // The last attempt is the later of the clean and failed dates.
    return profileStatus(profile, clean, later(clean, failedAt), failed, std::move(reason), false,
                         now);
}

} // namespace

// Lines are split at the first "=", with no trimming; lines without one are ignored, and a
// repeated key keeps its last value. "profiles" is a colon-separated id list such as "1:2:3".
// Non-numeric and duplicate ids are skipped, and at most `maxToolJobs` profiles are made.
std::vector<BackInTimeProfile> parseBackInTimeConfig(std::string_view text) {
    std::map<std::string, std::string, std::less<>> keys;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos)
            keys.insert_or_assign(std::string(line.substr(0, equals)),
                                  std::string(line.substr(equals + 1)));
    }
    auto value = [&](const std::string& key) -> std::optional<std::string> {
        auto found = keys.find(key);
        return found == keys.end() ? std::nullopt : std::optional(found->second);
    };

    std::vector<BackInTimeProfile> profiles;
    std::set<std::string> seen;
    // An absent key means the single profile "1"; a present but empty value yields the id "",
    // which digitsOnly rejects.
    std::string_view ids = keys.contains("profiles") ? std::string_view(keys.at("profiles")) : "1";
    while (profiles.size() < maxToolJobs) {
        const std::size_t colon = ids.find(':');
        const std::string id(ids.substr(0, colon));
        if (digitsOnly(id) && seen.insert(id).second) {
            const std::string prefix = "profile" + id + ".";
            BackInTimeProfile profile;
            profile.id = id;
            // Unnamed profiles get "Main profile" for id 1 and "Profile N" otherwise.
            profile.name =
                value(prefix + "name").value_or(id == "1" ? "Main profile" : "Profile " + id);
            profile.mode = value(prefix + "snapshots.mode").value_or("local");
            profile.path = value(prefix + "snapshots.path").value_or("");
            // For SSH modes this holds the SSH host, otherwise the encfs path. readBackInTime uses
            // it only to drop non-local profiles that lack it.
            profile.remotePath =
                value(prefix + (profile.mode.starts_with("ssh") ? "snapshots.ssh.host"
                                                                : "snapshots.local_encfs.path"))
                    .value_or("");
            profile.host = value(prefix + "snapshots.path.host");
            profile.user = value(prefix + "snapshots.path.user");
            profile.profile = value(prefix + "snapshots.path.profile");
            // Reads "schedule.mode", falling back to "snapshots.automatic_backup_mode", then to 0,
            // which is manual.
            profile.scheduleMode =
                integer(keys, prefix + "schedule.mode",
                        integer(keys, prefix + "snapshots.automatic_backup_mode", 0));
            // The same two-key fallback; the struct's own default stays when neither key exists.
            profile.customHours = value(prefix + "schedule.custom_time")
                                      .value_or(value(prefix + "snapshots.custom_backup_time")
                                                    .value_or(profile.customHours));
            // Defaults are period 1 and unit 20, which backInTimeInterval reads as once a day.
            profile.repeatPeriod = integer(keys, prefix + "schedule.repeatedly.period", 1);
            profile.repeatUnit = integer(keys, prefix + "schedule.repeatedly.unit", 20);
            profiles.push_back(std::move(profile));
        }
        if (colon == std::string_view::npos)
            break;
        ids.remove_prefix(colon + 1);
    }
    return profiles;
}

// Seconds between runs for each schedule mode; manual mode 0 and any unlisted mode give none.
std::optional<std::int64_t> backInTimeInterval(const BackInTimeProfile& profile) {
    constexpr std::int64_t hour = 3600, day = 86400;
    switch (profile.scheduleMode) {
    case 2:
        return 300;
    case 4:
        return 600;
    case 7:
        return 1800;
    case 10:
        return hour;
    case 12:
        return 2 * hour;
    case 14:
        return 4 * hour;
    case 16:
        return 6 * hour;
    case 18:
        return 12 * hour;
    case 19:
        return customHoursInterval(profile.customHours);
    case 20:
        return day;
    case 25:
    case 27: {
        // Anacron-style: at most once per period, checked every few minutes.
        const std::int64_t period = std::clamp(profile.repeatPeriod, 1, 10'000);
        const std::int64_t unit = profile.repeatUnit <= 10   ? hour
                                  : profile.repeatUnit <= 20 ? day
                                  : profile.repeatUnit <= 30 ? 7 * day
                                                             : 31 * day;
        return period * unit;
    }
    case 30:
        return 7 * day;
    case 40:
        return 31 * day;
    case 80:
        return 366 * day;
    default:
        return std::nullopt;
    }
}

// A 19-character name of the form yyyyMMdd-HHmmss-NNN loses its three-digit tag and the dash
// before parsing; any other shape must match yyyyMMdd-HHmmss exactly.
std::optional<Date> backInTimeSnapshotDate(std::string_view folderName) {
    // The optional "-NNN" is a random tag that tells apart snapshots taken in the same second.
    if (folderName.size() == 19 && folderName[15] == '-' &&
        std::all_of(folderName.begin() + 16, folderName.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        folderName.remove_suffix(4);
    const std::optional<DateFields> fields = readDateFields(folderName, "yyyyMMdd-HHmmss");
    return fields ? std::optional(localDate(*fields)) : std::nullopt;
}

std::optional<Date> backInTimeStamp(std::string_view text) {
    // Trailing newlines are removed; minute precision is tried first, then a date alone.
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    std::optional<DateFields> fields = readDateFields(text, "yyyyMMdd HHmm");
    if (!fields)
        fields = readDateFields(text, "yyyyMMdd");
    return fields ? std::optional(localDate(*fields)) : std::nullopt;
}

std::optional<BackInTimeBackupStatus> parseBackInTimeStatus(std::string_view text,
                                                            std::string_view profileName) {
    // The same lookup readProfile does, applied to one status-file text.
    return statusEntry(shallowJSON(text), profileName);
}

std::optional<std::vector<ToolStatus>> readBackInTime(const Machine& mac, Date now) {
    std::optional<MachineFolder> configFolder =
        MachineFolder::open(mac, mac.homePath(".config/backintime"));
    // No config file means Back In Time is treated as not installed. A config that exists but
    // can't be read gives one unreadable status with configNote.
    if (!configFolder || !configFolder->has("config"))
        return std::nullopt;
    const std::optional<std::string> config = configFolder->readText("config", configLimit);
    if (!config) {
        ToolStatus status(ToolStatus::Tool::backInTime, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, false, false, std::nullopt, std::nullopt, true, now);
        status.note = std::string(configNote);
        return std::vector<ToolStatus>{std::move(status)};
    }

    std::vector<BackInTimeProfile> profiles = parseBackInTimeConfig(*config);
    // Local profiles need a snapshot path and the others need their remote path; if none remain,
    // one status reports that no backups are set up.
    std::erase_if(profiles, [](const BackInTimeProfile& profile) {
        return profile.mode == "local" ? profile.path.empty() : profile.remotePath.empty();
    });
    if (profiles.empty()) {
        ToolStatus status(ToolStatus::Tool::backInTime, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, false, false, std::nullopt, std::nullopt, false, now);
        status.noBackupsSetUp = true;
        return std::vector<ToolStatus>{std::move(status)};
    }

    MachineFacts facts;
    if (auto etc = MachineFolder::open(mac, "/etc"))
        if (auto hostname = etc->readText("hostname", hostnameLimit))
            facts.hostname = std::string(trimmed(hostname->substr(0, hostname->find('\n'))));
    facts.user = lastComponent(mac.home);
    facts.data = MachineFolder::open(mac, mac.homePath(".local/share/backintime"));
    // Parsed once here and shared by all profiles; when unreadable it stays null and statusEntry
    // finds nothing.
    if (auto state = MachineFolder::open(mac, mac.homePath(".local/state")))
        if (auto text = state->readText("backintime-backup-status.json", statusLimit))
            facts.statusFile = shallowJSON(*text);

    std::vector<ToolStatus> statuses;
    for (const BackInTimeProfile& profile : profiles)
        statuses.push_back(readProfile(mac, profile, facts, now));
    return statuses;
}

} // namespace quorvane
