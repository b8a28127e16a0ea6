/*
 * Streams the log tool's NDJSON output through a filter and keeps only the Time Machine entries
 * that matter. readTimeMachineLog builds the arguments, using logStartText for the start time, and
 * hands each output chunk to a LogCollector while the tool runs. feed splits chunks into lines,
 * and line() filters them in steps. First comes a cheap substring test, then a SAX parse into
 * EntryMembers that keeps only five top-level string members, then checks on event type,
 * subsystem, date, level or phrase, and noise. Once the run ends, its outcome picks the LogReading
 * case, and finish flushes any last unterminated line.
 */
#include "timemachine/TimeMachineLog.h"

#include "base/IsoDate.h"
#include "process/ToolRunner.h"
#include "timemachine/Reasons.h"

#include <nlohmann/json.hpp>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>

namespace quorvane {

namespace {

constexpr std::string_view backupFailed = "Backup failed";
constexpr std::string_view backupSucceeded = "Backup succeeded";

// Only A–Z is folded, so bytes outside ASCII, such as UTF-8 sequences, match only when they are
// identical.
bool containsIgnoringAsciiCase(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(a) == lower(b);
           }) != text.end();
}

// These phrases are matched anywhere in standard error and in any case, so "Operation not
// permitted" and "MUST BE ADMIN" both count.
bool refusedForPermission(std::string_view errors) {
    return containsIgnoringAsciiCase(errors, "not permitted") ||
           containsIgnoringAsciiCase(errors, "must be admin") ||
           containsIgnoringAsciiCase(errors, "must be an admin");
}

// The first non-empty line of the tool's complaint, cut to a readable length on a UTF-8 boundary.
std::string firstLine(std::string_view errors) {
    // The limit is in bytes, not characters.
    constexpr std::size_t longest = 300;
    std::size_t start = 0;
    while (start < errors.size()) {
        std::size_t end = errors.find('\n', start);
        if (end == std::string_view::npos)
            end = errors.size();
        std::string_view line = errors.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.empty()) {
            if (line.size() > longest) {
                std::size_t cut = longest;
                // This steps back over UTF-8 continuation bytes (10xxxxxx) so the cut falls where
                // a character begins. For example, if a two-byte character starts at byte 299,
                // byte 300 is a continuation byte, so cut becomes 299 and the line keeps 299
                // bytes.
                while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                    --cut;
                line = line.substr(0, cut);
            }
            return std::string(line);
        }
        // When the last line has no newline, end equals size, start passes size and the loop
        // stops.
        start = end + 1;
    }
    // The result is empty when there is no text or every line is blank; the caller then falls back
    // to a message built from the status.
    return {};
}

// The members of one entry that are read, picked out while it is parsed: nothing else is built or
// kept, so neither nesting nor long members we do not read cost memory, and a log of many small
// entries costs no allocations beyond these strings.
class EntryMembers final : public nlohmann::json_sax<nlohmann::json> {
public:
    // The enumerators index values_. `count` is not a member slot but the number of read members
    // (five), and any key outside the five, "count" included, maps to `other`.
    enum Member { eventType, subsystem, eventMessage, timestamp, messageType, count, other };

    // The member's string value, or null when it is absent or not a string (the last one counts
    // when a member is repeated).
    const std::string* get(Member member) const {
        // Only the five read members may be passed; `count` and `other` would index past values_.
        const auto& value = values_[member];
        return value ? &*value : nullptr;
    }
    // Moves a present member's value out.
    std::string take(Member member) { return std::move(*values_[member]); }
    // The line held one JSON object.
    bool isObject() const { return object_; }

    // A non-string value clears a member that is pending, so a repeated member whose last value is
    // not a string ends up absent.
    bool null() override { return notAString(); }
    bool boolean(bool) override { return notAString(); }
    bool number_integer(number_integer_t) override { return notAString(); }
    bool number_unsigned(number_unsigned_t) override { return notAString(); }
    bool number_float(number_float_t, const string_t&) override { return notAString(); }
    bool binary(binary_t&) override { return notAString(); }
    // Only top-level values right after a read key are stored; pending_ goes back to other, so a
    // following value does not inherit the key.
    bool string(string_t& value) override {
        if (depth_ == 1 && pending_ != other)
            values_[pending_] = std::move(value);
        pending_ = other;
        return true;
    }
    // Only an object at depth 0 marks the line as an object, so a top-level array or scalar leaves
    // isObject false.
    bool start_object(std::size_t) override {
        if (depth_ == 0)
            object_ = true;
        // An object or array value is not a string, so nested() clears the pending member and
        // raises depth_; keys and strings inside are then ignored.
        return nested();
    }
    bool start_array(std::size_t) override { return nested(); }
    bool end_object() override { return --depth_, true; }
    bool end_array() override { return --depth_, true; }
    // Keys deeper than the entry's own members never select a member.
    bool key(string_t& name) override {
        if (depth_ == 1)
            pending_ = memberNamed(name);
        return true;
    }
    // Returning false stops sax_parse, which then returns false, so the line is dropped.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        object_ = false;
        return false;
    }

