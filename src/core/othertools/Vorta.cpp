/*
 * Turns Vorta's settings database into one ToolStatus per profile that has a repository. readVorta
 * copies the database through SafeSQLite and reads, in this order, the profiles (capped at
 * maxToolJobs), the newest 500 "create" events and the newest archive time per repository; the
 * archive pass depends on the profile pass, since it keeps only repositories that a kept profile
 * uses. Failed runs that have no message then get one from the tail of Vorta's log, and
 * vortaStatuses builds the statuses. vortaDatabase picks the native or the Flatpak database, and
 * vortaLog follows whichever installation that choice found.
 */
#include "othertools/Vorta.h"

#include "checks/Coverage.h"
#include "othertools/FixedDate.h"
#include "othertools/ForeignText.h"
#include "othertools/SafeRead.h"
#include "othertools/ToolText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

// Passed to SafeSQLite::copying, together with queryLimit, as the limits for the private copy.
constexpr std::size_t databaseLimit = 50'000'000;
constexpr double queryLimit = 3.0;
// Messages from the database and from the log are both cut to this many characters by
// firstCharacters.
constexpr std::size_t messageLimit = 300;
// Longer than any time text Vorta writes ("2026-11-30 10:00:00.123456"), with room to spare.
constexpr std::size_t longestArchiveTime = 64;
// Separates a log line's time stamp from the Borg job's error message; borgJobErrors skips any
// line that lacks it.
constexpr std::string_view errorMarker = " - vorta.borg.borg_job - ERROR - ";

// A single status with only `unreadable` set. It is returned when the copy, the profile query or
// the event query fails.
std::vector<ToolStatus> unreadableStatus(Date now) {
    return {ToolStatus(ToolStatus::Tool::vorta, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, false, false, std::nullopt, std::nullopt, true, now)};
}

// Return code 1 counts as completed with warnings, and vortaStatuses treats 0 and 1 as success.
// The -1 of a running or cut-short run is not counted as a failure here.
bool failedRun(const VortaEvent& event) {
    return event.returncode > 1;
}

// An empty message counts the same as a missing one, so either kind gets a log message and neither
// produces a "Vorta reported: " reason.
bool withoutMessage(const VortaEvent& event) {
    return !event.message || event.message->empty();
}

// Gives an empty view for text that is all whitespace. Otherwise it returns a view into `text` and
// copies nothing.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// One error line of Vorta's Borg job: its time stamp and its message (trimmed, not empty).
struct LogError {
    Date stamp;
    // A view into the log string, so the list of errors must not outlive the text that
    // borgJobErrors parsed.
    std::string_view message;
};

// The Borg job's error lines of the log, in log order. The log is read once however many runs
// then look for their error in it.
std::vector<LogError> borgJobErrors(std::string_view log) {
    std::vector<LogError> errors;
    while (!log.empty()) {
        std::size_t newline = log.find('\n');
        std::string_view line = log.substr(0, newline);
        // A last line with no newline is still examined; after it `log` is empty and the loop
        // ends.
        log = newline == std::string_view::npos ? std::string_view{} : log.substr(newline + 1);
        std::size_t marker = line.find(errorMarker);
        if (marker == std::string_view::npos)
            continue;
        // The whole text before the marker must match the stamp format exactly, so a line cut off
        // at the start of the tail, with only part of a stamp, is skipped.
        auto fields = readDateFields(line.substr(0, marker), "yyyy-MM-dd HH:mm:ss,SSS");
        if (!fields)
            continue;
        // Error lines with an empty message are dropped, so lastErrorWithin never returns empty
        // text.
        std::string_view message = trimmed(line.substr(marker + errorMarker.size()));
        if (!message.empty())
            errors.push_back({localDate(*fields), message});
    }
    return errors;
}

// The last error stamped within [from - 1 s, to + 1 s], cut to the message limit.
std::optional<std::string> lastErrorWithin(const std::vector<LogError>& errors, Date from,
                                           Date to) {
    // Widens the run's window by one second on each side. A run from 10:00:00 to 10:05:00 matches
    // errors stamped 09:59:59 through 10:05:01.
    const Date earliest = addSeconds(from, -1), latest = addSeconds(to, 1);
    // Searches from the end, so when a run logged several errors the latest one in the window
    // wins.
    for (auto error = errors.rbegin(); error != errors.rend(); ++error)
        if (error->stamp >= earliest && error->stamp <= latest)
            return firstCharacters(error->message, messageLimit);
    return std::nullopt;
}

