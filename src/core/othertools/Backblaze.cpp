/*
 * Reads the small files the Backblaze client keeps and turns them into one ToolStatus.
 * readBackblaze checks the install folder and reads the two XML reports within a size limit. When
 * at least one report exists, it also reads the schedule setting and, if the pause file exists,
 * that file's text. parseBackblaze pulls values out of these texts by plain text search and
 * decides the warning and its reason, using backblazePauseText for the pause wording.
 */
#include "othertools/Backblaze.h"

#include "health/Days.h"
#include "othertools/SafeRead.h"
#include "othertools/ToolText.h"
#include "timemachine/StatusText.h"

#include <filesystem>
#include <string>
#include <utility>

namespace quorvane {

namespace {

// Size caps passed to readSmallText: the reports and the settings file may hold up to a million
// bytes, the pause file far less.
constexpr std::size_t reportLimit = 1'000'000;
constexpr std::size_t pauseLimit = 64'000;
// A pause ending further ahead than this is not believed: it is shown without an end.
constexpr double longestPause = 34'560'000.0; // 400 days

constexpr std::string_view manualOnly = "set to back up only when you click Backup Now.";

// backblazeReports already ends in a slash, so the file name is appended as is; dataFile adds
// "/bzdata/" itself because backblazeInstall has no trailing slash.
std::string report(std::string_view file) {
    return std::string(backblazeReports) + std::string(file);
}

std::string dataFile(std::string_view file) {
    return std::string(backblazeInstall) + "/bzdata/" + std::string(file);
}

// The error_code overload makes a failed check count as absent instead of throwing.
bool exists(const Machine& mac, std::string_view path) {
    std::error_code error;
    return std::filesystem::exists(mac.hostPath(path), error);
}

// The reports are not parsed as XML: the value of the first `name="..."` found by plain search.
std::optional<std::string_view> attribute(std::optional<std::string_view> text,
                                          std::string_view name) {
    // Example: for the text `<x gmt_millis="1500">` and the name "gmt_millis", the needle is
    // `gmt_millis="` and the result is "1500". A value with no closing quote gives absent.
    if (!text)
        return std::nullopt;
    const std::string needle = std::string(name) + "=\"";
    std::size_t at = text->find(needle);
    if (at == std::string_view::npos)
        return std::nullopt;
    at += needle.size();
    std::size_t close = text->find('"', at);
    if (close == std::string_view::npos)
        return std::nullopt;
    return text->substr(at, close - at);
}

// The value is milliseconds since the Unix epoch, so "1500" becomes 1.5 seconds after it; text
// that is not a number gives absent.
std::optional<Date> millisDate(std::optional<std::string_view> value) {
    if (!value)
        return std::nullopt;
    std::optional<double> millis = decimalNumber(*value);
    if (!millis)
        return std::nullopt;
    return dateFromUnix(*millis / 1000.0);
}

} // namespace

std::optional<std::string> backblazePauseText(std::optional<std::string_view> pauseInfo, Date now) {
    // A pause file that could not be read, or was too large to read, still counts as a pause, just
    // without details.
    if (!pauseInfo)
        return "paused.";
    const std::optional<Date> until = plausibleDate(
        millisDate(attribute(pauseInfo, "pauseuntil_gmt_millis")), addSeconds(now, longestPause));
    // The pause end is at or before now, so the pause is over; parseBackblaze then falls back to
    // the manual-only note or to no warning.
    if (until && *until <= now)
        return std::nullopt;
    const std::string why = lowercased(attribute(pauseInfo, "pauseuntil_reason").value_or(""));
    // The reason is matched case-insensitively, and the time of the next try is shown only when
    // the pause end was believed.
    if (why.find("down") != std::string::npos || why.find("network") != std::string::npos) {
        std::string again = until ? " It tries again " + shortDate(*until, now) + "." : "";
        return "can't reach its servers right now, so backing up is on hold." + again;
    }
    if (!until)
        return "paused.";
    return "paused until " + shortDate(*until, now) + ".";
}

ToolStatus parseBackblaze(std::optional<std::string_view> lastCompleted,
                          std::optional<std::string_view> remaining, bool paused,
                          std::optional<std::string_view> schedule,
                          std::optional<std::string_view> pauseInfo, Date now) {
    // Each value stays absent when its report or attribute is missing or not a number.
    const std::optional<Date> last = millisDate(attribute(lastCompleted, "gmt_millis"));
    std::optional<std::int64_t> remainingFiles;
    if (std::optional<std::string_view> value = attribute(remaining, "remainingnumfilesforbackup"))
        remainingFiles = decimalInteger(*value);
    // Comparing the optional to text is false when no schedule was read, so an unknown schedule is
    // not treated as manual.
    const bool manual = schedule == "only_when_click_backup_now";

    bool warnings = false;
    std::optional<std::string> reason;
    // The pause text wins over the manual-only note. If the pause is over and backups are not
    // manual, no warning is given even though the pause file exists.
    if (paused) {
        reason = backblazePauseText(pauseInfo, now);
        if (!reason && manual)
            reason = std::string(manualOnly);
        warnings = reason.has_value();
    } else if (manual) {
        warnings = true;
        reason = std::string(manualOnly);
    }
    return ToolStatus(ToolStatus::Tool::backblaze, std::nullopt, "Backblaze (cloud)", last,
                      std::nullopt, false, warnings, std::move(reason), remainingFiles, false, now);
}

std::optional<std::vector<ToolStatus>> readBackblaze(const Machine& mac, Date now) {
    if (!exists(mac, backblazeInstall))
        return std::nullopt;
    const std::optional<std::string> lastCompleted =
        readSmallText(mac, report("bzstat_lastbackupcompleted.xml"), reportLimit);
    const std::optional<std::string> remaining =
        readSmallText(mac, report("bzstat_remainingbackup.xml"), reportLimit);
    if (!lastCompleted && !remaining) {
        // Installed but has never reported: a running client that has not finished its first
        // backup yet has nothing set up to watch; otherwise we simply can't tell.
        const bool idle = exists(mac, report("bzserv_heartbeat.txt")) ||
                          exists(mac, report("bzstat_startinstallmillis.txt"));
        ToolStatus status(ToolStatus::Tool::backblaze, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, false, false, std::nullopt, std::nullopt, !idle, now);
        status.noBackupsSetUp = idle;
        return std::vector<ToolStatus>{std::move(status)};
    }

    // Being paused is judged only by the pause file's existence; its text is read afterwards, only
    // when it exists, under the smaller limit.
    const bool paused = exists(mac, dataFile("pauseinfo.xml"));
    const std::optional<std::string> settings =
        readSmallText(mac, dataFile("bzinfo.xml"), reportLimit);
    const std::optional<std::string_view> schedule =
        attribute(settings ? std::optional<std::string_view>(*settings) : std::nullopt,
                  "backup_schedule_type");
    std::optional<std::string> pauseInfo;
    if (paused)
        pauseInfo = readSmallText(mac, dataFile("pauseinfo.xml"), pauseLimit);

    // The views borrow the strings owned above, which outlive the parseBackblaze call that uses
    // them.
    auto view = [](const std::optional<std::string>& text) {
        return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    return std::vector<ToolStatus>{parseBackblaze(view(lastCompleted), view(remaining), paused,
                                                  schedule, view(pauseInfo), now)};
}

} // namespace quorvane
