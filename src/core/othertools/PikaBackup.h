#pragma once

#include "base/Date.h"
#include "base/Machine.h"
#include "othertools/ToolStatus.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Pika Backup (a GNOME front end for Borg) on a Linux computer. It keeps two JSON files in its
// configuration folder: "backup.json", the backups with their repositories and schedules, and
// "history.json", each backup's recent runs (when each ended and how) and its last completed run.

// The configuration folder: home + "/.config/pika-backup", or the Flatpak's
// home + "/.var/app/org.gnome.World.PikaBackup/config/pika-backup" when only that one has a
// "backup.json".
std::string pikaBackupFolder(const Machine& mac);

// The largest files read; anything bigger is unreadable.
inline constexpr std::size_t pikaBackupsLimit = 1'000'000;
inline constexpr std::size_t pikaHistoryLimit = 5'000'000;

// One status per backup. Absent when there is no "backup.json" in either folder; one unreadable
// status (with a note) when a file is a link, too large, not JSON or not in Pika Backup's form.
std::optional<std::vector<ToolStatus>> readPikaBackup(const Machine& mac, Date now);

// The statuses from the texts of "backup.json" and "history.json" (absent when there is no
// history yet), in the order of the backups. Unknown keys are ignored. Each backup is named by its
// title, else by its repository (the folder name of a local one, the host of a remote one); its
// last success is the end of its newest completed run, its latest attempt the end of its newest
// run, which fails the backup when it failed and warns when it was stopped before it finished.
// An enabled schedule gives the interval (hourly, daily, weekly, or monthly taken as 31 days).
std::vector<ToolStatus> pikaBackupStatuses(std::string_view backups,
                                           std::optional<std::string_view> history, Date now);

} // namespace quorvane