private:
    // Names are matched by position: the array order must equal the enumerator order for the index
    // cast to give the right member.
    static Member memberNamed(std::string_view name) {
        static constexpr std::string_view names[count] = {"eventType", "subsystem", "eventMessage",
                                                          "timestamp", "messageType"};
        const auto found = std::find(std::begin(names), std::end(names), name);
        return found == std::end(names) ? other : Member(found - std::begin(names));
    }
    bool notAString() {
        if (depth_ == 1 && pending_ != other)
            values_[pending_].reset();
        pending_ = other;
        return true;
    }
    bool nested() {
        notAString();
        ++depth_;
        return true;
    }

    // Each slot holds its member's string, or nothing when the member was not seen or its last
    // value was not a string.
    std::optional<std::string> values_[count];
    std::size_t depth_ = 0;
    Member pending_ = other;
    bool object_ = false;
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

LogReading LogReading::lines(std::vector<LogEntry> entries) {
    LogReading reading;
    reading.which = Case::lines;
    reading.entries = std::move(entries);
    return reading;
}

LogReading LogReading::failed(std::string description) {
    LogReading reading;
    reading.which = Case::failed;
    reading.description = std::move(description);
    return reading;
}

LogReading LogReading::notAllowed() {
    LogReading reading;
    reading.which = Case::notAllowed;
    return reading;
}

// The timestamp needs a space at index 10 between date and time; the 20-byte minimum also makes
// that index valid. Swapping the space for 'T', "2026-07-26 18:11:22.348728+1200" becomes
// "2026-07-26T18:11:22.348728+1200" before ISO parsing.
std::optional<Date> parseLogTimestamp(std::string_view text) {
    if (text.size() < 20 || text.size() > 64 || text[10] != ' ')
        return std::nullopt;
    std::string iso(text);
    iso[10] = 'T';
    return parseIsoDate(iso);
}

// This shifts `since` by the local UTC offset, so the UTC text printed reads as local wall-clock
// time. It then turns 'T' into a space and drops the trailing 'Z'. With a +12 h offset, 20:11:22Z
// gives "... 08:11:22" on the next day.
std::string logStartText(Date since) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    int32_t raw = 0, dst = 0;
    const double seconds = unixSeconds(since);
    // getOffset takes milliseconds, and false means the time given is UTC. Without a zone or a
    // finite time the call is skipped, status stays successful and the offset is 0.
    if (zone && std::isfinite(seconds))
        zone->getOffset(seconds * 1000.0, false, raw, dst, status);
    // raw and dst are in milliseconds; together they give the full offset, daylight saving
    // included.
    const double offset = U_SUCCESS(status) ? (raw + dst) / 1000.0 : 0.0;
    std::string text = isoDateText(addSeconds(since, offset)); // "2026-07-26T08:11:22Z"
    text[10] = ' ';
    text.pop_back();
    return text;
}

// A line can span chunks, so its start waits in pending_. When a line grows past maxLogLineBytes,
// skipping_ drops it until its newline and frees the buffer. For example, with a 1 MiB cap, a line
// arriving as two 600 KiB pieces is dropped on the second piece.
void LogCollector::feed(std::string_view chunk) {
    while (!chunk.empty()) {
        const std::size_t end = chunk.find('\n');
        const std::string_view piece = chunk.substr(0, end);
        if (!skipping_) {
            // The check also covers a line that lies wholly in one chunk, so an oversized complete
            // line is never parsed either.
            if (pending_.size() + piece.size() > maxLogLineBytes) {
                skipping_ = true;
                pending_.clear();
                pending_.shrink_to_fit();
            } else if (end != std::string_view::npos && pending_.empty()) {
                line(piece); // the whole line is in this chunk: no copy
            } else {
                pending_.append(piece);
                if (end != std::string_view::npos) {
                    line(pending_);
                    pending_.clear();
                }
            }
        }
        // The rest of the chunk has no newline, so it is now pending or being skipped until a
        // later chunk ends the line.
        if (end == std::string_view::npos)
            return;
        // A newline ends any skipped line, so the next line is read normally.
        skipping_ = false;
        chunk.remove_prefix(end + 1);
    }
}

