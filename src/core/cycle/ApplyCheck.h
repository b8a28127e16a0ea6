#pragma once

#include "base/Date.h"
#include "cycle/CheckReading.h"
#include "health/Issue.h"
#include "health/Preferences.h"
#include "history/History.h"
#include "timemachine/Reasons.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// How long a newly excluded path keeps being reported (7 days).
inline constexpr double newExclusionWindow = 604800;

// The amber issue shown while alerts are on but the desktop refuses notifications.
inline constexpr std::string_view notificationsBlockedTitle =
    "Alerts are turned off in System Settings";
inline constexpr std::string_view notificationsBlockedDetail =
    "Quorvane Ombrel can't alert you until they're allowed.";
inline constexpr std::string_view notificationsBlockedCheck =
    "Open System Settings, Notifications, Quorvane Ombrel, and allow notifications.";
Issue notificationsBlockedIssue();

// What the fold carries over from the checks before it, besides the history.
struct CarriedOver {
    // The failure reasons published by the last check, destination ID -> reason.
    std::map<std::string, FailureReason> reasons;
    // The preferences the last check was folded with; absent: the same as now.
    std::optional<WatchPreferences> prefs;

    bool operator==(const CarriedOver&) const = default;
};

// What a check leaves behind once its reading is folded in.
struct CheckOutcome {
    HistoryRecord history;     // the history to publish and save
    std::vector<Issue> issues; // ordered, softened, with the cloud-folder issue last
    // Destination ID -> why its backups fail. Absent when the settings were not read: the
    // previously published reasons stay as they were.
    std::optional<std::map<std::string, FailureReason>> reasons;
    // Whether the log could be read; absent when this check learnt nothing about it (the log
    // read failed or did not happen), so the published value stays as it was.
    std::optional<bool> logAllowed;

    bool operator==(const CheckOutcome&) const = default;
};

// The failure reasons the log's lines give, in log order (lines that give none are skipped).
std::vector<FailureReason> logReasons(const std::optional<LogReading>& log);

// Which reason explains each destination's failures: destinations that completed and have not
// failed since get none; the others take the newest log evidence for them: the latest reason of
// this check's log that suits them (not a failed notification; the NAS reasons only for network
// destinations), else the reason they had (`before`), else the newest reason their failed events
// in the history hold, and only without any of these their result code's. So a check that reads
// no new lines keeps a reason as it was, across restarts too.
std::map<std::string, FailureReason>
destinationReasons(const TimeMachineSettings& settings, const std::vector<FailureReason>& reasons,
                   const std::map<std::string, FailureReason>& before = {},
                   const std::vector<HistoryEvent>& events = {});

// Folds one check's reading into the history and the issues; pure, it touches no file (the
// restore test comes advanced with the reading, and is taken when it is still the test the
// history holds). `history` is the history as it stands when the reading arrives.
// An announced issue that is gone only because a preference changed since the last check (the
// threshold, away, a switched-off check: `before.prefs` would still raise it from this reading)
// is forgotten here without a resolved notice; that notice needs the reading to show the cause
// gone.
CheckOutcome applyCheck(const CheckReading& reading, const WatchPreferences& prefs,
                        HistoryRecord history, bool notificationsBlocked, Date now,
                        const CarriedOver& before = {});

} // namespace quorvane
