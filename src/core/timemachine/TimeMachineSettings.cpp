/*
 * Turns Time Machine's settings property list into TimeMachineSettings and derives backup facts
 * from it. readTimeMachineSettings stats the file, reads it with a size cap, parses it and passes
 * the root dictionary to timeMachineSettings, which builds each destination with destination().
 * The typed helpers read values leniently: a member of the wrong type becomes absent rather than
 * an error. sortedDates makes every date list ascending, and lastCompleted,
 * attemptsSinceLastCompleted and durations depend on that order. parseURLComponents splits a
 * network URL into parts, and these supply a destination's name, scheme and host.
 */
#include "timemachine/TimeMachineSettings.h"

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

// ---- Derived values ---------------------------------------------------------------------------

std::optional<Date> BackupDestination::lastCompleted() const {
    // The list is sorted ascending, so its last element is the latest completion.
    if (completed.empty())
        return std::nullopt;
    return completed.back();
}

std::optional<Date> BackupDestination::lastAttempt() const {
    if (attempts.empty())
        return std::nullopt;
    return attempts.back();
}

// upper_bound on the sorted attempts counts only attempts strictly after the latest completion.
// For attempts [1,2,3,4] and a last completion of 2, it points at 3, giving 2; with no completion
// every attempt counts.
int BackupDestination::attemptsSinceLastCompleted() const {
    if (completed.empty())
        return static_cast<int>(attempts.size());
    auto firstLater = std::upper_bound(attempts.begin(), attempts.end(), completed.back());
    return static_cast<int>(attempts.end() - firstLater);
}

