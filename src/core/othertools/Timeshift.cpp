/*
 * Reads Timeshift's setup and turns it into one status for its system snapshots. readTimeshift
 * parses /etc/timeshift/timeshift.json and checks the device UUID. deviceMounts then finds where
 * that device is mounted, using readMountTable, parseMountTable and topLevelSubvolume. Under each
 * mount it tries the snapshots folder and lists it, keeping only the newest snapshot names. It
 * reads their info.json files newest first until one gives a date. Every outcome is one ToolStatus
 * built by snapshotStatus: one of the fixed notes for each way the reading stops early, or a
 * status carrying the last snapshot date and the schedule's interval.
 */
#include "othertools/Timeshift.h"

#include "health/Days.h"
#include "othertools/FixedDate.h"
#include "othertools/MachineFolder.h"
#include "othertools/ShallowJSON.h"
#include "othertools/ToolText.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvane {

namespace {

using nlohmann::json;

// Byte caps for the settings file, each info.json and the mount table; parseMountTable keeps at
// most mostMounts entries.
constexpr std::size_t settingsLimit = 1'000'000;
constexpr std::size_t infoLimit = 64'000;
constexpr std::size_t mountTableLimit = 4'000'000;
constexpr std::size_t mostMounts = 10'000;
// Only the newest few snapshot folders are kept while listing, so a repository of any size costs
// the same memory; their info.json files are read newest first until one gives a date.
constexpr std::size_t newestKept = 8;
// The snapshot listing is bounded in time and entry count; a listing that does not complete within
// them gives slowNote, not a partial answer.
constexpr double listingSeconds = 5.0;
constexpr std::size_t mostEntries = 2'000'000;
constexpr std::string_view jobName = "System snapshots";
// A snapshot folder name must have exactly this length and parse with readDateFields in this form;
// other folders in the snapshots directory are ignored.
constexpr std::string_view nameForm = "yyyy-MM-dd_HH-mm-ss";

constexpr std::string_view settingsNote =
    "Timeshift's settings file couldn't be read; open Timeshift and save its settings again.";
constexpr std::string_view disconnectedNote = "The Timeshift snapshot disk isn't connected.";
constexpr std::string_view btrfsNote =
    "Timeshift's btrfs snapshots aren't visible while only the system's subvolumes are mounted; "
    "open Timeshift to see them.";
constexpr std::string_view slowNote =
    "Timeshift's snapshot folder took too long to read; open Timeshift to see its snapshots.";
constexpr std::string_view recordsNote =
    "Timeshift's newest snapshots have no readable record; open Timeshift to check them.";

// The one date is passed as both lastSuccess and lastAttempt, and failed is always false: a
// snapshot is only counted once it has a record. The constructor still filters the date through
// plausibleDate.
ToolStatus snapshotStatus(std::optional<Date> lastSuccess, bool warnings,
                          std::optional<std::string> reason, bool unreadable, Date now) {
    ToolStatus status(ToolStatus::Tool::timeshift, std::string(jobName), std::nullopt, lastSuccess,
                      lastSuccess, false, warnings, std::move(reason), std::nullopt, unreadable,
                      now);
    status.destinationKind = "local";
    return status;
}

// Every early stop in readTimeshift returns through here: one unreadable status whose note tells
// the user what to do.
std::vector<ToolStatus> unreadable(std::string_view note, Date now) {
    ToolStatus status = snapshotStatus(std::nullopt, false, std::nullopt, true, now);
    status.note = std::string(note);
    return {std::move(status)};
}

// A flag as Timeshift writes it ("true") or as JSON ("true" without quotes).
bool flag(const json& settings, const char* key) {
    // A missing key counts as off. Any other string, such as "True" or "1", is also off, as is any
    // other type.
    const auto found = settings.find(key);
    if (found == settings.end())
        return false;
    return (found->is_boolean() && found->get<bool>()) ||
           (found->is_string() && found->get_ref<const std::string&>() == "true");
}

// A device UUID as it appears in /dev/disk/by-uuid: letters, digits and dashes.
bool plainUUID(std::string_view uuid) {
    // Anything outside this character set, including '/' or '.', fails here, so the UUID can only
    // name one entry when joined to "/dev/disk/by-uuid/".
    return !uuid.empty() && uuid.size() <= 64 && std::all_of(uuid.begin(), uuid.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-' || c == '_';
    });
}

