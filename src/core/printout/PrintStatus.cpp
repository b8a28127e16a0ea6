#include "printout/PrintStatus.h"

#include "base/IsoDate.h"
#include "base/MacPath.h"
#include "checks/RecoveryAnswer.h"
#include "health/Health.h"
#include "health/Preferences.h"
#include "othertools/OtherTools.h"
#include "printout/OpenMetrics.h"
#include "timemachine/DestinationInfo.h"
#include "timemachine/StatusText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <random>
#include <utility>
#include <vector>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

// Seconds each `tmutil` call may take.
constexpr double tmutilTimeout = 5.0;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The home folder of `user` on this machine, or nothing.
std::optional<std::string> homeOf(const std::string& user) {
    if (const passwd* entry = ::getpwnam(user.c_str()); entry && entry->pw_dir)
        return std::string(entry->pw_dir);
    return std::nullopt;
}

// The length in bytes of the character that starts `text` when it could break the printout's
// lines or reorder what is shown (C0 controls, DEL, NEL, the line and paragraph separators and
// the bidirectional embeddings, overrides and isolates), else 0.
std::size_t lineBreakingLength(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (byte(0) < 0x20 || byte(0) == 0x7f)
        return 1;
    if (text.size() >= 2 && byte(0) == 0xc2 && byte(1) == 0x85) // U+0085
        return 2;
    if (text.size() >= 3 && byte(0) == 0xe2) {
        if (byte(1) == 0x80 && byte(2) >= 0xa8 && byte(2) <= 0xae) // U+2028 to U+202E
            return 3;
        if (byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9) // U+2066 to U+2069
            return 3;
    }
    return 0;
}

// Closes its descriptor once.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }

private:
    int fd_;
};

// The folder the printout lands in, opened when the path is judged, and the file's name in it.
// Everything later happens relative to that descriptor, so swapping a folder on the path for a
// link while the Mac is read cannot carry the file elsewhere.
struct Landing {
    Fd folder; // not open when the folder could not be opened: the file is then not made
    std::string name;
};

// The temporary folders the printout may write into, each standardised and ending in "/".
std::vector<std::string> temporaryFolders() {
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    return {standardisedPath(error ? "/tmp" : folder.string(), "") + "/", "/tmp/", "/private/tmp/"};
}

