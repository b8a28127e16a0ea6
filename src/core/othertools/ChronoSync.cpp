/*
 * Reads ChronoSync's documents archive and turns each synchronisation task in it into one status.
 * readChronoSync first checks whether the archive exists. Without it, the application alone yields
 * one no-backups status, and with neither the result is absent. A readable archive is decoded
 * under a fixed class policy into tasks by parseChronoSyncDocuments, then handed to
 * chronoSyncStatuses. Each task's run summary gives an error count, and its target description
 * gives a label and the candidate folders probed through safeFolderExists. A read or decode
 * failure yields one unreadable status instead.
 */
#include "othertools/ChronoSync.h"

#include "checks/Coverage.h"
#include "health/Issue.h"
#include "othertools/KeyedArchive.h"
#include "othertools/SafeRead.h"

#include <charconv>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace quorvane {

namespace {

// Splits at every double quote, so pieces alternate between outside and inside quotes, and
// keepEmpty keeps the empty ones so positions stay fixed. Example: "Docs" on "Disk" with keepEmpty
// gives five pieces: "", "Docs", " on ", "Disk", "".
std::vector<std::string> splitAtQuotes(std::string_view text, bool keepEmpty) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t quote = text.find('"', start);
        std::string_view piece = text.substr(
            start, quote == std::string_view::npos ? std::string_view::npos : quote - start);
        if (keepEmpty || !piece.empty())
            pieces.emplace_back(piece);
        if (quote == std::string_view::npos)
            return pieces;
        start = quote + 1;
    }
}

// Trailing slashes are stripped but a lone "/" is kept. Examples: "/Users/ann/Backups/" gives
// "Backups", "/" gives "/", and a path without any slash comes back unchanged.
std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/")
        return "/";
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Passes lastSync for both date arguments of ToolStatus and false in the position before the
// warnings flag, so every ChronoSync status is built the same way.
ToolStatus chronoSyncStatus(std::optional<std::string> name, std::optional<std::string> destination,
                            std::optional<Date> lastSync, bool warnings,
                            std::optional<std::string> reason, bool unreadable, Date now) {
    return ToolStatus(ToolStatus::Tool::chronoSync, std::move(name), std::move(destination),
                      lastSync, lastSync, false, warnings, std::move(reason), std::nullopt,
                      unreadable, now);
}

// Built once as function statics. ChronoSyncDocumentRef is limited to four members: NAME, SUMY and
// RNAM as strings, and SDAT as a date. Any class outside the list makes decodeKeyedArchive's
// result unusable.
const ArchiveClassPolicy& documentPolicy() {
    static const std::set<std::string, std::less<>> text{"NSString", "NSMutableString"};
    static const ArchiveClassPolicy policy{
        {"NSArray", "NSMutableArray", "NSString", "NSMutableString", "NSDate", "NSData",
         "NSMutableData", "NSURL", "NSNumber"},
        {{"DocumentRef",
          {"ChronoSyncDocumentRef",
           {{"NAME", text}, {"SDAT", {"NSDate"}}, {"SUMY", text}, {"RNAM", text}}}}}};
    return policy;
}

// The path and volume of a target described as "PATH" on "VOLUME"; absent for any other shape.
std::optional<std::pair<std::string, std::string>> quotedTarget(std::string_view description) {
    // Needs at least five pieces, so the quote closing VOLUME must be present. Piece 1 is PATH,
    // piece 2 must be exactly " on " and piece 3 is VOLUME. An unterminated "Disk gives only four
    // pieces and is rejected.
    auto pieces = splitAtQuotes(description, true);
    if (pieces.size() <= 4 || pieces[2] != " on ")
        return std::nullopt;
    return std::pair{std::move(pieces[1]), std::move(pieces[3])};
}

// A member of the expected type, or absent when it is missing or of another type.
std::optional<std::string> stringMember(const ArchiveObject& object, std::string_view key) {
    auto found = object.members.find(key);
    if (found == object.members.end() || !found->second.string())
        return std::nullopt;
    return *found->second.string();
}

std::optional<Date> dateMember(const ArchiveObject& object, std::string_view key) {
    auto found = object.members.find(key);
    if (found == object.members.end() || !found->second.date())
        return std::nullopt;
    return *found->second.date();
}

} // namespace

std::string chronoSyncDocuments(const Machine& mac) {
    return mac.homePath("Library/Application Support/ChronoSync/Documents.data");
}

// Tries each "Errors:" in turn, skipping whitespace, and the first one followed by digits decides.
// Example: "Errors: none, Errors: 3" gives 3. Absent when the summary is absent or no occurrence
// has digits.
std::optional<std::int64_t> chronoSyncErrorCount(const std::optional<std::string>& summary) {
    if (!summary)
        return std::nullopt;
    const std::string_view text = *summary;
    constexpr std::string_view marker = "Errors:";
    for (std::size_t at = text.find(marker); at != std::string_view::npos;
         at = text.find(marker, at + 1)) {
        std::size_t i = at + marker.size();
        while (i < text.size() && isSpace(text[i]))
            ++i;
        const std::size_t digits = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        if (i == digits)
            continue; // "Errors:" without a number is not a match; look further on
        std::int64_t count = 0;
        auto [end, error] = std::from_chars(text.data() + digits, text.data() + i, count);
        // A digit run too large for int64 makes from_chars fail, and the whole count becomes
        // absent rather than trying later markers.
        if (error != std::errc() || end != text.data() + i)
            return std::nullopt;
        return count;
    }
    return std::nullopt;
}