// The last `vortaLogTail` bytes of the log as text. Absent when the log is missing, a link or
// anything but a regular file, or cannot be read.
std::optional<std::string> readLogTail(const Machine& mac, std::string_view logPath) {
    const std::string file = mac.hostPath(logPath).string();
    struct stat info {};
    // lstat does not follow links, so a link fails S_ISREG and gives no log at all.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // O_NOFOLLOW and the second check close the gap in which the file could become a link.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> text;
    // Checks the opened descriptor itself, which is the file that will actually be read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        off_t size = info.st_size;
        // A 1,000,000-byte log is read from offset 737,856, its last 262,144 bytes. A log smaller
        // than vortaLogTail is read from offset 0.
        off_t from =
            size > static_cast<off_t>(vortaLogTail) ? size - static_cast<off_t>(vortaLogTail) : 0;
        // Nothing is read unless the seek lands exactly on `from`.
        if (::lseek(fd, from, SEEK_SET) == from) {
            // Sized for the largest possible read and cut down to the bytes actually read; a log
            // shorter than the tail simply stops at end of file.
            std::string bytes(vortaLogTail, '\0');
            std::size_t got = 0;
            bool failed = false;
            while (got < bytes.size()) {
                ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
                // An interrupted read is retried. A read error discards everything, while a
                // zero-byte read is end of file and keeps what was read.
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    failed = true;
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            if (!failed) {
                bytes.resize(got);
                text = repairedUTF8(bytes);
            }
        }
    }
    ::close(fd);
    return text;
}

// Fills in the message of failed runs that have none from the log, reading the log only when
// there is such a run.
void addLogMessages(const Machine& mac, std::string_view logPath, std::vector<VortaEvent>& events) {
    // The log is opened only when some failed run lacks a message.
    bool needed = std::any_of(events.begin(), events.end(), [](const VortaEvent& event) {
        return failedRun(event) && withoutMessage(event);
    });
    if (!needed)
        return;
    std::optional<std::string> log = readLogTail(mac, logPath);
    if (!log)
        return;
    // The log is parsed once, and every failed run then searches the same list.
    const std::vector<LogError> errors = borgJobErrors(*log);
    // A run needs both a start and an end to define its window. A message the event already has is
    // never replaced.
    for (VortaEvent& event : events)
        if (failedRun(event) && withoutMessage(event) && event.start && event.end)
            if (auto message = lastErrorWithin(errors, *event.start, *event.end))
                event.message = std::move(message);
}

} // namespace

namespace {

// The Flatpak's folder relative to home. Both its database path and its log path are built under
// it.
constexpr std::string_view vortaFlatpak = ".var/app/com.borgbase.Vorta/";

// Where the Flatpak keeps its files when the native installation has no database.
bool usesFlatpak(const Machine& mac) {
    // Compares against the native Linux database path, so the log follows whichever installation
    // vortaDatabase picked. vortaLog calls this only off the Mac.
    return vortaDatabase(mac) != mac.homePath(".local/share/Vorta/settings.db");
}

} // namespace

std::string vortaDatabase(const Machine& mac) {
    // On a Mac only this one location is used.
    if (mac.isMac())
        return mac.homePath("Library/Application Support/Vorta/settings.db");
    // The native path comes first, so it wins when both exist.
    return firstPresent(mac, {mac.homePath(".local/share/Vorta/settings.db"),
                              mac.homePath(std::string(vortaFlatpak) + "data/Vorta/settings.db")});
}

