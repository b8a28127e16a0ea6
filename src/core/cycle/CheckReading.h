#pragma once

#include "base/Date.h"
#include "base/Machine.h"
#include "checks/Reachability.h"
#include "checks/RestoreTestState.h"
#include "health/Changes.h"
#include "health/Preferences.h"
#include "history/History.h"
#include "othertools/ToolStatus.h"
#include "timemachine/DestinationInfo.h"
#include "timemachine/TimeMachineLog.h"
#include "timemachine/TimeMachineSettings.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvane {

// The log is never read further back than this (36 hours).
inline constexpr double logLookBack = 129600;
// Seconds each `tmutil` call of a check may take.
inline constexpr double checkToolTimeout = 5.0;

// Everything one check reads off the watched Mac, gathered in one go on a background thread so
// that folding it in touches no file but the restore test's.
struct CheckReading {
    SettingsReading reading = SettingsReading::notSetUp(); // display names already merged
    std::optional<BackupRunState> run;                     // absent when `tmutil status` failed
    std::optional<LogReading> log;                         // absent when the log was not read
    std::vector<ToolStatus> tools;                         // the other backup applications
    std::set<std::string> unreachable;                     // network hosts that did not answer
    std::optional<OSVersion>
        os; // the watched Mac's macOS; none when its version file is unreadable
    std::vector<std::string> cloudStorageNames; // entries of ~/Library/CloudStorage, sorted
    // When the reading began (before the log was read): the next check reads the log from here,
    // so nothing logged while this check was still reading is skipped. Absent: the fold's `now`.
    std::optional<Date> readAt;
    // The restore test as this check moved it on: its file is changed here, in the reading, once
    // a backup completed after the test began. Absent when the check left it as it was.
    std::optional<RestoreTestState> restoreTest;
    // The kind of machine read: a Linux computer has no Time Machine, macOS or cloud folders.
    Machine::Kind kind = Machine::Kind::mac;

    bool operator==(const CheckReading&) const = default;
};

// Where a check starts reading the log: the later of where the previous one stopped and 36
// hours before `now`, never after `now`.
Date logWindowStart(const std::optional<Date>& logReadUpTo, Date now);

// Where the log has been read up to once a check that began reading at `readAt` (absent: at
// `now`) is folded in: the later of that and the earlier mark, so it never moves back, and
// never after `now`, so a clock set back does not leave the mark in the future.
Date logReadUpToAfter(const std::optional<Date>& logReadUpTo, const std::optional<Date>& readAt,
                      Date now);

// Reads the watched machine for one check. On a Mac, in this order: Time Machine's settings
// (with display names from `tmutil destinationinfo` when they were read), the run state, the
// log since `logSince`, the other tools, the network hosts (probed only when `prefs.nasCheckOn`
// and the settings were read), the macOS version and the cloud-storage folder names. On a Linux
// computer only its backup tools (with `prefs.backupUnits`), and Time Machine counts as not set
// up. `readAt` is `now`. Blocks for as long as the tools and probes take; never throws.
CheckReading readCheck(const Machine& mac, Date logSince, const WatchPreferences& prefs, Date now,
                       const ReachabilityProbe& probe = isReachable);

// The restore test `test` moved on by this reading: a test waiting for a backup whose
// destinations (in `reading`) show one completed after it began has its file changed on `mac`.
// Absent when nothing changed, so the fold never puts back an older copy. The only write a check
// makes, so it happens with the reading, off the main thread; the fold takes the result as a
// value.
std::optional<RestoreTestState> advancedRestoreTest(const Machine& mac,
                                                    std::optional<RestoreTestState> test,
                                                    const SettingsReading& reading, Date now);

// The names of the entries of `folder` (a Mac path), sorted; empty when it is not a real folder
// or cannot be listed.
std::vector<std::string> folderEntryNames(const Machine& mac, const std::string& folder);

} // namespace quorvane