std::optional<std::string>
chronoSyncDestinationLabel(const std::optional<std::string>& description) {
    if (!description)
        return std::nullopt;
    // A target on the top level of a volume has an empty path: the volume names it.
    if (auto target = quotedTarget(*description))
        return target->first.empty() ? target->second : lastPathComponent(target->first);
    // Descriptions without the "PATH" on "VOLUME" shape fall back to the first non-empty piece,
    // quoted or not. Example: "/Users/ann/Copy" in quotes gives "Copy". A description made only of
    // quotes gives absent.
    auto pieces = splitAtQuotes(*description, false);
    if (pieces.empty())
        return std::nullopt;
    return lastPathComponent(pieces.front());
}

std::optional<std::vector<std::string>>
chronoSyncDestinationCandidates(const std::optional<std::string>& description) {
    if (!description)
        return std::nullopt;
    // Only the quoted shape yields candidates. Example: "Docs/Work" on "Disk" gives "/Docs/Work"
    // and "/Volumes/Disk/Docs/Work". An empty PATH gives just "/Volumes/Disk".
    auto target = quotedTarget(*description);
    if (!target)
        return std::nullopt;
    const auto& [path, volume] = *target;
    if (path.empty())
        return std::vector<std::string>{"/Volumes/" + volume};
    return std::vector<std::string>{"/" + path, "/Volumes/" + volume + "/" + path};
}

std::optional<std::vector<ChronoSyncTask>> parseChronoSyncDocuments(std::string_view bytes) {
    ArchiveLimits limits;
    // The decoder is held to the same byte limit that readChronoSync reads with.
    limits.maxBytes = chronoSyncReadLimit;
    auto root = decodeKeyedArchive(bytes, documentPolicy(), limits);
    if (!root || !root->array())
        return std::nullopt;
    std::vector<ChronoSyncTask> tasks;
    for (const ArchiveValue& element : *root->array()) {
        const ArchiveObject* ref = element.object();
        // Array elements that are not document references are skipped. An empty array gives no
        // tasks and so, later, a no-backups status.
        if (!ref || ref->className != "ChronoSyncDocumentRef")
            continue;
        // A reference without a readable NAME still counts, under the name "Task".
        tasks.push_back({stringMember(*ref, "NAME").value_or("Task"), dateMember(*ref, "SDAT"),
                         stringMember(*ref, "SUMY"), stringMember(*ref, "RNAM")});
    }
    return tasks;
}

std::vector<ToolStatus> chronoSyncStatuses(const std::vector<ChronoSyncTask>& tasks, Date now,
                                           const std::function<bool(const std::string&)>& exists) {
    // An empty list yields one no-backups status instead of an empty vector.
    if (tasks.empty()) {
        ToolStatus none = chronoSyncStatus(std::nullopt, std::nullopt, std::nullopt, false,
                                           std::nullopt, false, now);
        none.noBackupsSetUp = true;
        return {none};
    }
    std::vector<ToolStatus> statuses;
    statuses.reserve(tasks.size());
    for (const ChronoSyncTask& task : tasks) {
        // A summary without a readable count is treated as zero errors.
        const std::int64_t errors = chronoSyncErrorCount(task.summary).value_or(0);
        const auto candidates = chronoSyncDestinationCandidates(task.destination);
        bool missing = false;
        // With no candidates the destination never counts as missing, so only a "PATH" on "VOLUME"
        // target can warn. It warns only when every candidate fails the check.
        if (candidates) {
            missing = true;
            for (const std::string& candidate : *candidates) {
                if (exists(candidate)) {
                    missing = false;
                    break;
                }
            }
        }
        auto label = chronoSyncDestinationLabel(task.destination);
        bool warnings = false;
        std::optional<std::string> reason;
        // A missing destination takes precedence, so a task has at most one reason even when its
        // last run also had errors.
        if (missing) {
            warnings = true;
            reason = "can't find its destination \u201C" + label.value_or("its destination") +
                     "\u201D. Is the disk connected, or was the folder moved?";
        } else if (errors > 0) {
            warnings = true;
            reason = "the last sync finished with " + plural(errors, "error") +
                     ". Open ChronoSync and click Log for the details.";
        }
        ToolStatus status = chronoSyncStatus(task.name, std::move(label), task.lastSync, warnings,
                                             std::move(reason), false, now);
        // Every ChronoSync task is reported with destination kind "local".
        status.destinationKind = "local";
        statuses.push_back(std::move(status));
    }
    return statuses;
}

std::optional<std::vector<ToolStatus>> readChronoSync(const Machine& mac, std::string_view path,
                                                      Date now) {
    std::error_code error;
    // symlink_status does not follow links, and with an error code it does not throw. A failed
    // query yields a status that exists() reports as false, so the archive counts as absent.
    const auto archive = std::filesystem::symlink_status(mac.hostPath(path), error);
    if (!std::filesystem::exists(archive)) {
        const auto app =
            std::filesystem::symlink_status(mac.hostPath(chronoSyncApplication), error);
        if (!std::filesystem::exists(app))
            return std::nullopt;
        // Application installed but no archive yet: one no-backups status, using the default
        // exists check.
        return chronoSyncStatuses({}, now);
    }
    // readSmallFile is capped at chronoSyncReadLimit. A failed or over-long read falls through to
    // the unreadable status below.
    if (auto bytes = readSmallFile(mac, path, chronoSyncReadLimit)) {
        std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (auto tasks = parseChronoSyncDocuments(text)) {
            // Only a definite "no" counts as missing; a folder we must not probe counts as there.
            auto exists = [&mac](const std::string& folder) {
                return safeFolderExists(mac, folder, mac.home) != std::optional<bool>(false);
            };
            return chronoSyncStatuses(*tasks, now, exists);
        }
    }
    // Reached when the archive exists but cannot be read or decoded.
    return std::vector<ToolStatus>{
        chronoSyncStatus(std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, true, now)};
}

} // namespace quorvane
