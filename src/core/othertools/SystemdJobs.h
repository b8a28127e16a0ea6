#pragma once

#include "base/Date.h"
#include "base/Machine.h"
#include "othertools/ToolStatus.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// Backup jobs systemd runs on a Linux computer. Each scope (system units, then the user's) is read
// with the machine's own systemctl and journalctl through the trusted runner, with these command
// lines (the user scope adds "--user" right after the tool's name):
//
//   systemctl list-units --type=service --all --no-legend --plain --no-pager
//   systemctl list-unit-files --type=service --no-legend --no-pager
//   systemctl show --timestamp=utc -p <systemdServiceProperties> -- UNIT...
//   systemctl show --timestamp=utc -p <systemdTimerProperties> -- TIMER...
//   journalctl --unit UNIT --output json --lines <systemdJournalLines> --no-pager
//
// A job is a service that is a backup job by its program (a backup program named by ExecStart or
// by the unit's name, and run once at a time: Type=oneshot or started by a timer), or a service
// the user named. Its journal tells the newest successful and failed runs (systemd's own messages
// with the catalog's ids for a unit that succeeded or failed) and the last line the job's own
// process wrote before a failure; `systemctl show` adds the latest run since boot, and the
// triggering timer the interval.

inline constexpr std::string_view systemctlPath = "/usr/bin/systemctl";
inline constexpr std::string_view journalctlPath = "/usr/bin/journalctl";
inline constexpr std::string_view systemdServiceProperties =
    "Id,LoadState,Type,ExecStart,TriggeredBy,Result,ActiveState,ExecMainStartTimestamp,"
    "ExecMainExitTimestamp,ExecMainStatus";
inline constexpr std::string_view systemdTimerProperties =
    "Id,TimersCalendar,TimersMonotonic,LastTriggerUSec,NextElapseUSecRealtime";
inline constexpr int systemdJournalLines = 1000;
inline constexpr std::size_t systemdJournalBytes = 4'000'000;
// Units looked at per scope, and jobs whose journal is read in all.
inline constexpr std::size_t maxSystemdUnits = 1000;
inline constexpr std::size_t maxSystemdJournals = 32;

struct SystemdLimits {
    double callTimeout = 5.0; // seconds for one systemctl or journalctl run
    double budget = 30.0; // seconds for the whole reading; journals not read by then are skipped
};

// One unit's block of `systemctl show`: its properties in order (a property may repeat, as
// ExecStart does for each command).
using SystemdProperties = std::vector<std::pair<std::string, std::string>>;

// The blocks of `systemctl show` for several units, separated by empty lines. Lines without "="
// are skipped. At most `maxSystemdUnits` blocks.
std::vector<SystemdProperties> parseSystemctlShow(std::string_view output);

// The first value of `key` in a block, if any.
std::optional<std::string> systemdProperty(const SystemdProperties& block, std::string_view key);

// A timestamp as `systemctl show --timestamp=utc` prints it ("Sat 2024-06-01 02:00:03 UTC", with
// or without a fraction of a second), or "@" and seconds since 1970. Absent for anything else.
std::optional<Date> systemdTimestamp(std::string_view text);

// Seconds of a systemd time span ("1d", "1w 2d 3h", "30min", "1.5h"); absent when not one.
std::optional<double> systemdTimeSpan(std::string_view text);

// Seconds between the runs of an OnCalendar= expression in the form systemd prints ("*-*-*
// 02:00:00", "Mon *-*-* 00:00:00", "*-*-01 00:00:00", "*-*-* 00/6:00:00") or a shortcut
// ("daily"). For a list of days or hours, the longest gap. Absent for what it cannot tell.
std::optional<double> calendarInterval(std::string_view spec);

// Seconds between a timer's runs: the shortest of its calendar and OnUnitActive/Inactive
// schedules, else its next elapse minus its last trigger when both are known.
std::optional<std::int64_t> timerInterval(const SystemdProperties& timer);

// The services named by `list-units --plain` or `list-unit-files` output, in order: the first
// word of each line (after a status marker), kept only when it is a valid unit name.
std::vector<std::string> systemdUnitNames(std::string_view output);

// A name systemd accepts for a service: letters, digits and ":-_.\\@", at most 255 bytes, ending
// in ".service", not a template ("x@.service"). Control characters make a name invalid.
bool isServiceName(std::string_view name);

// The backup program a service runs: the first argument of an ExecStart command that is one of
// the programs (by its file name), else a program the unit's name begins a word with
// ("restic-backup.service", "borgmatic.service"). Absent for neither.
std::optional<ToolStatus::Tool> systemdJobTool(std::string_view unit,
                                               const std::vector<std::string>& execStart);

// What a unit's journal says about its runs.
struct JournalRuns {
    std::optional<Date> lastSuccess;          // the newest "unit succeeded"
    std::optional<Date> lastFailure;          // the newest "unit failed" or "start job failed"
    std::optional<Date> lastStart;            // the newest start job
    std::optional<std::string> failureLine;   // last line of the job's own before that failure
    std::optional<std::string> failureResult; // its UNIT_RESULT ("exit-code", "timeout"...)
    std::optional<std::int64_t> exitStatus;   // its main process's exit status, when logged

    bool operator==(const JournalRuns&) const = default;
};

// The runs in `journalctl --output json` output for `unit` (one JSON object per line, oldest
// first). systemd's own messages are those of PID 1 or of a process named "systemd" (the user's
// manager); the job's own lines are the others of that unit. Lines that are not JSON objects are
// skipped; only the last `systemdJournalLines` entries count.
JournalRuns parseJournalRuns(std::string_view output, std::string_view unit);

// The status of one job from its `systemctl show` block, its journal (when read) and its
// interval. Unreadable with a note when neither tells anything about its runs and the journal
// could not be read.
ToolStatus systemdJobStatus(ToolStatus::Tool tool, std::string name,
                            const SystemdProperties& service,
                            const std::optional<JournalRuns>& journal,
                            std::optional<std::int64_t> interval, Date now);

// Absent when there is no systemctl (no systemd) or no job in either scope. Units named in
// `backupUnits` (".service" may be left off) are jobs whatever they run; one systemd does not
// know, or a name that is not a unit name, gives an unreadable status saying so.
std::optional<std::vector<ToolStatus>> readSystemdJobs(const Machine& mac,
                                                       const std::vector<std::string>& backupUnits,
                                                       Date now, const SystemdLimits& limits = {});

} // namespace quorvane