std::string vortaLog(const Machine& mac) {
    if (mac.isMac())
        return mac.homePath("Library/Logs/Vorta/vorta.log");
    // A Flatpak's cache folder is "cache" in its own folder; its state folder ".local/state".
    const bool flatpak = usesFlatpak(mac);
    // Native candidates are ".cache/Vorta/log/vorta.log" and ".local/state/Vorta/log/vorta.log".
    // The Flatpak's are ".var/app/com.borgbase.Vorta/cache/Vorta/log/vorta.log" and the same
    // ".local/state" path under its folder.
    const std::string base = flatpak ? std::string(vortaFlatpak) : std::string();
    return firstPresent(
        mac, {mac.homePath(base + (flatpak ? "cache" : ".cache") + "/Vorta/log/vorta.log"),
              mac.homePath(base + ".local/state/Vorta/log/vorta.log")});
}

std::optional<Date> vortaDate(std::optional<std::string_view> text) {
    if (!text)
        return std::nullopt;
    // Tries the form with microseconds first, then the one without a fraction; localDate reads
    // either as local time.
    auto fields = readDateFields(*text, "yyyy-MM-dd HH:mm:ss.SSSSSS");
    if (!fields)
        fields = readDateFields(*text, "yyyy-MM-dd HH:mm:ss");
    return fields ? std::optional(localDate(*fields)) : std::nullopt;
}

std::string vortaRepoLabel(std::string_view url) {
    constexpr std::string_view fallback = "a remote repository";
    // "/media/disk/borg/" loses its trailing slash and gives "borg". A path made only of slashes
    // shrinks to "/" and gives "/".
    if (url.starts_with('/')) {
        // The folder's name, ignoring trailing slashes.
        std::string_view path = url;
        while (path.size() > 1 && path.back() == '/')
            path.remove_suffix(1);
        std::size_t slash = path.rfind('/');
        return std::string(path.size() == 1 ? path : path.substr(slash + 1));
    }
    if (std::size_t at = url.find('@'); at != std::string_view::npos) {
        // user@host:path, or ssh://user@host:port/path
        std::string_view rest = url.substr(at + 1);
        std::string_view host;
        if (rest.starts_with('[')) {
            std::size_t close = rest.find(']');
            host = close == std::string_view::npos ? std::string_view{} : rest.substr(0, close + 1);
        } else {
            host = rest.substr(0, rest.find_first_of(":/"));
        }
        return host.empty() ? std::string(fallback) : std::string(host);
    }
    // scheme://host[:port][/path]
    std::size_t schemeEnd = url.find("://");
    // Requiring schemeEnd > 0 makes the scheme non-empty, so scheme.front() below is always valid.
    if (schemeEnd != std::string_view::npos && schemeEnd > 0) {
        std::string_view scheme = url.substr(0, schemeEnd);
        // The scheme must start with a letter and contain only letters, digits, '+', '-' and '.',
        // or the fallback is returned.
        bool validScheme = std::isalpha(static_cast<unsigned char>(scheme.front())) &&
                           std::all_of(scheme.begin(), scheme.end(), [](char c) {
                               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' ||
                                      c == '-' || c == '.';
                           });
        std::string_view authority = url.substr(schemeEnd + 3);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        std::string_view host = authority.starts_with('[')
                                    ? authority.substr(0, authority.find(']') + 1)
                                    : authority.substr(0, authority.find(':'));
        if (validScheme && !host.empty())
            return std::string(host);
    }
    return std::string(fallback);
}

// Parses all of `log` on every call; readVorta instead goes through addLogMessages, which parses
// the log once.
std::optional<std::string> vortaLogError(std::string_view log, Date from, Date to) {
    return lastErrorWithin(borgJobErrors(log), from, to);
}

