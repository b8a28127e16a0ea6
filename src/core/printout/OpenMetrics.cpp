/*
 * Renders a Printout as OpenMetrics text and writes it to a file. openMetricsText gives an
 * Exposition a series of families: overall level, issue counts, check time, per-destination and
 * per-job dates, Time Machine attempt counts, job failures, disk use, and one info series per
 * issue. The Exposition writes each family's HELP and TYPE lines only when its first sample is
 * written, and it drops non-finite values and repeated series. writeMetricsFile writes the text to
 * a hidden scratch file in the target's folder, then renames it over the target.
 */
#include "printout/OpenMetrics.h"

#include "othertools/ForeignText.h"
#include "timemachine/StatusText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <random>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quorvane {

namespace {

constexpr std::array<HealthLevel, 4> levels{HealthLevel::green, HealthLevel::unknown,
                                            HealthLevel::amber, HealthLevel::red};

using Labels = std::vector<std::pair<std::string_view, std::string>>;

// The shortest text that reads back as the same double.
std::string number(double value) {
    // 32 characters is enough for the shortest round-trip form of any double. If the conversion
    // fails, the result is "NaN".
    std::array<char, 32> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return error == std::errc() ? std::string(buffer.data(), end) : std::string("NaN");
}

// Builds the exposition one family at a time: a family's HELP and TYPE lines are written with
// its first sample, so a family without samples leaves no trace.
class Exposition {
public:
    // Must be called before a family's samples; clearing started_ makes the next sample write the
    // header. seen_ is not cleared, but each series includes the family name, so families never
    // clash.
    void family(std::string_view name, std::string_view help) {
        name_ = name;
        help_ = help;
        started_ = false;
    }

    void sample(const Labels& labels, double value) {
        // NaN and infinities are dropped; a family made only of such samples leaves no lines.
        if (!std::isfinite(value))
            return;
        // For example, name "quorvane_issues" with level=red and value 3 becomes
        // `quorvane_issues{level="red"} 3`.
        std::string series(name_);
        if (!labels.empty()) {
            series += '{';
            for (std::size_t i = 0; i < labels.size(); ++i) {
                if (i > 0)
                    series += ',';
                series += labels[i].first;
                series += "=\"";
                series += escapedLabelValue(labels[i].second);
                series += '"';
            }
            series += '}';
        }
        // A repeated series would make the whole exposition invalid.
        if (!seen_.insert(series).second)
            return;
        if (!started_) {
            text_ += "# HELP " + name_ + " " + help_ + "\n# TYPE " + name_ + " gauge\n";
            started_ = true;
        }
        text_ += series + " " + number(value) + "\n";
    }

    // Appends the required "# EOF" terminator. text_ is moved out, so finish is called once.
    std::string finish() { return std::move(text_) + "# EOF\n"; }

private:
    std::string text_;
    std::string name_;
    std::string help_;
    bool started_ = false;
    std::set<std::string> seen_;
};

// The labels of one Time Machine destination or one job of another application.
Labels backupLabels(const BackupDestination& destination) {
    return {
        {"tool", "Time Machine"}, {"id", destination.id}, {"name", destinationLabel(destination)}};
}

// An unnamed job falls back to the application's name, so an unnamed Vorta status gets name
// "Vorta" and id "Vorta/-".
Labels backupLabels(const ToolStatus& tool) {
    const std::string application(toText(tool.tool));
    return {{"tool", application}, {"id", tool.id()}, {"name", tool.name.value_or(application)}};
}

// One date of every destination and job that has it, as seconds since 1970.
void addDates(Exposition& out, const Printout& printout,
              std::optional<Date> (BackupDestination::*ofDestination)() const,
              std::optional<Date> ToolStatus::*ofTool) {
    // The member pointers let one loop serve both the last-backup and the last-attempt families.
    // An absent date gives no sample.
    for (const auto& entry : printout.destinations)
        if (const auto date = (entry.destination.*ofDestination)())
            out.sample(backupLabels(entry.destination), unixSeconds(*date));
    for (const ToolStatus& tool : printout.tools)
        if (const auto& date = tool.*ofTool)
            out.sample(backupLabels(tool), unixSeconds(*date));
}

std::string levelText(HealthLevel level) {
    return std::string(toText(level));
}

// Repeats the write for partial writes and interruptions. It returns false on an error or a
// zero-byte write.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string systemWords(int error) {
    return std::generic_category().message(error);
}

} // namespace