// A backslash followed by three octal digits becomes that byte. For example, "\040" gives 0*64 +
// 4*8 + 0 = 32, a space. "\000" and values of 256 or more, such as "\777" = 511, are copied as
// literal text, as is a backslash with fewer than three digits after it.
std::string unescapedMountField(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '7'; })) {
                const int value =
                    (digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0');
                if (value > 0 && value < 256) {
                    text += static_cast<char>(value);
                    i += 3;
                    continue;
                }
            }
        }
        text += field[i];
    }
    return text;
}

bool topLevelSubvolume(const MountEntry& entry) {
    // Wrapping the options in commas makes a match only on a whole option, so "subvol=/@home" does
    // not count as "subvol=/".
    const std::string options = "," + entry.options + ",";
    return options.find(",subvol=/,") != std::string::npos ||
           options.find(",subvolid=5,") != std::string::npos;
}

// The mount points of the snapshot device, top-level btrfs mounts first, then Timeshift's own
// mount point, which it uses while it works.
std::pair<std::vector<std::string>, bool> deviceMounts(const Machine& mac,
                                                       const std::string& uuid) {
    // The by-uuid link is resolved only when that entry exists. Otherwise only table entries
    // written as "UUID=..." can match.
    std::optional<std::string> device;
    if (auto byUUID = MachineFolder::open(mac, "/dev/disk/by-uuid"); byUUID && byUUID->has(uuid))
        device = resolvedMachinePath(mac, "/dev/disk/by-uuid/" + uuid);
    std::vector<std::string> mounts;
    std::vector<std::string> others;
    if (std::optional<std::string> table = readMountTable(mac)) {
        for (const MountEntry& entry : parseMountTable(*table)) {
            // An entry matches when it names the UUID directly, or when its /dev path resolves to
            // the same device node as the by-uuid link.
            const bool match = entry.device == "UUID=" + uuid ||
                               (device && entry.device.starts_with("/dev/") &&
                                resolvedMachinePath(mac, entry.device) == device);
            // Only absolute mount points are kept. Top-level btrfs mounts go to the front so
            // readTimeshift tries them before other mounts of the same device.
            if (match && !entry.mountPoint.empty() && entry.mountPoint.front() == '/')
                (topLevelSubvolume(entry) ? mounts : others).push_back(entry.mountPoint);
        }
    }
    // This is computed before the fixed Timeshift path is appended, so that path never counts as
    // the device being connected. readTimeshift relies on this to choose disconnectedNote.
    const bool mounted = !mounts.empty() || !others.empty();
    mounts.insert(mounts.end(), others.begin(), others.end());
    mounts.push_back("/run/timeshift/backup");
    return {std::move(mounts), mounted};
}

} // namespace

std::optional<std::string> readMountTable(const Machine& mac) {
    // /proc/self/mounts is tried first, then /etc/mtab. Each path is resolved through links, then
    // split into its folder and file name. A result like "/mtab" has its slash at 0, so the folder
    // is "/".
    for (std::string_view path : {"/proc/self/mounts", "/etc/mtab"}) {
        const std::optional<std::string> resolved = resolvedMachinePath(mac, path);
        if (!resolved)
            continue;
        const std::size_t slash = resolved->rfind('/');
        auto folder = MachineFolder::open(mac, slash == 0 ? "/" : resolved->substr(0, slash));
        if (!folder)
            continue;
        // A file that cannot be read within mountTableLimit moves on to the next candidate.
        if (auto text = folder->readText(resolved->substr(slash + 1), mountTableLimit))
            return text;
    }
    return std::nullopt;
}