std::vector<ToolStatus> vortaStatuses(const std::vector<VortaProfile>& profiles,
                                      const std::vector<VortaEvent>& events,
                                      const std::map<std::int64_t, Date>& archiveTimes,
                                      const std::function<bool(std::string_view)>& folderMissing,
                                      Date now) {
    // Keeps, in the given order, the first maxToolJobs profiles whose repository URL is present
    // and non-empty.
    std::vector<const VortaProfile*> usable;
    for (const VortaProfile& profile : profiles)
        if (profile.repoURL && !profile.repoURL->empty() && usable.size() < maxToolJobs)
            usable.push_back(&profile);
    // Having no usable profile is reported as no backups set up, not as unreadable.
    if (usable.empty()) {
        ToolStatus status(ToolStatus::Tool::vorta, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, false, false, std::nullopt, std::nullopt, false, now);
        status.noBackupsSetUp = true;
        return {status};
    }
    // Vorta's own "Default" profile, alone, needs no name.
    const bool showNames = !(usable.size() == 1 && usable.front()->name == "Default");

    std::vector<ToolStatus> statuses;
    for (const VortaProfile* profile : usable) {
        const std::string& url = *profile->repoURL;
        // An event's profile text is matched against both the profile's id as text and its name,
        // because old rows store the name.
        const std::string idText = std::to_string(profile->id);
        std::vector<const VortaEvent*> runs;
        for (const VortaEvent& event : events)
            if (event.subcommand == "create" && event.profile &&
                (*event.profile == idText || *event.profile == profile->name))
                runs.push_back(&event);
        // Sorts newest start first, with runs that have no start last; the stable sort keeps input
        // order for ties.
        std::stable_sort(runs.begin(), runs.end(), [](const VortaEvent* a, const VortaEvent* b) {
            return a->start.value_or(Date::min()) > b->start.value_or(Date::min());
        });

        // The latest run may still be going (-1). Such a run is neither failed nor warned, so its
        // profile shows no problem.
        const VortaEvent* latest = runs.empty() ? nullptr : runs.front();
        std::optional<Date> lastSuccess;
        // Uses the end of the newest run that completed. If that run has no end, the loop still
        // stops, and an older run's end is not used.
        for (const VortaEvent* run : runs)
            if (run->returncode == 0 || run->returncode == 1) {
                lastSuccess = run->end;
                break;
            }
        // A newer archive in the repository raises lastSuccess, so archives made outside Vorta
        // count.
        if (auto archive = archiveTimes.find(profile->id); archive != archiveTimes.end())
            lastSuccess = lastSuccess ? std::max(*lastSuccess, archive->second) : archive->second;

        const bool local = url.starts_with('/');
        const bool failed = latest && failedRun(*latest);
        // Only local repositories are checked, and only when a folderMissing function was actually
        // given.
        const bool missing = local && folderMissing && folderMissing(url);
        const bool warned = latest && latest->returncode == 1;
        std::optional<std::string> message;
        if (latest && !withoutMessage(*latest))
            message = latest->message;

        // Precedence is failure with a message, then failure with a code (code 2 gives "Borg ended
        // with error code 2."), then a missing folder, then warnings.
        std::optional<std::string> reason;
        if (failed && message)
            reason = "Vorta reported: " + *message;
        else if (failed)
            reason = "Borg ended with error code " + std::to_string(latest->returncode) + ".";
        else if (missing)
            reason = "can't find its repository folder \u201c" + vortaRepoLabel(url) +
                     "\u201d. Is the disk connected, or was the folder moved?";
        else if (warned)
            reason = "Finished with warnings" + (message ? ": " + *message : std::string("."));

        // A missing folder and a warned run both set `warnings`. lastAttempt is the latest run's
        // start, and the constructor drops impossible dates.
        ToolStatus status(ToolStatus::Tool::vorta,
                          showNames ? std::optional(profile->name) : std::nullopt,
                          vortaRepoLabel(url), lastSuccess, latest ? latest->start : std::nullopt,
                          failed, missing || warned, std::move(reason), std::nullopt, false, now);
        // destinationKind is not a constructor parameter, so it is set afterwards, like the other
        // reader-set fields.
        status.destinationKind = local ? "local" : "remote";
        statuses.push_back(std::move(status));
    }
    return statuses;
}