// Opens the folder of `standardised`, a path inside one of `allowed`: the temporary folder
// itself as the system names it (on a Mac /tmp is a link), then each folder below it without
// following links.
Landing openLanding(const std::string& standardised, const std::vector<std::string>& allowed) {
    Landing landing;
    const auto base = std::find_if(allowed.begin(), allowed.end(), [&](const std::string& f) {
        return startsWith(standardised, f);
    });
    if (base == allowed.end())
        return landing;
    Fd folder(::open(base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string_view rest = std::string_view(standardised).substr(base->size());
    for (auto slash = rest.find('/'); folder.open() && slash != std::string_view::npos;
         slash = rest.find('/')) {
        const std::string part(rest.substr(0, slash));
        folder = Fd(
            ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        rest.remove_prefix(slash + 1);
    }
    if (folder.open() && !rest.empty()) {
        landing.folder = std::move(folder);
        landing.name = std::string(rest);
    }
    return landing;
}

bool writeAll(int fd, std::string_view text) {
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes `text` to a new file in the landing folder and renames it over the file's name: a link
// at that name is replaced rather than followed, and a reader never sees half the text.
void replaceFile(const Landing& landing, std::string_view text) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string scratch = ".quorvane-status-" + std::to_string(random());
        // Default attributes: 0666 less the umask.
        const int fd = ::openat(landing.folder.get(), scratch.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return;
        }
        bool ok = writeAll(fd, text);
        ok = ::close(fd) == 0 && ok;
        if (!ok || ::renameat(landing.folder.get(), scratch.c_str(), landing.folder.get(),
                              landing.name.c_str()) != 0)
            ::unlinkat(landing.folder.get(), scratch.c_str(), 0);
        return;
    }
}

} // namespace

std::optional<Date> fixedClock(const char* value) {
    if (!value || !*value)
        return std::nullopt;
    const std::string_view text(value);
    double seconds = 0;
    if (auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        error == std::errc() && end == text.data() + text.size() && std::isfinite(seconds))
        return dateFromUnix(seconds);
    return parseIsoDate(text);
}

PrintoutReadings readPrintout(const Machine& mac, std::optional<Date> clock) {
    PrintoutReadings readings;
    readings.home = mac.home;
    readings.kind = mac.kind;
    // A Linux computer has no Time Machine: its settings stay not set up and nothing is run.
    if (mac.isMac())
        readings.reading = readTimeMachineSettings(mac);
    if (readings.reading.isRead())
        readings.reading = SettingsReading::read(withDisplayNames(
            std::move(*readings.reading.settings), readDestinationInfo(mac, tmutilTimeout)));
    readings.now = clock.value_or(currentDate());
    readings.tools = readOtherTools(mac, readings.now);
    if (readings.reading.isRead())
        readings.run = readRunState(mac, tmutilTimeout);
    return readings;
}

Printout makePrintout(const PrintoutReadings& readings) {
    Printout printout;
    printout.now = readings.now;
    printout.settingsUnreadable = readings.reading.which == SettingsReading::Case::unreadable;
    printout.recovery = recoveryAnswer(readings.reading.settings, readings.tools, std::nullopt,
                                       readings.now, readings.home, readings.kind);
    printout.status = readings.kind == Machine::Kind::mac
                          ? headline(readings.reading, readings.now)
                          : computerHeadline(readings.tools, readings.now);
    // Nothing is snoozed, remembered or probed here: default preferences, no history.
    const WatchPreferences defaults;
    if (const auto& settings = readings.reading.settings) {
        const std::vector<StatusLine> lines = destinationLines(*settings, readings.now);
        for (std::size_t i = 0; i < settings->destinations.size() && i < lines.size(); ++i)
            printout.destinations.push_back(
                {settings->destinations[i], lines[i].title + ": " + lines[i].detail.value_or("")});
        printout.issues =
            evaluateHealth(*settings, readings.run, std::nullopt, {}, {}, defaults, readings.now);
    }
    // The other tools' issues end the printout, whatever the reading.
    for (Issue& issue : toolIssues(readings.tools, defaults, readings.now))
        printout.issues.push_back(std::move(issue));
    printout.tools = readings.tools;
    return printout;
}

std::vector<std::string> printoutLines(const PrintoutReadings& readings) {
    const Printout printout = makePrintout(readings);
    std::vector<std::string> lines;
    lines.push_back(printout.recovery.headline);
    lines.push_back(printout.recovery.otherCopies.value_or(""));
    lines.push_back(printout.recovery.notIncluded.value_or(""));
    lines.push_back(printout.status.title);
    lines.push_back(printout.status.detail.value_or(""));
    for (const auto& destination : printout.destinations)
        lines.push_back(destination.line);
    for (const Issue& issue : printout.issues)
        lines.push_back(issueLine(issue));
    return lines;
}

std::string printoutJSON(const Printout& printout) {
    using Json = nlohmann::ordered_json;
    const auto date = [](const std::optional<Date>& value) {
        return value ? Json(isoDateText(*value)) : Json();
    };
    // Absent members are left out rather than written as null.
    const auto put = [](Json& object, const char* key, Json value) {
        if (!value.is_null())
            object[key] = std::move(value);
    };
    const auto text = [](const std::optional<std::string>& value) {
        return value ? Json(*value) : Json();
    };

    Json json = Json::object();
    json["schema"] = 1;
    json["checkedAt"] = isoDateText(printout.now);
    json["level"] = std::string(toText(overallLevel(printout)));
    Json recovery = Json::object();
    recovery["headline"] = printout.recovery.headline;
    put(recovery, "otherCopies", text(printout.recovery.otherCopies));
    put(recovery, "notIncluded", text(printout.recovery.notIncluded));
    json["recovery"] = std::move(recovery);
    Json status = Json::object();
    status["title"] = printout.status.title;
    put(status, "detail", text(printout.status.detail));
    json["status"] = std::move(status);

    Json destinations = Json::array();
    for (const auto& [destination, line] : printout.destinations) {
        Json entry = Json::object();
        entry["id"] = destination.id;
        put(entry, "name", text(destination.name));
        entry["kind"] = std::string(toText(destination.kind));
        put(entry, "lastCompleted", date(destination.lastCompleted()));
        entry["attemptsSinceLastCompleted"] = destination.attemptsSinceLastCompleted();
        if (const auto full = destination.fractionFull(); full && std::isfinite(*full))
            entry["fractionFull"] = *full;
        entry["line"] = line;
        destinations.push_back(std::move(entry));
    }
    json["destinations"] = std::move(destinations);

    Json issues = Json::array();
    for (const Issue& issue : printout.issues) {
        Json entry = Json::object();
        entry["id"] = issue.id();
        entry["kind"] = std::string(toText(issue.kind));
        entry["level"] = std::string(toText(issue.level));
        entry["title"] = issue.title;
        put(entry, "detail", text(issue.detail));
        put(entry, "check", text(issue.check));
        put(entry, "destinationID", text(issue.destinationID));
        issues.push_back(std::move(entry));
    }
    json["issues"] = std::move(issues);

    Json tools = Json::array();
    for (const ToolStatus& tool : printout.tools) {
        Json entry = Json::object();
        entry["tool"] = std::string(toText(tool.tool));
        put(entry, "name", text(tool.name));
        put(entry, "lastSuccess", date(tool.lastSuccess));
        put(entry, "lastAttempt", date(tool.lastAttempt));
        entry["failed"] = tool.failed;
        entry["unreadable"] = tool.unreadable;
        entry["noBackupsSetUp"] = tool.noBackupsSetUp;
        tools.push_back(std::move(entry));
    }
    json["tools"] = std::move(tools);
    // Another application's text may hold bytes that are not UTF-8; they are replaced, never
    // allowed to make the document unreadable.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

HealthLevel overallLevel(const Printout& printout) {
    HealthLevel overall = level(printout.issues);
    // Settings that could not be read say nothing either way; no copy at all is critical.
    if (printout.settingsUnreadable)
        overall = std::max(overall, HealthLevel::unknown);
    else if (printout.recovery.nothingToRestore)
        overall = HealthLevel::red;
    return overall;
}

MonitoringResult monitoringPluginOutput(const Printout& printout) {
    const HealthLevel overall = overallLevel(printout);
    MonitoringResult result;
    std::string_view word = "UNKNOWN";
    switch (overall) {
    case HealthLevel::green:
        word = "OK";
        result.exitStatus = 0;
        break;
    case HealthLevel::amber:
        word = "WARNING";
        result.exitStatus = 1;
        break;
    case HealthLevel::red:
        word = "CRITICAL";
        result.exitStatus = 2;
        break;
    case HealthLevel::unknown:
        word = "UNKNOWN";
        result.exitStatus = 3;
        break;
    }
    // "|" starts the performance data for the monitoring tools: none may come from our texts.
    const auto plain = [](std::string line) {
        std::replace(line.begin(), line.end(), '|', '/');
        return line;
    };
    std::optional<Date> newest;
    for (const auto& destination : printout.destinations)
        if (const auto last = destination.destination.lastCompleted();
            last && (!newest || *last > *newest))
            newest = last;
    for (const ToolStatus& tool : printout.tools)
        if (tool.lastSuccess && (!newest || *tool.lastSuccess > *newest))
            newest = tool.lastSuccess;
    std::string first = "BACKUPS " + std::string(word) + " - " + plain(printout.recovery.headline);
    if (newest) {
        const double age = std::max(0.0, std::floor(secondsBetween(*newest, printout.now)));
        first += " | last_backup_age=" + std::to_string(static_cast<long long>(age)) + "s;;;0";
    }
    std::vector<std::string> lines{first};
    for (const Issue& issue : printout.issues)
        lines.push_back(plain(issueLine(issue)));
    result.text = printoutText(lines);
    return result;
}

std::string issueLine(const Issue& issue) {
    std::string line = "[" + std::string(toText(issue.level)) + "] " + issue.title;
    if (issue.detail)
        line += " \u2014 " + *issue.detail;
    return line;
}

std::string printoutText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        for (std::size_t i = 0; i < line.size();) {
            const std::size_t breaking = lineBreakingLength(std::string_view(line).substr(i));
            if (breaking > 0) {
                text.push_back(' ');
                i += breaking;
            } else {
                text.push_back(line[i++]);
            }
        }
        text.push_back('\n');
    }
    return text;
}

