/*
 * Reads one check's worth of state from a machine and manages the log-reading mark. readCheck
 * gathers settings, run state, log, tools, reachability, OS and cloud-storage names for a Mac, and
 * only the other tools for any other machine. logWindowStart and logReadUpToAfter decide where the
 * next log read starts and how far the mark moves. advancedRestoreTest moves the restore test on
 * and returns it only when it changed.
 */
#include "cycle/CheckReading.h"

#include "checks/RestoreTest.h"
#include "othertools/OtherTools.h"
#include "othertools/SafeRead.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quorvane {

Date logWindowStart(const std::optional<Date>& logReadUpTo, Date now) {
    // An absent mark, or one older than logLookBack, starts the read logLookBack before now; a
    // mark ahead of now is clamped to now.
    const Date limit = addSeconds(now, -logLookBack);
    // A mark ahead of now (the clock was set back) would read nothing until the clock caught up.
    return logReadUpTo && *logReadUpTo > limit ? std::min(*logReadUpTo, now) : limit;
}

Date logReadUpToAfter(const std::optional<Date>& logReadUpTo, const std::optional<Date>& readAt,
                      Date now) {
    // Up to where the log was read, not the fold's time: entries logged while the check was
    // still reading come with the next one.
    const Date read = readAt ? std::min(*readAt, now) : now;
    // The mark never moves back: a mark of 100 with a read up to 90 stays at 100, and the result
    // is then capped at now.
    const Date kept = logReadUpTo ? std::max(*logReadUpTo, read) : read;
    return std::min(kept, now);
}

CheckReading readCheck(const Machine& mac, Date logSince, const WatchPreferences& prefs, Date now,
                       const ReachabilityProbe& probe) {
    CheckReading check;
    check.readAt = now;
    check.kind = mac.kind;
    if (!mac.isMac()) {
        check.tools =
            readOtherTools(mac, now, prefs.backupUnits.value_or(std::vector<std::string>{}));
        return check;
    }
    check.reading = readTimeMachineSettings(mac);
    if (check.reading.isRead())
        check.reading = SettingsReading::read(withDisplayNames(
            std::move(*check.reading.settings), readDestinationInfo(mac, checkToolTimeout)));
    check.run = readRunState(mac, checkToolTimeout);
    check.log = readTimeMachineLog(mac, logSince);
    check.tools = readOtherTools(mac, now);
    check.unreachable = unreachableHosts(check.reading, prefs, probe);
    check.os = currentOS(mac);
    check.cloudStorageNames = folderEntryNames(mac, mac.homePath("Library/CloudStorage"));
    return check;
}

std::optional<RestoreTestState> advancedRestoreTest(const Machine& mac,
                                                    std::optional<RestoreTestState> test,
                                                    const SettingsReading& reading, Date now) {
    if (!test || !reading.settings)
        return std::nullopt;
    const RestoreTestState before = *test;
    advanceRestoreTest(*test, *reading.settings, now, mac);
    // An unchanged test gives absent, so applyCheck keeps the test its own history holds.
    if (*test == before)
        return std::nullopt;
    return test;
}

std::vector<std::string> folderEntryNames(const Machine& mac, const std::string& folder) {
    std::vector<std::string> names;
    if (!isRealDirectory(mac, folder))
        return names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(mac.hostPath(folder), error), end;
         !error && entry != end; entry.increment(error))
        names.push_back(entry->path().filename().string());
    if (error)
        names.clear(); // a listing cut short is no listing
    // Sorted so equal folder contents give equal lists, whatever order the listing used.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace quorvane