std::optional<TimeshiftSettings> parseTimeshiftSettings(std::string_view text) {
    const json settings = shallowJSON(text);
    if (!settings.is_object())
        return std::nullopt;
    TimeshiftSettings result;
    // A missing UUID leaves deviceUUID empty, which readTimeshift treats as no device chosen. A
    // UUID that is present but not a string rejects the whole file.
    if (auto uuid = settings.find("backup_device_uuid"); uuid != settings.end()) {
        if (!uuid->is_string())
            return std::nullopt;
        result.deviceUUID = uuid->get<std::string>();
    }
    // Only btrfs_mode and the UUID reject the file on a wrong type. A schedule key of an odd type
    // just reads as off through flag.
    if (auto mode = settings.find("btrfs_mode");
        mode != settings.end() && !mode->is_string() && !mode->is_boolean())
        return std::nullopt;
    result.btrfs = flag(settings, "btrfs_mode");
    result.hourly = flag(settings, "schedule_hourly");
    result.daily = flag(settings, "schedule_daily");
    result.weekly = flag(settings, "schedule_weekly");
    result.monthly = flag(settings, "schedule_monthly");
    result.boot = flag(settings, "schedule_boot");
    return result;
}

// Checked from most to least frequent, so the first schedule that is on is the shortest. A month
// is taken as 31 days, 2,678,400 seconds. Boot-only gives no interval.
std::optional<std::int64_t> timeshiftInterval(const TimeshiftSettings& settings) {
    if (settings.hourly)
        return 3600;
    if (settings.daily)
        return 86400;
    if (settings.weekly)
        return 7 * 86400;
    if (settings.monthly)
        return 31 * 86400;
    return std::nullopt;
}

// A string "created" must parse entirely as a decimal integer. A number must be finite, so the
// conversion never receives an infinite value or NaN.
std::optional<Date> timeshiftSnapshotDate(std::string_view infoJSON) {
    const json info = shallowJSON(infoJSON);
    if (!info.is_object())
        return std::nullopt;
    const auto created = info.find("created");
    if (created == info.end())
        return std::nullopt;
    if (created->is_string()) {
        const std::optional<std::int64_t> seconds =
            decimalInteger(created->get_ref<const std::string&>());
        if (!seconds)
            return std::nullopt;
        return dateFromUnix(static_cast<double>(*seconds));
    }
    if (created->is_number()) {
        const double seconds = created->get<double>();
        if (std::isfinite(seconds))
            return dateFromUnix(seconds);
    }
    return std::nullopt;
}

std::vector<MountEntry> parseMountTable(std::string_view text) {
    std::vector<MountEntry> entries;
    // The text is consumed line by line. Parsing stops after mostMounts entries, even if more
    // lines remain.
    while (!text.empty() && entries.size() < mostMounts) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        std::vector<std::string_view> fields;
        // Only the first four whitespace-separated fields are taken; the dump and pass columns are
        // ignored. For example, "/dev/sdb1 /mnt ext4 rw 0 0" yields "/dev/sdb1", "/mnt", "ext4"
        // and "rw".
        while (fields.size() < 4) {
            const std::size_t start = line.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                break;
            line.remove_prefix(start);
            const std::size_t end = line.find_first_of(" \t");
            fields.push_back(line.substr(0, end));
            line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
        }
        // Comment lines and lines with fewer than four fields are skipped. The device and mount
        // point are unescaped; the type and options are kept as written.
        if (fields.size() < 4 || fields[0].starts_with('#'))
            continue;
        entries.push_back({unescapedMountField(fields[0]), unescapedMountField(fields[1]),
                           std::string(fields[2]), std::string(fields[3])});
    }
    return entries;
}