std::string standardisedPath(std::string_view path, std::string_view home) {
    std::string expanded(path);
    if (startsWith(path, "~")) {
        const auto slash = path.find('/');
        const std::string user(path.substr(1, slash == std::string_view::npos ? slash : slash - 1));
        const std::optional<std::string> base =
            user.empty() ? std::optional(std::string(home)) : homeOf(user);
        if (base && !base->empty())
            expanded =
                *base + std::string(slash == std::string_view::npos ? "" : path.substr(slash));
    }

    return standardisedMacPath(expanded);
}

bool insideTemporaryFolder(std::string_view standardised, std::string_view temporaryFolder) {
    return startsWith(standardised, temporaryFolder) || startsWith(standardised, "/tmp/") ||
           startsWith(standardised, "/private/tmp/");
}

int runPrintStatus(const Machine& mac, const std::optional<std::string>& outputPath,
                   std::ostream& out, std::ostream& err, PrintFormat format) {
    std::optional<Landing> landing;
    if (outputPath) {
        const char* home = std::getenv("HOME");
        const std::string target = standardisedPath(*outputPath, home ? home : "");
        const std::vector<std::string> allowed = temporaryFolders();
        // Refuse before reading anything: a refused run has no use for the readings.
        if (!insideTemporaryFolder(target, allowed.front())) {
            err << outsideTemporaryFolderMessage << std::flush;
            return format == PrintFormat::monitoringPlugin ? 3 : 0;
        }
        landing = openLanding(target, allowed);
        if (!landing->folder.open())
            return format == PrintFormat::monitoringPlugin ? 3 : 0; // not reported
    }
    const PrintoutReadings readings = readPrintout(mac, fixedClock(std::getenv("QUORVANE_NOW")));
    std::string text;
    int status = 0;
    switch (format) {
    case PrintFormat::text:
        text = printoutText(printoutLines(readings));
        break;
    case PrintFormat::json:
        text = printoutJSON(makePrintout(readings));
        break;
    case PrintFormat::monitoringPlugin: {
        MonitoringResult result = monitoringPluginOutput(makePrintout(readings));
        text = std::move(result.text);
        status = result.exitStatus;
        break;
    }
    case PrintFormat::openMetrics:
        text = openMetricsText(makePrintout(readings));
        break;
    }
    if (landing)
        replaceFile(*landing, text);
    else
        out << text << std::flush;
    return status;
}

} // namespace quorvane
