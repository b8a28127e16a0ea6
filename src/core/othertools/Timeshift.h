#pragma once

#include "base/Date.h"
#include "base/Machine.h"
#include "othertools/ToolStatus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Timeshift's system snapshots on a Linux computer: its settings file
// (/etc/timeshift/timeshift.json) and the snapshots' info.json files on the snapshot device.
// Absent when Timeshift is not set up.
std::optional<std::vector<ToolStatus>> readTimeshift(const Machine& mac, Date now);

// What the reader takes from Timeshift's settings file.
struct TimeshiftSettings {
    std::string deviceUUID; // "backup_device_uuid"; empty when no device was chosen
    bool btrfs = false;     // "btrfs_mode"
    bool hourly = false, daily = false, weekly = false, monthly = false, boot = false;

    bool operator==(const TimeshiftSettings&) const = default;
};

// The settings in the text of timeshift.json. Timeshift writes every value as a string ("true",
// "5"); real JSON booleans are taken too. Absent when the text is not a JSON object, or when
// "backup_device_uuid" or "btrfs_mode" is there with a type Timeshift never writes.
std::optional<TimeshiftSettings> parseTimeshiftSettings(std::string_view json);

// Seconds between scheduled snapshots: the most frequent of the hourly, daily, weekly and monthly
// schedules that are on. Absent with none of them on (only at boot, or not scheduled).
std::optional<std::int64_t> timeshiftInterval(const TimeshiftSettings& settings);

// When a snapshot was taken, from the text of its info.json: the "created" member, seconds since
// 1970 as Timeshift writes it (a string of digits; a JSON number is taken too). Absent for
// anything else.
std::optional<Date> timeshiftSnapshotDate(std::string_view infoJSON);

// One line of a mount table.
struct MountEntry {
    std::string device;     // "/dev/sdb1", octal escapes decoded
    std::string mountPoint; // "/media/ann/Backup Disk", octal escapes decoded
    std::string type;       // "ext4"
    std::string options;    // "rw,relatime,subvol=/"

    bool operator==(const MountEntry&) const = default;
};

// The entries of a mount table in the kernel's format (/proc/self/mounts, /etc/mtab), with the
// escapes \040 (space), \011, \012 and \134 decoded. Lines with fewer than four fields are
// skipped; at most 10,000 entries are kept.
std::vector<MountEntry> parseMountTable(std::string_view text);

// The machine's mount table: its own /proc/self/mounts (the kernel's view, which /etc/mtab links
// to on current systems), or a plain /etc/mtab file when that cannot be read. Absent when neither
// can.
std::optional<std::string> readMountTable(const Machine& mac);

} // namespace quorvane