std::optional<std::vector<ToolStatus>> readTimeshift(const Machine& mac, Date now) {
    // With no settings file, Timeshift counts as not set up and nothing is reported.
    std::optional<MachineFolder> etc = MachineFolder::open(mac, "/etc/timeshift");
    if (!etc || !etc->has("timeshift.json"))
        return std::nullopt;
    const std::optional<std::string> text = etc->readText("timeshift.json", settingsLimit);
    const std::optional<TimeshiftSettings> settings =
        text ? parseTimeshiftSettings(*text) : std::nullopt;
    // A file that cannot be read or parsed gives the same note as a UUID with characters outside
    // plainUUID's set.
    if (!settings || (!settings->deviceUUID.empty() && !plainUUID(settings->deviceUUID)))
        return unreadable(settingsNote, now);
    // With no device chosen, there is nothing to look for; the status is marked as having no
    // backups set up rather than as unreadable.
    if (settings->deviceUUID.empty()) {
        ToolStatus status = snapshotStatus(std::nullopt, false, std::nullopt, false, now);
        status.noBackupsSetUp = true;
        return std::vector<ToolStatus>{std::move(status)};
    }

    // Mounts are tried in deviceMounts' order and the first that opens wins. The root mount maps
    // to "" so the path does not start with "//".
    const auto [mounts, mounted] = deviceMounts(mac, settings->deviceUUID);
    const std::string snapshots =
        settings->btrfs ? "/timeshift-btrfs/snapshots" : "/timeshift/snapshots";
    std::optional<MachineFolder> folder;
    for (const std::string& mount : mounts)
        if ((folder = MachineFolder::open(mac, (mount == "/" ? "" : mount) + snapshots)))
            break;
    // Folder not found: with no mount at all, the disk is disconnected; with btrfs, the snapshots
    // are hidden. For a mounted non-btrfs device, the code goes on with no names and reports no
    // completed snapshot.
    if (!folder && !mounted)
        return unreadable(disconnectedNote, now);
    if (!folder && settings->btrfs)
        return unreadable(btrfsNote, now);

    // Snapshot folders are named by their local time, so the newest names sort last.
    std::vector<std::string> newest;
    bool complete = true;
    // The names are kept sorted ascending and capped at newestKept. When the list is full, a name
    // no newer than the oldest kept is dropped at once; otherwise it is inserted in order and the
    // oldest is removed.
    if (folder)
        complete = folder->forEachFolder(
            [&](std::string_view name) {
                if (name.size() != nameForm.size() || !readDateFields(name, nameForm))
                    return;
                if (newest.size() == newestKept && name <= newest.front())
                    return;
                newest.insert(std::upper_bound(newest.begin(), newest.end(), name),
                              std::string(name));
                if (newest.size() > newestKept)
                    newest.erase(newest.begin());
            },
            listingSeconds, mostEntries);
    if (!complete)
        return unreadable(slowNote, now);

    std::optional<Date> lastSuccess;
    // The walk goes from the newest name back and stops at the first snapshot whose record gives a
    // plausible date. Folders that are missing, marked for deletion or without a readable
    // info.json are passed over.
    for (auto name = newest.rbegin(); name != newest.rend() && !lastSuccess; ++name) {
        std::optional<MachineFolder> snapshot = folder->child(*name);
        // A snapshot being removed carries a "delete" mark; one without info.json never finished.
        if (!snapshot || snapshot->has("delete"))
            continue;
        if (auto info = snapshot->readText("info.json", infoLimit))
            lastSuccess = plausibleDate(timeshiftSnapshotDate(*info), now);
    }
    // Names were found but none gave a date, so the result is unreadable, not "no backup". An
    // empty list falls through with no lastSuccess.
    if (!newest.empty() && !lastSuccess)
        return unreadable(recordsNote, now);

    // A boot schedule counts as scheduled here, although timeshiftInterval gives it no interval.
    // With no schedule at all, the status carries a warning with this reason.
    const bool scheduled = settings->hourly || settings->daily || settings->weekly ||
                           settings->monthly || settings->boot;
    ToolStatus status = snapshotStatus(
        lastSuccess, !scheduled,
        scheduled ? std::nullopt
                  : std::optional<std::string>("set to take snapshots only when you make one."),
        false, now);
    status.interval = timeshiftInterval(*settings);
    return std::vector<ToolStatus>{std::move(status)};
}

} // namespace quorvane