// finish resets the collector's state and moves the kept entries out oldest first, which is log
// order.
std::vector<LogEntry> LogCollector::finish() {
    if (!skipping_ && !pending_.empty())
        line(pending_);
    pending_.clear();
    skipping_ = false;
    std::vector<LogEntry> entries(std::make_move_iterator(kept_.begin()),
                                  std::make_move_iterator(kept_.end()));
    kept_.clear();
    return entries;
}

void LogCollector::line(std::string_view text) {
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    // CR is stripped for CRLF output; NDJSON entries start with '{', so other lines are dropped.
    if (text.empty() || text.front() != '{')
        return;
    // Most entries are neither errors nor the marker phrases; the tool writes these words as
    // plain text, so a line without any of them cannot be kept and is not worth parsing.
    if (!contains(text, "Error") && !contains(text, "Fault") && !contains(text, backupFailed) &&
        !contains(text, backupSucceeded))
        return;
    EntryMembers entry;
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &entry) || !entry.isObject())
        return; // not JSON, or not an object
    const std::string* eventType = entry.get(EntryMembers::eventType);
    if (!eventType || *eventType != "logEvent")
        return; // activities, signposts and the trailer
    const std::string* subsystem = entry.get(EntryMembers::subsystem);
    // An entry without a subsystem is kept; only a different subsystem drops it.
    if (subsystem && *subsystem != timeMachineSubsystem)
        return;
    const std::string* message = entry.get(EntryMembers::eventMessage);
    const std::string* timestamp = entry.get(EntryMembers::timestamp);
    if (!message || !timestamp)
        return;
    const std::optional<Date> date = parseLogTimestamp(*timestamp);
    // An entry dated exactly at since_ is kept; anything earlier is dropped.
    if (!date || *date < since_)
        return;
    const std::string* level = entry.get(EntryMembers::messageType);
    // The level must be exactly "Error" or "Fault"; otherwise the message itself must carry one of
    // the two phrases.
    const bool serious = level && (*level == "Error" || *level == "Fault");
    if (!serious && !contains(*message, backupFailed) && !contains(*message, backupSucceeded))
        return;
    if (isNoise(*message))
        return;
    // The deque drops its oldest entry when full, so the newest maxKeptLogEntries are kept.
    if (kept_.size() == maxKeptLogEntries)
        kept_.pop_front();
    // The message is moved out last, after every use of the `message` pointer.
    kept_.push_back(LogEntry{entry.take(EntryMembers::eventMessage), *date});
}

LogReading readTimeMachineLog(const Machine& mac, Date since, double timeout) {
    LogCollector collector(since);
    ToolLimits limits;
    limits.outputCap = logOutputCap;
    // The sink captures collector by reference and feeds it during the run, so parsing happens
    // while the output streams.
    limits.outputSink = [&collector](std::string_view chunk) { collector.feed(chunk); };
    const std::vector<std::string> arguments{"show",
                                             "--style",
                                             "ndjson",
                                             "--predicate",
                                             "subsystem == \"" + std::string(timeMachineSubsystem) +
                                                 "\"",
                                             "--start",
                                             logStartText(since)};
    const ToolRun run = runToolWithLimits(mac, logToolPath, arguments, timeout, limits);
    switch (run.end) {
    case ToolEnd::refused:
    case ToolEnd::launchFailed:
        return LogReading::failed("The log tool could not be run.");
    case ToolEnd::timedOut:
        return LogReading::failed("The log tool did not finish in time.");
    case ToolEnd::exited:
    // Exited and signalled runs both go on to the checks below.
    case ToolEnd::signalled:
        break;
    }
    // Output past the cap leaves the collector with only part of the log, so the read fails
    // instead of returning a partial list.
    if (run.outputCapped)
        return LogReading::failed("The log tool wrote more than can be read.");
    // Permission refusals are checked before the generic description, so they become notAllowed
    // and not failed.
    if (run.status != 0) {
        if (refusedForPermission(run.errors))
            return LogReading::notAllowed();
        std::string description = firstLine(run.errors);
        if (description.empty())
            description = "The log tool failed with status " + std::to_string(run.status) + ".";
        return LogReading::failed(std::move(description));
    }
    return LogReading::lines(collector.finish());
}

} // namespace quorvane
