/*
 * Measures the watched backups against the 3-2-1 rule. protectionSummary counts one copy for the
 * machine itself. It adds one for each Time Machine destination with a completed backup, and one
 * for each other tool with a last success whose status could be read. Each counted backup's kind
 * of storage goes into a sorted set. Other tools' kinds come from toolKind, which mostly passes
 * the destination-kind word through arqPlace and placeKind. copiesLine and kindsLine turn the
 * count and kinds into text, and only a cloud kind marks the summary off-site.
 */
#include "health/ProtectionSummary.h"

#include <set>
#include <string_view>

namespace quorvane {

namespace {

// protectionSummary finds a cloud backup by looking up the same text that toolKind and placeKind
// return, so these names must stay identical.
constexpr std::string_view localDisk = "local disk";
constexpr std::string_view networkDisk = "network disk";
constexpr std::string_view cloud = "cloud";

// Exact, case-sensitive comparison, so "NAS" matches none of arqPlace's words.
bool oneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    for (std::string_view candidate : words)
        if (word == candidate)
            return true;
    return false;
}

// "unknown storage" is still entered as a kind, so a backup whose place isn't recognised adds a
// kind of its own. The return after the switch covers a value outside the four enumerators.
std::string_view placeKind(StoragePlace place) {
    switch (place) {
    case StoragePlace::local:
        return localDisk;
    case StoragePlace::network:
        return networkDisk;
    case StoragePlace::cloud:
        return cloud;
    case StoragePlace::unknown:
        return "unknown storage";
    }
    return "unknown storage";
}

// vorta and pikaBackup call anything other than "local", an absent word included, a remote server.
// dejaDup treats "google" and "microsoft" as cloud and "remote" as a network disk. Every other
// word, like those of the remaining tools, goes through arqPlace.
std::string_view toolKind(const ToolStatus& status) {
    switch (status.tool) {
    case ToolStatus::Tool::ccc:
    case ToolStatus::Tool::superDuper:
    case ToolStatus::Tool::chronoSync:
        return localDisk;
    case ToolStatus::Tool::backblaze:
        return cloud;
    case ToolStatus::Tool::vorta:
        return status.destinationKind == "local" ? localDisk : "remote server";
    case ToolStatus::Tool::pikaBackup:
        return status.destinationKind == "local" ? localDisk : "remote server";
    case ToolStatus::Tool::timeshift:
        return localDisk;
    case ToolStatus::Tool::dejaDup:
        if (status.destinationKind == "google" || status.destinationKind == "microsoft")
            return cloud;
        return status.destinationKind == "remote" ? networkDisk
                                                  : placeKind(arqPlace(status.destinationKind));
    case ToolStatus::Tool::arq:
    case ToolStatus::Tool::duplicati:
    case ToolStatus::Tool::backInTime:
    case ToolStatus::Tool::restic:
    case ToolStatus::Tool::borg:
    case ToolStatus::Tool::borgmatic:
    case ToolStatus::Tool::rsnapshot:
    case ToolStatus::Tool::rclone:
    case ToolStatus::Tool::kopia:
    case ToolStatus::Tool::duplicity:
    case ToolStatus::Tool::rdiffBackup:
    case ToolStatus::Tool::backupJob:
        return placeKind(arqPlace(status.destinationKind));
    }
    return "unknown storage";
}

// backups is copies minus the machine itself. For example copies 3 gives "Copies: 3: ", the
// machine's name, then " and 2 backups. Meets the 3-2-1 rule."; two or more backups meet the rule.
std::string copiesLine(int copies, Machine::Kind kind) {
    const int backups = copies - 1;
    const std::string machine = thisMachine(kind);
    if (backups == 0)
        return "Copies: only the files on " + machine +
               ". No backup has completed. The 3-2-1 rule suggests 3 copies.";
    if (backups == 1)
        return "Copies: 2: " + machine + " and 1 backup. The 3-2-1 rule suggests 3.";
    return "Copies: " + std::to_string(copies) + ": " + machine + " and " +
           std::to_string(backups) + " backups. Meets the 3-2-1 rule.";
}

// Fewer than two kinds gives the advice line. For example {"cloud", "local disk"} gives "Kinds of
// storage: cloud, local disk. Meets the 3-2-1 rule."
std::string kindsLine(const std::vector<std::string>& kinds) {
    if (kinds.size() < 2)
        return "Kinds of storage: " + (kinds.empty() ? std::string("none seen") : kinds.front()) +
               ". A second kind (for example cloud) guards against one failing.";
    std::string joined;
    for (const std::string& kind : kinds)
        joined += (joined.empty() ? "" : ", ") + kind;
    return "Kinds of storage: " + joined + ". Meets the 3-2-1 rule.";
}

} // namespace

StoragePlace arqPlace(const std::optional<std::string>& destinationKind) {
    if (!destinationKind)
        return StoragePlace::unknown;
    const std::string_view word = *destinationKind;
    if (oneOf(word, {"folder", "local"}))
        return StoragePlace::local;
    if (oneOf(word, {"nas", "sftp", "smb", "afp", "ssh"}))
        return StoragePlace::network;
    if (oneOf(word,
              {"b2", "s3", "aws", "wasabi", "arqcloud", "arq cloud", "arq_cloud", "googledrive",
               "google drive", "gdrive", "googlecloudstorage", "gcs", "onedrive", "dropbox",
               "azure", "backblaze", "s3compatible", "storj", "idrive"}))
        return StoragePlace::cloud;
    return StoragePlace::unknown;
}

ProtectionSummary protectionSummary(const std::optional<TimeMachineSettings>& settings,
                                    const std::vector<ToolStatus>& tools, Machine::Kind kind) {
    int copies = 1;
    std::set<std::string> kinds;
    if (settings) {
        for (const BackupDestination& destination : settings->destinations) {
            // A destination that has never completed a backup is not counted as a copy.
            if (!destination.lastCompleted())
                continue;
            ++copies;
            // Time Machine's network destinations count as a network disk, all others as a local
            // disk.
            kinds.emplace(destination.kind == BackupDestination::Kind::network ? networkDisk
                                                                               : localDisk);
        }
    }
    for (const ToolStatus& status : tools) {
        // Tools with no last success, or whose status couldn't be read, add neither a copy nor a
        // kind.
        if (!status.lastSuccess || status.unreadable)
            continue;
        ++copies;
        kinds.emplace(toolKind(status));
    }
    // Only a cloud copy is surely away from home: a network disk may sit in the same house.
    const bool cloudSeen = kinds.count(std::string(cloud)) != 0;

    ProtectionSummary summary;
    summary.copies = copies;
    // The set removes duplicates and sorts, so two local-disk backups add two copies but one kind.
    summary.kinds.assign(kinds.begin(), kinds.end());
    if (cloudSeen)
        summary.offSite = true;
    // The lines come in a fixed order: copies, kinds, off-site, sync services, then what isn't
    // counted.
    summary.lines = {
        copiesLine(copies, kind),
        kindsLine(summary.kinds),
        cloudSeen ? "Off-site copy: yes (cloud)."
                  : "Off-site copy: none that Quorvane Ombrel can see. A copy away from home "
                    "guards against theft, fire or flood.",
        std::string(kind == Machine::Kind::mac ? "iCloud Drive, iCloud Photos, Dropbox"
                                               : "Dropbox, Nextcloud, Google Drive") +
            " and similar aren't counted as copies: they sync, so a deletion or a damaged file "
            "reaches every device.",
        "Quorvane Ombrel only counts backups it watches. Other copies may exist.",
    };
    return summary;
}

} // namespace quorvane