// Escapes backslash, double quote and newline as the label syntax needs; all other characters pass
// unchanged, so a"b becomes a\"b.
std::string escapedLabelValue(std::string_view value) {
    const std::string valid = repairedUTF8(value);
    std::string escaped;
    escaped.reserve(valid.size());
    for (const char c : valid) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '"':
            escaped += "\\\"";
            break;
        case '\n':
            escaped += "\\n";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string openMetricsText(const Printout& printout) {
    Exposition out;
    const HealthLevel overall = overallLevel(printout);

    out.family("quorvane_health_level",
               "The backups' overall level: 0 green, 1 unknown, 2 amber, 3 red.");
    out.sample({}, rawValue(overall));
    out.family("quorvane_health", "1 for the backups' overall level, 0 for the other levels.");
    // One sample per level, and exactly one of them is 1.
    for (const HealthLevel level : levels)
        out.sample({{"level", levelText(level)}}, level == overall ? 1 : 0);
    out.family("quorvane_issues", "Issues at each level.");
    for (const HealthLevel level : levels)
        out.sample({{"level", levelText(level)}},
                   static_cast<double>(std::count_if(
                       printout.issues.begin(), printout.issues.end(),
                       [level](const Issue& issue) { return issue.level == level; })));
    out.family("quorvane_check_timestamp_seconds",
               "When the backups were checked, in seconds since 1970.");
    out.sample({}, unixSeconds(printout.now));

    out.family("quorvane_last_backup_timestamp_seconds",
               "When the last completed backup finished, in seconds since 1970.");
    addDates(out, printout, &BackupDestination::lastCompleted, &ToolStatus::lastSuccess);
    out.family("quorvane_last_attempt_timestamp_seconds",
               "When the latest backup attempt was made, in seconds since 1970.");
    addDates(out, printout, &BackupDestination::lastAttempt, &ToolStatus::lastAttempt);

    // Only Time Machine destinations report this; other jobs have no attempt count.
    out.family("quorvane_backup_attempts_since_success",
               "Backup attempts since the last completed backup (Time Machine).");
    for (const auto& entry : printout.destinations)
        out.sample(backupLabels(entry.destination), entry.destination.attemptsSinceLastCompleted());

    out.family("quorvane_last_attempt_failed",
               "1 when the latest run of another backup application's job failed.");
    // Unreadable statuses and ones with no backups set up have no run, so they give no sample.
    for (const ToolStatus& tool : printout.tools)
        if (!tool.unreadable && !tool.noBackupsSetUp)
            out.sample(backupLabels(tool), tool.failed ? 1 : 0);

    out.family("quorvane_destination_used_ratio", "The used share of a backup disk, 0 to 1.");
    for (const auto& entry : printout.destinations)
        if (const auto full = entry.destination.fractionFull())
            out.sample(backupLabels(entry.destination), *full);

    out.family("quorvane_issue_info", "One series for every issue, with its kind, level and id.");
    for (const Issue& issue : printout.issues)
        out.sample({{"kind", std::string(toText(issue.kind))},
                    {"level", levelText(issue.level)},
                    {"id", issue.id()}},
                   1);
    return out.finish();
}

std::optional<std::string> writeMetricsFile(const std::filesystem::path& file,
                                            std::string_view text) {
    // A relative path, or one that does not name a file, is refused before anything is opened.
    if (!file.is_absolute() || !file.has_filename())
        return "not a full path to a file";
    // Every later call is relative to this folder descriptor, so the scratch file and the final
    // file are in the same folder.
    const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return systemWords(errno);
    const std::string name = file.filename().string();
    // If all 100 attempts hit existing names, the EEXIST message is what the caller gets back.
    std::optional<std::string> problem = systemWords(EEXIST);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A dot name without the ".prom" ending: the collector never reads it half written.
        const std::string scratch = "." + name + "." + std::to_string(random());
        const int fd = ::openat(folder, scratch.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            problem = systemWords(errno);
            break;
        }
        // A failed write with errno still 0, which is the zero-byte case, is reported as EIO.
        int error = writeAll(fd, text) ? 0 : (errno != 0 ? errno : EIO);
        if (::close(fd) != 0 && error == 0)
            error = errno;
        // Renames only after a complete write and a successful close. The target is replaced in
        // one step, so readers see either the old file or the new one.
        if (error == 0 && ::renameat(folder, scratch.c_str(), folder, name.c_str()) != 0)
            error = errno;
        // On any failure the scratch file is removed, so none is left behind.
        if (error != 0)
            ::unlinkat(folder, scratch.c_str(), 0);
        // An absent result means the file was written.
        problem = error == 0 ? std::nullopt : std::optional(systemWords(error));
        break;
    }
    ::close(folder);
    return problem;
}

} // namespace quorvane
