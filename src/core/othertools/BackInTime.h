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

// Back In Time on a Linux computer: its profiles, their snapshots and the last run's stamps.
// Absent when Back In Time has no configuration.
std::optional<std::vector<ToolStatus>> readBackInTime(const Machine& mac, Date now);

// One profile of Back In Time's configuration (~/.config/backintime/config), with Back In Time's
// own defaults for keys that are not there.
struct BackInTimeProfile {
    std::string id;                  // "1", "2"...
    std::string name;                // "profile<N>.name"; "Main profile" or "Profile <N>"
    std::string mode = "local";      // "snapshots.mode": local, ssh, local_encfs, ssh_encfs
    std::string path;                // "snapshots.path" (mode local)
    std::string remotePath;          // "snapshots.local_encfs.path" or "snapshots.ssh.host"
    std::optional<std::string> host; // "snapshots.path.host", "…user", "…profile": the folders
    std::optional<std::string> user; // below <path>/backintime/ that hold the snapshots
    std::optional<std::string> profile;
    int scheduleMode = 0; // "schedule.mode" (older files: "snapshots.automatic_backup_mode")
    std::string customHours = "8,12,18,23"; // "schedule.custom_time", for mode 19
    int repeatPeriod = 1;                   // "schedule.repeatedly.period", for modes 25 and 27
    int repeatUnit = 20; // "schedule.repeatedly.unit": 10 hours, 20 days, 30 weeks, 40 months

    bool operator==(const BackInTimeProfile&) const = default;
};

// The profiles the text of Back In Time's configuration lists under "profiles" (colon-separated
// numbers; "1" without the key), in that order. Lines are "key=value"; other lines are ignored and
// a later line wins over an earlier one with the same key, as in Back In Time. Profile ids that are
// not numbers are skipped, and at most `maxToolJobs` profiles are kept.
std::vector<BackInTimeProfile> parseBackInTimeConfig(std::string_view text);

// Seconds between scheduled runs for the profile's schedule mode. Absent when it is disabled (0),
// runs at boot (1), or has a mode Back In Time does not define.
std::optional<std::int64_t> backInTimeInterval(const BackInTimeProfile& profile);

// The date of a snapshot folder named "YYYYMMDD-HHMMSS-NNN" (or without the "-NNN" tag), a
// wall-clock time in the current time zone. Absent for any other name.
std::optional<Date> backInTimeSnapshotDate(std::string_view folderName);

// The time in an anacron stamp file: "YYYYMMDD HHMM" or "YYYYMMDD", local time, with a trailing
// newline allowed. Absent for anything else.
std::optional<Date> backInTimeStamp(std::string_view text);

// What newer versions of Back In Time record about a profile's latest snapshot in
// $XDG_STATE_HOME/backintime-backup-status.json, an object keyed by profile name.
struct BackInTimeBackupStatus {
    std::optional<Date> lastBackup; // "Last Backup" / "Completed At"
    bool errors = false;            // "Last Backup" / "Status" is "Errors"
    std::optional<Date> lastFull;   // "Last Full Backup": the newest snapshot without errors

    bool operator==(const BackInTimeBackupStatus&) const = default;
};

// The entry of `profileName` in the text of that file; absent when the text is not a JSON object
// or has no object for that name. Members of the wrong type are left out.
std::optional<BackInTimeBackupStatus> parseBackInTimeStatus(std::string_view json,
                                                            std::string_view profileName);

} // namespace quorvane