// The quota is in decimal gigabytes, so 5e8 bytes used against a 2 GB quota gives 0.25. Without a
// quota the share is used / (used + available).
std::optional<double> BackupDestination::fractionFull() const {
    if (!bytesUsed)
        return std::nullopt;
    const auto used = static_cast<double>(*bytesUsed);
    if (quotaGB && *quotaGB > 0)
        return used / (static_cast<double>(*quotaGB) * 1'000'000'000.0);
    if (bytesAvailable) {
        // Summed as doubles: two large 64-bit values must not overflow.
        const double total = used + static_cast<double>(*bytesAvailable);
        if (total > 0)
            return used / total;
    }
    return std::nullopt;
}

// Each completion is paired with the latest attempt at or before it. A completion with no earlier
// attempt is skipped, and so is a gap of a day or more. For example, an attempt at 10:00 and a
// completion at 10:20 give 1200 s.
std::vector<double> BackupDestination::durations() const {
    std::vector<double> result;
    for (const Date c : completed) {
        // The latest attempt at or before the completion; an earlier one is only further away.
        auto after = std::upper_bound(attempts.begin(), attempts.end(), c);
        if (after == attempts.begin())
            continue;
        const double seconds = secondsBetween(*std::prev(after), c);
        if (seconds < 86'400)
            result.push_back(seconds);
    }
    return result;
}

// This counts whole days from the earliest completion to `now`, truncated toward zero, so 3.9 days
// gives 3 and half a day before it gives 0. A non-finite or enormous gap gives 0 rather than
// overflowing the int.
std::optional<int> BackupDestination::retentionDays(Date now) const {
    if (completed.empty())
        return std::nullopt;
    const double seconds = secondsBetween(completed.front(), now);
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 1e12)
        return 0;
    return static_cast<int>(std::trunc(seconds / 86'400));
}

// The scheme is lowercased, so "SMB" and "smb" compare equal.
std::optional<std::string> BackupDestination::scheme() const {
    if (!networkURL)
        return std::nullopt;
    auto url = parseURLComponents(*networkURL);
    if (!url || !url->scheme)
        return std::nullopt;
    std::string lowered = *url->scheme;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

std::optional<std::string> BackupDestination::host() const {
    if (!networkURL)
        return std::nullopt;
    auto url = parseURLComponents(*networkURL);
    // The host is percent-decoded, or kept with its brackets stripped for an IP literal, as
    // parseURLComponents leaves it.
    return url ? url->host : std::nullopt;
}

std::string_view toText(BackupDestination::Kind kind) {
    switch (kind) {
    case BackupDestination::Kind::local:
        return "local";
    case BackupDestination::Kind::network:
        return "network";
    case BackupDestination::Kind::unknown:
        return "unknown";
    }
    // This covers values outside the three enumerators.
    return "unknown";
}

// The text must match toText's words exactly, in lower case; anything else is absent.
std::optional<BackupDestination::Kind> destinationKindFromText(std::string_view text) {
    for (auto kind : {BackupDestination::Kind::local, BackupDestination::Kind::network,
                      BackupDestination::Kind::unknown})
        if (toText(kind) == text)
            return kind;
    return std::nullopt;
}

double TimeMachineSettings::expectedInterval() const {
    return interval.value_or(3600.0);
}

// The comparison is strict, so on a tie the first destination in the list wins.
std::optional<LastCompletedBackup> TimeMachineSettings::lastCompleted() const {
    const BackupDestination* best = nullptr;
    for (const auto& d : destinations) {
        if (d.completed.empty())
            continue;
        if (!best || d.completed.back() > best->completed.back())
            best = &d;
    }
    if (!best)
        return std::nullopt;
    return LastCompletedBackup{best->completed.back(), *best};
}

SettingsReading SettingsReading::read(TimeMachineSettings settings) {
    return SettingsReading{Case::read, std::move(settings)};
}
SettingsReading SettingsReading::notSetUp() {
    return SettingsReading{Case::notSetUp, {}};
}
SettingsReading SettingsReading::unreadable() {
    return SettingsReading{Case::unreadable, {}};
}

// ---- Property-list values ---------------------------------------------------------------------

namespace {

// A null or non-dictionary node gives null, so lookups can be chained without type checks.
plist_t member(plist_t dict, const char* key) {
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        return nullptr;
    return plist_dict_get_item(dict, key);
}

bool hasMember(plist_t dict, const char* key) {
    return member(dict, key) != nullptr;
}

// libplist keeps every integer as 64 bits; negative values come back as their two's complement.
std::int64_t signedValue(plist_t node) {
    uint64_t raw = 0;
    plist_get_uint_val(node, &raw);
    return static_cast<std::int64_t>(raw);
}

// Numbers and Booleans both count as numbers, as they do in the preferences service.
std::optional<double> realValue(plist_t node) {
    if (node && plist_get_node_type(node) == PLIST_BOOLEAN)
        return plist_bool_val_is_true(node) ? 1.0 : 0.0;
    return plistNumber(node);
}

// Any nonzero number is true; for example, 2 reads as true.
std::optional<bool> boolValue(plist_t node) {
    auto number = realValue(node);
    if (!number)
        return std::nullopt;
    return *number != 0.0;
}

// An integer, or a real that holds one exactly; a fraction or an out-of-range real is no integer.
std::optional<std::int64_t> integerValue(plist_t node) {
    if (!node)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_UINT:
        return signedValue(node);
    case PLIST_BOOLEAN:
        return plist_bool_val_is_true(node) ? 1 : 0;
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        // The ±9.2e18 bounds keep the cast within int64's range of about ±9.22e18. For example,
        // 3.0 gives 3, while 3.5 gives nothing.
        if (!std::isfinite(value) || std::trunc(value) != value || value < -9.2e18 ||
            value > 9.2e18)
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    default:
        return std::nullopt;
    }
}

// Calls `use` on each item of a list made only of items of `type`; false, without any call, when
// `node` is no such list.
template <typename Use> bool forEachItem(plist_t node, plist_type type, Use&& use) {
    // This is all or nothing: a single item of another type rejects the whole list before `use` is
    // called at all.
    if (!node || plist_get_node_type(node) != PLIST_ARRAY)
        return false;
    const std::vector<plist_t> items = plistArrayItems(node);
    if (!std::all_of(items.begin(), items.end(),
                     [type](plist_t item) { return plist_get_node_type(item) == type; }))
        return false;
    for (plist_t item : items)
        use(item);
    return true;
}

// A list made only of dates, sorted ascending; anything else gives an empty list. A date that
// libplist could not hold is left out rather than read as its saturated value.
std::vector<Date> sortedDates(plist_t node) {
    std::vector<Date> dates;
    if (node && plist_get_node_type(node) == PLIST_ARRAY)
        dates.reserve(plist_array_get_size(node));
    auto keep = [&](plist_t item) {
        if (auto date = plistDate(item))
            dates.push_back(*date);
    };
    // A mixed or missing list yields an empty result, even if some items were dates.
    if (!forEachItem(node, PLIST_DATE, keep))
        return {};
    // Time Machine writes them in order already; sort only when it did not.
    if (!std::is_sorted(dates.begin(), dates.end()))
        std::sort(dates.begin(), dates.end());
    return dates;
}

// The whole file when it is a regular file of at most `cap` bytes. Opened without blocking so a
// FIFO planted at the path cannot hang the check.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::uintmax_t cap) {
    // fstat on the opened descriptor checks the same file that is read, not whatever the path
    // names afterward.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> result;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uintmax_t>(info.st_size) <= cap) {
        std::string bytes;
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t filled = 0;
        bool failed = false;
        // Read one byte past the size seen so a file that grows past the cap is still refused.
        for (;;) {
            // The buffer starts at the size stat reported. When it fills, it grows in 64 KiB steps
            // to at most cap + 1, so a file larger than cap ends the loop with filled = cap + 1
            // and is refused.
            if (filled == bytes.size()) {
                if (bytes.size() > cap)
                    break;
                bytes.resize(std::min<std::uintmax_t>(cap + 1, bytes.size() + 65'536));
            }
            const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            // A read interrupted by a signal is retried, not treated as failure.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0)
                break;
            filled += static_cast<std::size_t>(n);
        }
        // The buffer is cut back to the bytes actually read, since the file may have shrunk after
        // fstat.
        if (!failed && filled <= cap) {
            bytes.resize(filled);
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

} // namespace

// ---- Reader -----------------------------------------------------------------------------------

SettingsReading readTimeMachineSettings(const Machine& mac) {
    // Any exception thrown inside becomes an unreadable result instead of escaping.
    try {
        const auto path = mac.hostPath(timeMachinePlistPath);
        struct stat info {};
        // stat follows symbolic links; only ENOENT or ENOTDIR count as "not set up".
        if (::stat(path.c_str(), &info) != 0) {
            // Only a missing file means "never set up"; a refused look is a failed read.
            return (errno == ENOENT || errno == ENOTDIR) ? SettingsReading::notSetUp()
                                                         : SettingsReading::unreadable();
        }
        auto bytes = readRegularFile(path, maxSettingsFileBytes);
        // An empty file cannot hold the settings dictionary, so it counts as unreadable.
        if (!bytes || bytes->empty())
            return SettingsReading::unreadable();
        const PropertyList root = parsePropertyList(*bytes);
        if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
            return SettingsReading::unreadable();
        return SettingsReading::read(timeMachineSettings(root.get()));
    } catch (...) {
        return SettingsReading::unreadable();
    }
}

TimeMachineSettings timeMachineSettings(plist_t from) {
    TimeMachineSettings settings;
    // forEachItem calls nothing when the list is missing or mixed, so such a file yields no
    // destinations at all.
    if (!forEachItem(member(from, "Destinations"), PLIST_DICT,
                     [&](plist_t entry) { settings.destinations.push_back(destination(entry)); }))
        settings.destinations.clear();
    settings.automaticBackups = boolValue(member(from, "AutoBackup"));
    settings.interval = realValue(member(from, "AutoBackupInterval"));
    // A stamp that does not parse leaves lastActivity absent.
    if (auto stamp = plistString(member(from, "LastBackupActivity")))
        settings.lastActivity = parseActivityStamp(*stamp);
    if (!forEachItem(member(from, "SkipPaths"), PLIST_STRING, [&](plist_t path) {
            settings.excludedPaths.push_back(plistString(path).value_or(""));
        }))
        settings.excludedPaths.clear();
    settings.requiresACPower = boolValue(member(from, "RequiresACPower"));
    return settings;
}

BackupDestination destination(plist_t from) {
    using Kind = BackupDestination::Kind;
    BackupDestination d;
    const bool isDictionary = from && plist_get_node_type(from) == PLIST_DICT;
    const auto networkURL = plistString(member(from, "NetworkURL"));
    const auto volumeName = plistString(member(from, "LastKnownVolumeName"));

    // Kind is decided in order: a non-empty NetworkURL means network, a non-dictionary or empty
    // dictionary means unknown, and a volume name or DestinationUUIDs means local. Otherwise kind
    // keeps its default.
    if (networkURL && !networkURL->empty())
        d.kind = Kind::network;
    else if (!isDictionary || plist_dict_get_size(from) == 0)
        d.kind = Kind::unknown;
    else if (hasMember(from, "LastKnownVolumeName") || hasMember(from, "DestinationUUIDs"))
        d.kind = Kind::local;

    // The volume name is preferred unless it looks like a UUID; otherwise the URL's host is used,
    // which may itself be absent.
    if (volumeName && !looksLikeUUID(*volumeName))
        d.name = volumeName;
    else if (networkURL)
        if (auto url = parseURLComponents(*networkURL))
            d.name = url->host;

    // A destination without a string DestinationID gets the id "unknown".
    d.id = plistString(member(from, "DestinationID")).value_or("unknown");
    d.completed = sortedDates(member(from, "SnapshotDates"));
    d.attempts = sortedDates(member(from, "AttemptDates"));
    d.resultCode = integerValue(member(from, "RESULT"));
    d.bytesUsed = integerValue(member(from, "BytesUsed"));
    d.bytesAvailable = integerValue(member(from, "BytesAvailable"));
    d.quotaGB = integerValue(member(from, "QuotaGB"));
    d.networkURL = networkURL;
    d.encryptionState = plistString(member(from, "LastKnownEncryptionState"));
    return d;
}

std::optional<Date> parseActivityStamp(std::string_view stamp) {
    UErrorCode status = U_ZERO_ERROR;
    // en_US_POSIX keeps the field parsing independent of the user's locale; the time is read in
    // ICU's default time zone.
    icu::SimpleDateFormat format(icu::UnicodeString(u"yyyy-MM-dd-HHmmss"),
                                 icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status))
        return std::nullopt;
    // Non-lenient parsing rejects out-of-range fields, such as a month of 13, instead of rolling
    // them over.
    format.setLenient(false);
    const auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(stamp.data(), static_cast<int32_t>(std::min<std::size_t>(
                                           stamp.size(), std::numeric_limits<int32_t>::max()))));
    icu::ParsePosition position(0);
    const UDate millis = format.parse(text, position);
    // The whole text must be consumed, so trailing characters make the stamp invalid.
    if (position.getErrorIndex() >= 0 || position.getIndex() != text.length())
        return std::nullopt;
    // ICU gives milliseconds; Date is built from Unix seconds.
    return dateFromUnix(millis / 1000.0);
}

// The form is 8-4-4-4-12 hex digits with hyphens at 8, 13, 18 and 23, in either case.
bool looksLikeUUID(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// ---- URL components ---------------------------------------------------------------------------

namespace {

bool isUnreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a complete %XX escape.
bool validComponent(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Two characters must follow '%', so "%4" at the end is rejected.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// This is only called on characters validComponent has already checked as hex digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// Decodes the %XX escapes of a component that `validComponent` accepted.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Decoding can yield any byte, including '/' or NUL, so the results are no longer URL
        // syntax.
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool validIPLiteral(std::string_view inside) {
    if (inside.empty())
        return false;
    if (inside.front() == 'v' || inside.front() == 'V') // IPvFuture: "v" HEX "." text
        return validComponent(inside.substr(1), ":");
    if (inside.find(':') == std::string_view::npos)
        return false;
    return std::all_of(inside.begin(), inside.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
}

} // namespace

// Parts are peeled from the right: fragment, query, scheme, authority, then path. The fragment and
// query are validated but not kept in the result.
std::optional<URLComponents> parseURLComponents(std::string_view text) {
    URLComponents url;
    std::string_view rest = text;

    // Fragment and query: the characters of a path plus "/" and "?".
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        if (!validComponent(rest.substr(hash + 1), ":@/?"))
            return std::nullopt;
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        if (!validComponent(rest.substr(question + 1), ":@/?"))
            return std::nullopt;
        rest = rest.substr(0, question);
    }

    // Scheme: a letter, then letters, digits, "+", "-" or ".", ended by the first ":" before any
    // "/".
    if (auto colon = rest.find_first_of(":/");
        colon != std::string_view::npos && rest[colon] == ':') {
        const auto scheme = rest.substr(0, colon);
        const bool valid = !scheme.empty() &&
                           std::isalpha(static_cast<unsigned char>(scheme.front())) &&
                           std::all_of(scheme.begin(), scheme.end(), [](char c) {
                               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' ||
                                      c == '-' || c == '.';
                           });
        if (!valid) // a relative reference may not have ":" in its first segment
            return std::nullopt;
        url.scheme = std::string(scheme);
        rest = rest.substr(colon + 1);
    }

    // The authority runs to the first '/', and rest keeps that slash as the start of the path.
    if (rest.starts_with("//")) {
        rest = rest.substr(2);
        const auto end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);

        // The last '@' splits off the userinfo, so earlier '@' signs stay in it. The user is the
        // text before its first ':' and the password the text after.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            const auto userinfo = authority.substr(0, at);
            if (!validComponent(userinfo, ":"))
                return std::nullopt;
            const auto colon = userinfo.find(':');
            url.user = percentDecoded(userinfo.substr(0, colon));
            if (colon != std::string_view::npos)
                url.password = percentDecoded(userinfo.substr(colon + 1));
            authority = authority.substr(at + 1);
        }

        std::string_view hostText;
        std::string_view portText;
        // A bracketed host is kept undecoded without its brackets, and only ":port" may follow the
        // ']'.
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos || !validIPLiteral(authority.substr(1, close - 1)))
                return std::nullopt;
            hostText = authority.substr(1, close - 1);
            const auto after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':')
                    return std::nullopt;
                portText = after.substr(1);
            }
        } else {
            // For a plain host the first ':' starts the port; the host may be empty.
            const auto colon = authority.find(':');
            hostText = authority.substr(0, colon);
            if (!validComponent(hostText, ""))
                return std::nullopt;
            if (colon != std::string_view::npos)
                portText = authority.substr(colon + 1);
        }
        // At most five digits, so stoi cannot overflow; then 65535 is the top. So "host:445" gives
        // 445 and "host:70000" is rejected, while "host:" leaves port absent.
        if (!portText.empty()) {
            if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            const int port = std::stoi(std::string(portText));
            if (port > 65'535)
                return std::nullopt;
            url.port = port;
        }
        if (!hostText.empty())
            url.host =
                authority.starts_with('[') ? std::string(hostText) : percentDecoded(hostText);
    }

    // The path may contain ':' and '@' besides the unreserved characters and sub-delimiters.
    if (!validComponent(rest, ":@/"))
        return std::nullopt;
    url.path = percentDecoded(rest);
    return url;
}

} // namespace quorvane