std::optional<std::vector<ToolStatus>> readVorta(const Machine& mac, std::string_view path,
                                                 std::string_view logPath, Date now) {
    std::error_code error;
    // No file means absent (Vorta not installed), which differs from unreadable. If checking for
    // the file fails, it is also treated as absent.
    if (!std::filesystem::exists(mac.hostPath(path), error))
        return std::nullopt;
    // Names the four tables the copy needs. Per the header, missing any of them makes the result
    // unreadable.
    auto copy = SafeSQLite::copying(
        mac, path, {"backupprofilemodel", "repomodel", "eventlogmodel", "archivemodel"},
        databaseLimit, queryLimit);
    if (!copy)
        return unreadableStatus(now);

    // Only profiles with a repository give a status, and at most `maxToolJobs` of them: a
    // database of a million profiles must not become a million statuses.
    std::vector<VortaProfile> profiles;
    std::map<std::int64_t, std::vector<std::int64_t>> profilesOfRepo; // kept profiles only
    // The LEFT JOIN keeps profiles whose repository row is missing; their URL is NULL, so they are
    // dropped. Rows past the cap are still stepped through, just ignored.
    bool profilesRead = copy->rows(
        "SELECT p.id, p.name, r.url, p.repo_id FROM backupprofilemodel p "
        "LEFT JOIN repomodel r ON r.id = p.repo_id",
        [&](sqlite3_stmt* row) {
            if (profiles.size() >= maxToolJobs)
                return;
            std::optional<std::string> url = columnText(row, 2);
            if (!url || url->empty())
                return;
            const std::int64_t id = sqlite3_column_int64(row, 0);
            if (sqlite3_column_type(row, 3) != SQLITE_NULL)
                profilesOfRepo[sqlite3_column_int64(row, 3)].push_back(id);
            // A NULL name becomes "Default", which then hides the name when it is the only
            // profile.
            profiles.push_back({id, columnText(row, 1).value_or("Default"), std::move(url)});
        });
    std::vector<VortaEvent> events;
    // Reads only the newest 500 "create" rows by id. Their messages are cut at read time.
    bool eventsRead = copy->rows(
        "SELECT profile, subcommand, start_time, end_time, returncode, message FROM eventlogmodel "
        "WHERE subcommand = 'create' ORDER BY id DESC LIMIT 500",
        [&](sqlite3_stmt* row) {
            std::optional<std::string> message = columnText(row, 5);
            if (message)
                message = firstCharacters(*message, messageLimit);
            // Dates in any other form become absent rather than failing the read.
            events.push_back({columnText(row, 0), columnText(row, 1), vortaDate(columnText(row, 2)),
                              vortaDate(columnText(row, 3)), sqlite3_column_int64(row, 4),
                              std::move(message)});
        });
    // Archives also count when they were made outside Vorta; without them the event log decides.
    // One plain pass over the archives, keeping the greatest time text per repository of a kept
    // profile: letting SQLite group a million archives by repository sorts them all in a
    // temporary tree, which took seconds. Text compares as SQLite's MAX does (bytewise); text
    // too long to be a date is skipped.
    std::map<std::int64_t, std::string> newestArchive;
    // This query's result is not checked: if it fails, archives simply add nothing, and the status
    // is not marked unreadable.
    copy->rows("SELECT repo_id, time FROM archivemodel", [&](sqlite3_stmt* row) {
        if (sqlite3_column_type(row, 0) == SQLITE_NULL ||
            sqlite3_column_type(row, 1) != SQLITE_TEXT)
            return;
        const std::int64_t repo = sqlite3_column_int64(row, 0);
        if (!profilesOfRepo.contains(repo))
            return;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, 1));
        // A NULL text or one longer than 64 bytes is ignored.
        if (!text || size > longestArchiveTime)
            return;
        const std::string_view time(text, size);
        auto [kept, inserted] = newestArchive.try_emplace(repo, time);
        // For these zero-padded forms, bytewise order is time order, so the greatest text is the
        // newest archive. If that greatest text fails vortaDate, the repository gets no archive
        // time at all.
        if (!inserted && time > kept->second)
            kept->second = time;
    });
    std::map<std::int64_t, Date> archiveTimes;
    for (const auto& [repo, text] : newestArchive)
        if (auto time = vortaDate(text))
            for (const std::int64_t id : profilesOfRepo.at(repo))
                archiveTimes[id] = *time;
    copy->close();
    // Checked after close, so the copy is closed on every path.
    if (!profilesRead || !eventsRead)
        return unreadableStatus(now);

    addLogMessages(mac, logPath, events);
    // Only a result equal to false counts as missing, which matches the "definitely gone" rule of
    // vortaStatuses.
    auto folderMissing = [&](std::string_view folder) {
        return safeFolderExists(mac, folder, mac.home) == false;
    };
    return vortaStatuses(profiles, events, archiveTimes, folderMissing, now);
}

} // namespace quorvane
