/*
 * Finds backup jobs run by systemd and turns each one into a backup status, using only systemctl
 * and journalctl under a shared time budget held by Runner. readSystemdJobs normalizes the
 * configured unit names. readScope then lists and shows service units, once for the system manager
 * and once for the user manager, and keeps named units and one-shot or timer-driven units whose
 * command or name matches a known backup program. timerIntervals derives each job's expected
 * interval from its timers' calendar or monotonic settings. The job's journal, read as JSON lines
 * by a SAX handler, gives its latest start, success and failure with a reason, and
 * systemdJobStatus merges this with the manager's own last-run properties.
 */
#include "othertools/SystemdJobs.h"

#include "base/IsoDate.h"
#include "base/Trim.h"
#include "health/Days.h"
#include "othertools/ForeignText.h"
#include "othertools/ToolText.h"
#include "process/ToolRunner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include <sys/stat.h>

namespace quorvane {

namespace {

using Tool = ToolStatus::Tool;

// Message ids of systemd's catalog (/usr/lib/systemd/catalog/systemd.catalog).
constexpr std::string_view startJobBegun = "7d4958e842da4a758f6c1cdc7b36dcc5";  // "Starting..."
constexpr std::string_view unitSucceeded = "7ad2d189f7e94e70a38c781354912448";  // "Unit succeeded"
constexpr std::string_view unitFailed = "d9b373ed55a64feb8242e02dbe79a49c";     // "Unit failed"
constexpr std::string_view startJobFailed = "be02cf6855d2428ba40df7e9d022f03d"; // "Failed to start"
constexpr std::string_view processExited = "98e322203f7a4ed290d09fe03c09fe15";  // exit status

constexpr std::size_t messageLimit = 300;      // characters of a quoted line
// Longer journal strings are cut to this many bytes, and byte-array values stop collecting at this
// size.
constexpr std::size_t messageBytesKept = 4096; // bytes of one journal message looked at
constexpr std::size_t nameLimit = 255;         // systemd's own limit on unit names
// 400 days: timerInterval ignores a derived interval that is longer than this or not positive.
constexpr double longestInterval = 400 * 86400.0;

// Longest names first, so "borgmatic" is found before "borg".
constexpr std::array<std::pair<std::string_view, Tool>, 8> programs{{
    {"rdiff-backup", Tool::rdiffBackup},
    {"borgmatic", Tool::borgmatic},
    {"rsnapshot", Tool::rsnapshot},
    {"duplicity", Tool::duplicity},
    {"restic", Tool::restic},
    {"rclone", Tool::rclone},
    {"kopia", Tool::kopia},
    {"borg", Tool::borg},
}};

// Several separators in a row, or separators at either end, give no empty words: "a  b " gives "a"
// and "b".
std::vector<std::string_view> words(std::string_view text, char separator = ' ') {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        std::string_view word = text.substr(0, end);
        if (!word.empty())
            out.push_back(word);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// An empty string does not count as digits.
bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// At most four digits, so the value is at most 9999 and cannot overflow; signs and blanks are
// refused.
std::optional<int> smallNumber(std::string_view text) {
    if (!isDigits(text) || text.size() > 4)
        return std::nullopt;
    int value = 0;
    for (char c : text)
        value = value * 10 + (c - '0');
    return value;
}

// The values of a list field of a calendar expression ("2", "2,14", "8..18", "0/6" with the
// field's range [first, last]); absent for what it cannot list.
std::optional<std::set<int>> listedValues(std::string_view field, int first, int last) {
    std::set<int> values;
    for (std::string_view item : words(field, ',')) {
        // A step form walks from its start ("*" means the field's first value) up to the field's
        // last: "0/6" for hours gives 0, 6, 12 and 18; a zero step is refused because the loop
        // would never end.
        if (const std::size_t slash = item.find('/'); slash != std::string_view::npos) {
            const auto start = item.substr(0, slash) == "*" ? std::optional(first)
                                                            : smallNumber(item.substr(0, slash));
            const auto step = smallNumber(item.substr(slash + 1));
            if (!start || !step || *step == 0 || *start < first || *start > last)
                return std::nullopt;
            for (int v = *start; v <= last; v += *step)
                values.insert(v);
        } else if (const std::size_t dots = item.find(".."); dots != std::string_view::npos) {
            const auto from = smallNumber(item.substr(0, dots));
            const auto to = smallNumber(item.substr(dots + 2));
            // A range must lie inside the field and must not run backwards: "8..18" gives the
            // eleven hours 8 through 18.
            if (!from || !to || *from > *to || *from < first || *to > last)
                return std::nullopt;
            for (int v = *from; v <= *to; ++v)
                values.insert(v);
        } else {
            const auto value = smallNumber(item);
            if (!value || *value < first || *value > last)
                return std::nullopt;
            values.insert(*value);
        }
    }
    // Empty only when the field had no items, such as an empty string or only commas.
    if (values.empty())
        return std::nullopt;
    return values;
}

// The longest gap between consecutive values, going round a cycle of `period`.
double longestGap(const std::set<int>& values, int period) {
    // previous starts as the largest value one cycle earlier, so the wrap from last to first also
    // counts: hours {2, 14} in 24 give gaps of 12 and 12, and Mon..Fri, {0..4} in 7, give 3 for
    // Friday to Monday. The set must not be empty.
    int gap = 0;
    int previous = *values.rbegin() - period;
    for (int value : values) {
        gap = std::max(gap, value - previous);
        previous = value;
    }
    return gap;
}

std::optional<std::set<int>> weekdays(std::string_view field) {
    static constexpr std::array<std::string_view, 7> names{"Mon", "Tue", "Wed", "Thu",
                                                           "Fri", "Sat", "Sun"};
    // A day name matches on its first three letters, so "Monday" counts as Mon; days run from 0
    // for Mon to 6 for Sun, and a range may not wrap past Sunday.
    auto day = [](std::string_view name) -> std::optional<int> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (name.size() >= 3 && name.substr(0, 3) == names[i])
                return static_cast<int>(i);
        return std::nullopt;
    };
    std::set<int> days;
    for (std::string_view item : words(field, ',')) {
        if (const std::size_t dots = item.find(".."); dots != std::string_view::npos) {
            const auto from = day(item.substr(0, dots));
            const auto to = day(item.substr(dots + 2));
            if (!from || !to || *from > *to)
                return std::nullopt;
            for (int d = *from; d <= *to; ++d)
                days.insert(d);
        } else if (const auto d = day(item)) {
            days.insert(*d);
        } else {
            return std::nullopt;
        }
    }
    if (days.empty())
        return std::nullopt;
    return days;
}

// `{ name=value ; name=value }` records, as systemctl prints timers and commands, as pairs.
std::vector<std::pair<std::string_view, std::string_view>> recordFields(std::string_view value) {
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    // Braces are stripped once each, and fields are split on " ; " with its spaces, so a semicolon
    // inside a value stays there: "{ path=/bin/x ; argv[]=/bin/x a;b }" gives path=/bin/x and
    // argv[]=/bin/x a;b.
    value = trimmedSpace(value);
    if (value.starts_with('{'))
        value.remove_prefix(1);
    if (value.ends_with('}'))
        value.remove_suffix(1);
    std::size_t at = 0;
    while (at < value.size()) {
        std::size_t end = value.find(" ; ", at);
        if (end == std::string_view::npos)
            end = value.size();
        const std::string_view field = trimmedSpace(value.substr(at, end - at));
        // A field without '=' is dropped; the value keeps any further '='.
        if (const std::size_t equals = field.find('='); equals != std::string_view::npos)
            fields.emplace_back(field.substr(0, equals), field.substr(equals + 1));
        at = end + 3;
    }
    return fields;
}

std::string_view fileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A name systemd accepts for a unit of the kind `suffix` names; no template ("x@.service").
bool isUnitName(std::string_view name, std::string_view suffix) {
    if (name.size() > nameLimit || name.size() <= suffix.size() || !name.ends_with(suffix) ||
        name.substr(0, name.size() - suffix.size()).ends_with('@') || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return isNameCharacter(c) || std::string_view(":-_.\\@").find(c) != std::string_view::npos;
    });
}

// The program a unit's name begins a word with; words are separated by anything but letters and
// digits, and the program may be followed by more letters ("borgbackup", "resticprofile").
std::optional<Tool> toolFromUnitName(std::string_view unit) {
    // Lower-cased for ASCII only; a program is tried only where the character before is not a
    // letter or digit, so a program name with a letter in front of it is not found, while one
    // followed by more letters is.
    std::string lower;
    for (char c : unit)
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    for (std::size_t at = 0; at < lower.size(); ++at) {
        if (at > 0 && isNameCharacter(lower[at - 1]))
            continue;
        // At each position the longest names are tried first, so a program whose name begins with
        // another program's name wins.
        for (const auto& [program, tool] : programs)
            if (std::string_view(lower).substr(at).starts_with(program))
                return tool;
    }
    return std::nullopt;
}

// The words of an ExecStart command line, with the quotes a shell command would have dropped.
std::optional<Tool> toolFromCommand(std::string_view argv) {
    for (std::string_view word : words(argv)) {
        // Any number of leading quotes and of trailing quotes and semicolons are stripped, and
        // then only the last path component has to equal a program name exactly.
        while (!word.empty() && (word.front() == '\'' || word.front() == '"'))
            word.remove_prefix(1);
        while (!word.empty() && (word.back() == '\'' || word.back() == '"' || word.back() == ';'))
            word.remove_suffix(1);
        const std::string_view name = fileName(word);
        for (const auto& [program, tool] : programs)
            if (name == program)
                return tool;
    }
    return std::nullopt;
}

// ---- The journal ----------------------------------------------------------------------------

struct JournalEntry {
    Date time{};
    std::optional<std::string> message;
    std::string messageID;
    // manager: written by the service manager (process id 1 or command systemd); own: written by
    // the job itself, as journalEntry decides.
    bool manager = false;
    bool own = false;
    std::optional<std::string> unitResult;
    std::optional<std::int64_t> exitStatus;
};

// The members of one journal entry that are read, picked out while it is parsed: nothing else is
// built, so neither nesting nor long fields cost memory. A field the journal repeats comes as an
// array of values (the last counts); a field that is not UTF-8 as an array of byte values.
class JournalMembers final : public nlohmann::json_sax<nlohmann::json> {
public:
    // Indexes into values_ and the name table; count is both the number of members read and the
    // array size, and other marks a key that is not read.
    enum Member {
        realtime,
        message,
        messageID,
        pid,
        comm,
        systemdUnit,
        systemdUserUnit,
        unitResult,
        exitStatus,
        count,
        other
    };

    const std::optional<std::string>& get(Member member) const { return values_[member]; }
    bool isObject() const { return object_; }

    // Null, boolean, float and binary values clear a member that is read, so it does not keep an
    // older value.
    bool null() override { return scalar(std::nullopt); }
    bool boolean(bool) override { return scalar(std::nullopt); }
    bool number_integer(number_integer_t value) override { return number(value); }
    bool number_unsigned(number_unsigned_t value) override {
        // Clamped so that the cast to int64 cannot overflow; as a plain member value a number is
        // still read as absent.
        return number(static_cast<std::int64_t>(std::min<number_unsigned_t>(value, 255)));
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(std::nullopt); }
    bool binary(binary_t&) override { return scalar(std::nullopt); }
    bool string(string_t& value) override {
        // Long strings are cut before they are kept, so a huge MESSAGE keeps only messageBytesKept
        // bytes.
        if (value.size() > messageBytesKept)
            value.resize(messageBytesKept);
        return scalar(std::move(value));
    }
    // depth_ is the nesting level before this opening: 0 for the entry itself and 1 for a member's
    // value. An object given as a member's value cancels the pending member and leaves it as it
    // was, and a line whose top value is not an object gives no entry.
    bool start_object(std::size_t) override {
        if (depth_ == 0)
            object_ = true;
        else if (depth_ == 1)
            pending_ = other; // an object is no field value of the journal's
        ++depth_;
        return true;
    }
    bool end_object() override { return --depth_, true; }
    // An array given as a member's value starts a repeated or byte-array field: the member is
    // cleared, and the array's elements arrive at depth 2.
    bool start_array(std::size_t) override {
        if (depth_ == 1 && pending_ != other) {
            inArray_ = true;
            bytes_.clear();
            byteArray_ = false;
            values_[pending_].reset();
        }
        ++depth_;
        return true;
    }
    // When the field's array closes, a byte array is stored as the member's raw bytes; otherwise
    // the last string element stays stored.
    bool end_array() override {
        --depth_;
        if (depth_ == 1 && inArray_) {
            if (byteArray_)
                values_[pending_] = std::move(bytes_);
            inArray_ = false;
            pending_ = other;
        }
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1)
            pending_ = memberNamed(name);
        return true;
    }
    // A syntax error marks the line as holding no object, and returning false stops the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        object_ = false;
        return false;
    }

private:
    // A linear search over the nine names; any other key gives other.
    static Member memberNamed(std::string_view name) {
        static constexpr std::string_view names[count] = {
            "__REALTIME_TIMESTAMP", "MESSAGE",     "MESSAGE_ID", "_PID", "_COMM", "_SYSTEMD_UNIT",
            "_SYSTEMD_USER_UNIT",   "UNIT_RESULT", "EXIT_STATUS"};
        const auto found = std::find(std::begin(names), std::end(names), name);
        return found == std::end(names) ? other : Member(found - std::begin(names));
    }
    // At depth 1 the value replaces the member and uses up the key. At depth 2, inside a field's
    // array, each string replaces the last one and marks the array as not bytes.
    bool scalar(std::optional<std::string> value) {
        if (depth_ == 1 && pending_ != other) {
            values_[pending_] = std::move(value);
            pending_ = other;
        } else if (depth_ == 2 && inArray_ && value) {
            // One of several values of a repeated field: the last counts.
            values_[pending_] = std::move(value);
            byteArray_ = false;
        }
        return true;
    }
    // Numbers inside a field's array are collected as bytes, skipping those outside 0..255 and
    // keeping at most messageBytesKept; whether a string or a number came last decides what the
    // array gives.
    bool number(std::int64_t value) {
        if (depth_ == 2 && inArray_) {
            if (bytes_.size() < messageBytesKept && value >= 0 && value <= 255)
                bytes_.push_back(static_cast<char>(value));
            byteArray_ = true;
            return true;
        }
        return scalar(std::nullopt);
    }

    std::optional<std::string> values_[count];
    std::string bytes_;
    std::size_t depth_ = 0;
    Member pending_ = other;
    bool object_ = false;
    bool inArray_ = false;
    bool byteArray_ = false;
};

std::optional<JournalEntry> journalEntry(std::string_view line, std::string_view unit) {
    // A trailing carriage return is dropped; a line that does not start with '{' is not an entry
    // and is skipped without parsing.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty() || line.front() != '{')
        return std::nullopt;
    JournalMembers members;
    if (!nlohmann::json::sax_parse(line.begin(), line.end(), &members) || !members.isObject())
        return std::nullopt;
    const auto& realtime = members.get(JournalMembers::realtime);
    // __REALTIME_TIMESTAMP is microseconds since the epoch written as digits; at most 18 digits
    // keeps stoll within int64, and dividing by 1e6 gives seconds.
    if (!realtime || !isDigits(*realtime) || realtime->size() > 18)
        return std::nullopt;
    JournalEntry entry;
    entry.time = dateFromUnix(static_cast<double>(std::stoll(*realtime)) / 1e6);
    entry.message = members.get(JournalMembers::message);
    entry.messageID = members.get(JournalMembers::messageID).value_or("");
    // Lines from the manager are recognized by process id 1 or the command systemd.
    entry.manager =
        members.get(JournalMembers::pid) == "1" || members.get(JournalMembers::comm) == "systemd";
    const auto& systemUnit = members.get(JournalMembers::systemdUnit);
    const auto& userUnit = members.get(JournalMembers::systemdUserUnit);
    // An entry counts as the job's own when it is not from the manager and either names the unit
    // in one of the two unit fields or names no unit at all.
    entry.own =
        !entry.manager && (systemUnit == unit || userUnit == unit || (!systemUnit && !userUnit));
    entry.unitResult = members.get(JournalMembers::unitResult);
    // EXIT_STATUS is read as text, and decimalInteger decides what a non-number gives.
    if (const auto& status = members.get(JournalMembers::exitStatus))
        entry.exitStatus = decimalInteger(*status);
    return entry;
}

// The last non-empty line of a message, made plain and cut to the quoting limit.
std::optional<std::string> lastLine(std::string_view message) {
    // Walks back one line at a time from the end, with both \r and \n as breaks, until a line
    // stays non-empty after oneLineText; a message of only blank lines gives absent.
    while (!message.empty()) {
        const std::size_t newline = message.find_last_of("\r\n");
        const std::string_view line =
            newline == std::string_view::npos ? message : message.substr(newline + 1);
        const std::string text = oneLineText(line);
        if (!text.empty())
            return firstCharacters(text, messageLimit);
        if (newline == std::string_view::npos)
            break;
        message = message.substr(0, newline);
    }
    return std::nullopt;
}

// ---- Statuses ---------------------------------------------------------------------------------

std::string resultSentence(std::string_view result) {
    // Known UNIT_RESULT words get a plain sentence; any other word is quoted, flattened and cut to
    // 40 characters.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> sentences{{
        {"timeout", "It ran out of time and was stopped."},
        {"signal", "It was stopped by a signal."},
        {"core-dump", "It crashed."},
        {"oom-kill", "It ran out of memory."},
        {"start-limit-hit", "It failed to start too often in a row."},
        {"watchdog", "It stopped responding."},
    }};
    for (const auto& [word, sentence] : sentences)
        if (result == word)
            return std::string(sentence);
    return "systemd reports the result \u201c" + firstCharacters(oneLineText(result), 40) +
           "\u201d.";
}

// A status with no dates for a job whose state cannot be told, carrying a note that says where to
// look.
ToolStatus unreadableJob(Tool tool, std::string name, std::string note, Date now) {
    ToolStatus status(tool, std::move(name), std::nullopt, std::nullopt, std::nullopt, false, false,
                      std::nullopt, std::nullopt, true, now);
    status.note = std::move(note);
    return status;
}

// The later of two optional dates; absent only when both are absent.
std::optional<Date> later(std::optional<Date> a, std::optional<Date> b) {
    if (a && b)
        return std::max(*a, *b);
    return a ? a : b;
}

// Only one trailing ".service" is removed; any other suffix stays.
std::string withoutServiceSuffix(std::string_view unit) {
    constexpr std::string_view suffix = ".service";
    if (unit.ends_with(suffix))
        unit.remove_suffix(suffix.size());
    return std::string(unit);
}

// ---- Running the tools --------------------------------------------------------------------------

class Runner {
public:
    // The deadline is fixed at construction and shared by every run; a budget that is infinite or
    // NaN becomes 0, and then every run is refused.
    Runner(const Machine& mac, const SystemdLimits& limits)
        : mac_(mac), limits_(limits),
          deadline_(Clock::now() +
                    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                        std::isfinite(limits.budget) ? limits.budget : 0.0))) {}

    double left() const { return std::chrono::duration<double>(deadline_ - Clock::now()).count(); }

    // Standard output of a run that exited with status 0 within its limits; absent otherwise.
    std::optional<std::string> run(std::string_view tool, const std::vector<std::string>& arguments,
                                   std::size_t cap = toolOutputCap) {
        // Each call gets the smaller of the per-call timeout and what is left of the budget; the
        // negated test also refuses a NaN timeout.
        const double timeout = std::min(limits_.callTimeout, left());
        if (!(timeout > 0))
            return std::nullopt;
        ToolLimits toolLimits;
        toolLimits.outputCap = cap;
        toolLimits.errorCap = 65536;
        ToolRun result = runToolWithLimits(mac_, tool, arguments, timeout, toolLimits);
        // Any end other than a normal exit with status 0, or output that hit the cap, gives
        // absent, so cut-off output is never parsed.
        if (result.end != ToolEnd::exited || result.status != 0 || result.outputCapped)
            return std::nullopt;
        return std::move(result.output);
    }

private:
    using Clock = std::chrono::steady_clock;
    const Machine& mac_;
    SystemdLimits limits_;
    Clock::time_point deadline_;
};

// --user goes in front of the subcommand, so the call is addressed to the user manager.
std::vector<std::string> scoped(bool user, std::vector<std::string> arguments) {
    if (user)
        arguments.insert(arguments.begin(), "--user");
    return arguments;
}

struct Job {
    Tool tool;
    std::string unit;
    // user tells which manager the unit belongs to, and service holds the unit's show properties.
    bool user;
    SystemdProperties service;
};

// What one scope holds: its jobs, and the named units it knows.
struct Scope {
    std::vector<Job> jobs;
    std::set<std::string> knownNamed;
    // Set when this scope's show call gave no output, so none of its units could be judged.
    bool showFailed = false;
};

Scope readScope(Runner& runner, bool user, const std::vector<std::string>& named) {
    Scope scope;
    std::vector<std::string> units;
    std::set<std::string> seen;
    // Duplicates are ignored and the list stops at maxSystemdUnits; named units go in first, so
    // the cap never drops them.
    auto add = [&](const std::string& unit) {
        if (units.size() < maxSystemdUnits && seen.insert(unit).second)
            units.push_back(unit);
    };
    for (const std::string& unit : named)
        add(unit);
    std::vector<std::string> listed;
    // Both the loaded units and the installed unit files feed the candidate names; a listing that
    // fails adds nothing.
    for (const auto& arguments : {std::vector<std::string>{"list-units", "--type=service", "--all",
                                                           "--no-legend", "--plain", "--no-pager"},
                                  std::vector<std::string>{"list-unit-files", "--type=service",
                                                           "--no-legend", "--no-pager"}})
        if (auto output = runner.run(systemctlPath, scoped(user, arguments)))
            for (std::string& unit : systemdUnitNames(*output))
                listed.push_back(std::move(unit));
    // Names that say what they run first, so the cap never drops them.
    for (const std::string& unit : listed)
        if (toolFromUnitName(unit))
            add(unit);
    for (const std::string& unit : listed)
        add(unit);
    if (units.empty())
        return scope;

    // "--" ends the options, so a unit name starting with '-' is not read as an option; every unit
    // goes into one show call.
    std::vector<std::string> arguments = scoped(
        user, {"show", "--timestamp=utc", "-p", std::string(systemdServiceProperties), "--"});
    arguments.insert(arguments.end(), units.begin(), units.end());
    const std::optional<std::string> output = runner.run(systemctlPath, arguments);
    if (!output) {
        scope.showFailed = true;
        return scope;
    }
    const std::set<std::string> namedSet(named.begin(), named.end());
    for (SystemdProperties& block : parseSystemctlShow(*output)) {
        const std::optional<std::string> id = systemdProperty(block, "Id");
        // Blocks for units that were not asked for are ignored.
        if (!id || !seen.count(*id))
            continue;
        const std::string load = systemdProperty(block, "LoadState").value_or("");
        const bool isNamed = namedSet.count(*id) > 0;
        // A named unit is known once its load state is anything but empty or not-found; an unnamed
        // unit must be fully loaded to be looked at.
        if (isNamed && load != "not-found" && !load.empty())
            scope.knownNamed.insert(*id);
        // A named unit counts whatever its state, once systemd knows it.
        if (isNamed ? load.empty() || load == "not-found" : load != "loaded")
            continue;
        std::vector<std::string> commands;
        // A service can have several ExecStart lines, and all of them are kept in order for
        // systemdJobTool.
        for (const auto& [key, value] : block)
            if (key == "ExecStart")
                commands.push_back(value);
        std::optional<Tool> tool = systemdJobTool(*id, commands);
        // A named unit is kept whatever it runs, as a generic job when no program is recognized;
        // an unnamed one needs a known program.
        if (!isNamed) {
            // A daemon (a REST server, an rclone mount) is no backup job: a job runs to its end,
            // once per trigger.
            const bool runsOnce =
                systemdProperty(block, "Type") == "oneshot" ||
                !trimmedSpace(systemdProperty(block, "TriggeredBy").value_or("")).empty();
            if (!tool || !runsOnce)
                continue;
        }
        scope.jobs.push_back({tool.value_or(Tool::backupJob), *id, user, std::move(block)});
    }
    // Sorted by name, so the order of the statuses does not depend on the order systemctl prints.
    std::sort(scope.jobs.begin(), scope.jobs.end(),
              [](const Job& a, const Job& b) { return a.unit < b.unit; });
    return scope;
}

// The interval of each timer by name, from one `show` of all the jobs' timers.
std::map<std::string, std::int64_t> timerIntervals(Runner& runner, bool user,
                                                   const std::vector<Job>& jobs) {
    // Only jobs of the scope asked for contribute, and only TriggeredBy words that are valid timer
    // names; the set merges a timer shared by several jobs.
    std::set<std::string> timers;
    for (const Job& job : jobs) {
        const std::string triggers = systemdProperty(job.service, "TriggeredBy").value_or("");
        if (job.user == user)
            for (std::string_view timer : words(triggers))
                if (isUnitName(timer, ".timer"))
                    timers.emplace(timer);
    }
    std::map<std::string, std::int64_t> intervals;
    if (timers.empty())
        return intervals;
    std::vector<std::string> arguments =
        scoped(user, {"show", "--timestamp=utc", "-p", std::string(systemdTimerProperties), "--"});
    arguments.insert(arguments.end(), timers.begin(), timers.end());
    // A failed show leaves the map empty, and a timer whose interval cannot be derived is left
    // out.
    if (const auto output = runner.run(systemctlPath, arguments))
        for (const SystemdProperties& block : parseSystemctlShow(*output))
            if (const auto id = systemdProperty(block, "Id"))
                if (const auto interval = timerInterval(block))
                    intervals[*id] = *interval;
    return intervals;
}

// lstat, so a link at the path counts as present even when it points nowhere.
bool toolExists(const Machine& mac, std::string_view path) {
    struct stat info {};
    return ::lstat(mac.hostPath(path).c_str(), &info) == 0;
}

} // namespace

std::vector<SystemdProperties> parseSystemctlShow(std::string_view output) {
    std::vector<SystemdProperties> blocks;
    SystemdProperties current;
    // A blank line ends a unit's block; several blank lines make no empty blocks, and blocks past
    // maxSystemdUnits are dropped.
    auto finish = [&] {
        if (!current.empty() && blocks.size() < maxSystemdUnits)
            blocks.push_back(std::move(current));
        current.clear();
    };
    while (!output.empty()) {
        const std::size_t newline = output.find('\n');
        std::string_view line = output.substr(0, newline);
        output =
            newline == std::string_view::npos ? std::string_view{} : output.substr(newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty()) {
            finish();
            continue;
        }
        const std::size_t equals = line.find('=');
        // Lines with no '=' or with an empty key are skipped; a value keeps any later '=', and
        // repeated keys stay as separate pairs in order.
        if (equals == std::string_view::npos || equals == 0)
            continue;
        current.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    finish();
    return blocks;
}

// The first pair with the key; later repeats are found only by walking the block.
std::optional<std::string> systemdProperty(const SystemdProperties& block, std::string_view key) {
    for (const auto& [name, value] : block)
        if (name == key)
            return value;
    return std::nullopt;
}

std::optional<Date> systemdTimestamp(std::string_view text) {
    text = trimmedSpace(text);
    // The "@seconds" form must hold a positive number.
    if (text.starts_with('@')) {
        const auto seconds = decimalNumber(text.substr(1));
        if (!seconds || *seconds <= 0)
            return std::nullopt;
        return dateFromUnix(*seconds);
    }
    std::vector<std::string_view> parts = words(text);
    // Otherwise "[weekday] yyyy-mm-dd hh:mm:ss UTC", as --timestamp=utc prints it: a leading
    // weekday is dropped, and only UTC is accepted.
    if (parts.size() == 4)
        parts.erase(parts.begin()); // the weekday
    if (parts.size() != 3 || parts[2] != "UTC" || parts[0].size() != 10)
        return std::nullopt;
    return parseIsoDate(std::string(parts[0]) + "T" + std::string(parts[1]) + "Z");
}

std::optional<double> systemdTimeSpan(std::string_view text) {
    // Average lengths: a year of 365.25 days and a month of one twelfth of that. Unit words are
    // matched exactly, so the order of the table does not matter.
    static constexpr std::array<std::pair<std::string_view, double>, 18> units{{
        {"years", 31557600},
        {"year", 31557600},
        {"y", 31557600},
        {"months", 2629800},
        {"month", 2629800},
        {"M", 2629800},
        {"weeks", 604800},
        {"week", 604800},
        {"w", 604800},
        {"days", 86400},
        {"day", 86400},
        {"d", 86400},
        {"hours", 3600},
        {"h", 3600},
        {"min", 60},
        {"ms", 0.001},
        {"us", 0.000001},
        {"s", 1},
    }};
    text = trimmedSpace(text);
    // Anything over 200 characters is refused, which bounds the loop.
    if (text.empty() || text.size() > 200)
        return std::nullopt;
    double total = 0;
    while (!text.empty()) {
        std::size_t digits = 0;
        // Each piece is a number (digits and dots, parsed by decimalNumber) followed by a unit
        // word that runs up to a space or the next digit: "1d 12h" gives 86400 + 43200 = 129600,
        // and "1min30s" gives 90.
        while (digits < text.size() &&
               ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.'))
            ++digits;
        const auto number = decimalNumber(text.substr(0, digits));
        if (!number)
            return std::nullopt;
        text.remove_prefix(digits);
        std::size_t letters = 0;
        while (letters < text.size() && text[letters] != ' ' &&
               !(text[letters] >= '0' && text[letters] <= '9'))
            ++letters;
        const std::string_view unit = text.substr(0, letters);
        const auto found = std::find_if(units.begin(), units.end(),
                                        [&](const auto& known) { return known.first == unit; });
        // A piece with no unit, or with a unit word missing from the table, makes the whole span
        // absent.
        if (unit.empty() || found == units.end())
            return std::nullopt;
        total += *number * found->second;
        text = trimmedSpace(text.substr(letters));
    }
    return total;
}

std::optional<double> calendarInterval(std::string_view spec) {
    // Each named shortcut takes the longest length of its period, such as 31 days for monthly.
    static constexpr std::array<std::pair<std::string_view, double>, 10> shortcuts{{
        {"minutely", 60},
        {"hourly", 3600},
        {"daily", 86400},
        {"weekly", 7 * 86400},
        {"monthly", 31 * 86400},
        {"quarterly", 92 * 86400},
        {"semiannually", 184 * 86400},
        {"semi-annually", 184 * 86400},
        {"yearly", 366 * 86400},
        {"annually", 366 * 86400},
    }};
    spec = trimmedSpace(spec);
    for (const auto& [name, seconds] : shortcuts)
        if (spec == name)
            return seconds;
    // Words are split on spaces; the zone test below drops the last word only when it is not the
    // only word.
    std::vector<std::string_view> parts = words(spec);
    // A time zone may end the expression ("UTC", "Europe/Berlin").
    if (parts.size() > 1 && parts.back().find(':') == std::string_view::npos &&
        parts.back().find('-') == std::string_view::npos)
        parts.pop_back();
    std::string_view weekday, date = "*-*-*", time;
    // Each word is sorted by its shape: the first one with ':' is the time, one with both '-' and
    // '*' is the date, and the first starting with a letter is the weekday. Any other word, or a
    // second weekday, makes the expression unsupported.
    for (std::string_view part : parts) {
        if (part.find(':') != std::string_view::npos && time.empty())
            time = part;
        else if (part.find('-') != std::string_view::npos &&
                 part.find('*') != std::string_view::npos)
            date = part;
        else if (!part.empty() && std::isalpha(static_cast<unsigned char>(part.front())) &&
                 weekday.empty())
            weekday = part;
        else
            return std::nullopt;
    }
    const std::vector<std::string_view> day = words(date, '-');
    const std::vector<std::string_view> clock = words(time, ':');
    // With no date word the default "*-*-*" applies; a time of two or three fields is required,
    // and the year must be "*".
    if (day.size() != 3 || (clock.size() != 2 && clock.size() != 3) || day[0] != "*")
        return std::nullopt;
    if (!weekday.empty()) {
        const auto days = weekdays(weekday);
        if (!days || day[1] != "*" || day[2] != "*")
            return std::nullopt;
        // A weekday list is taken only with any month and any day: Mon..Fri gives a longest gap of
        // 3 days, from Friday to Monday.
        return longestGap(*days, 7) * 86400;
    }
    if (day[1] == "*" && day[2] == "*") {
        // On every day, "*:*" runs each minute and "*:00" each hour, while listed hours give their
        // longest gap, so 02,14 gives 12 hours.
        if (clock[0] == "*")
            return clock[1] == "*" ? 60.0 : 3600.0;
        const auto hours = listedValues(clock[0], 0, 23);
        if (!hours)
            return std::nullopt;
        return longestGap(*hours, 24) * 3600;
    }
    // A fixed day of the month is required; with any month that means a 31-day interval.
    if (!smallNumber(day[2]))
        return std::nullopt;
    if (day[1] == "*")
        return 31 * 86400.0;
    const auto months = listedValues(day[1], 1, 12);
    if (!months)
        return std::nullopt;
    // A single month runs once a year, taken as 366 days; several months use their longest gap
    // counted in 31-day months, so 01,07 gives 6 × 31 days.
    return months->size() == 1 ? 366 * 86400.0 : longestGap(*months, 12) * 31 * 86400;
}

std::optional<std::int64_t> timerInterval(const SystemdProperties& timer) {
    std::optional<double> shortest;
    // Only positive intervals of at most 400 days count, and the shortest over all of the timer's
    // triggers wins.
    auto consider = [&](std::optional<double> seconds) {
        if (seconds && *seconds > 0 && *seconds <= longestInterval)
            shortest = shortest ? std::min(*shortest, *seconds) : *seconds;
    };
    for (const auto& [key, value] : timer) {
        if (key == "TimersCalendar") {
            // TimersCalendar and TimersMonotonic may each appear several times, each holding a
            // record; only OnCalendar and the two unit-active and unit-inactive spans give
            // intervals here.
            for (const auto& [name, field] : recordFields(value))
                if (name == "OnCalendar")
                    consider(calendarInterval(field));
        } else if (key == "TimersMonotonic") {
            for (const auto& [name, field] : recordFields(value))
                if (name == "OnUnitActiveUSec" || name == "OnUnitInactiveUSec")
                    consider(systemdTimeSpan(field));
        }
    }
    // When no trigger gives an interval, the time from the last trigger to the next one is used
    // instead, provided both are known.
    if (!shortest) {
        const auto last = systemdTimestamp(systemdProperty(timer, "LastTriggerUSec").value_or(""));
        const auto next =
            systemdTimestamp(systemdProperty(timer, "NextElapseUSecRealtime").value_or(""));
        if (last && next)
            consider(secondsBetween(*last, *next));
    }
    if (!shortest)
        return std::nullopt;
    // Rounded to whole seconds.
    return static_cast<std::int64_t>(std::llround(*shortest));
}

std::vector<std::string> systemdUnitNames(std::string_view output) {
    std::vector<std::string> names;
    // Stops at maxSystemdUnits names; a line whose first word is not a valid service name is
    // skipped.
    while (!output.empty() && names.size() < maxSystemdUnits) {
        const std::size_t newline = output.find('\n');
        const std::string_view line = output.substr(0, newline);
        output =
            newline == std::string_view::npos ? std::string_view{} : output.substr(newline + 1);
        std::vector<std::string_view> parts = words(trimmedSpace(line));
        // Without --plain, a failed or missing unit's line begins with a marker.
        if (!parts.empty() && (parts.front() == "\u25cf" || parts.front() == "*"))
            parts.erase(parts.begin());
        if (!parts.empty() && isServiceName(parts.front()))
            names.emplace_back(parts.front());
    }
    return names;
}

bool isServiceName(std::string_view name) {
    return isUnitName(name, ".service");
}

std::optional<Tool> systemdJobTool(std::string_view unit,
                                   const std::vector<std::string>& execStart) {
    // For each ExecStart in order, the executable path is matched first and then the argv words;
    // the unit name is the last resort.
    for (const std::string& command : execStart) {
        // "{ path=/usr/bin/restic ; argv[]=/usr/bin/restic backup ... ; ... }"
        for (const auto& [name, value] : recordFields(command)) {
            if (name == "path") {
                for (const auto& [program, tool] : programs)
                    if (fileName(trimmedSpace(value)) == program)
                        return tool;
            } else if (name == "argv[]") {
                if (auto tool = toolFromCommand(value))
                    return tool;
            }
        }
    }
    return toolFromUnitName(unit);
}

JournalRuns parseJournalRuns(std::string_view output, std::string_view unit) {
    // Only the newest entries count, however many lines the tool printed.
    std::deque<JournalEntry> entries;
    while (!output.empty()) {
        const std::size_t newline = output.find('\n');
        const std::string_view line = output.substr(0, newline);
        output =
            newline == std::string_view::npos ? std::string_view{} : output.substr(newline + 1);
        if (auto entry = journalEntry(line, unit)) {
            // The deque keeps only the last systemdJournalLines parsed entries and drops the
            // oldest, so memory does not grow with the output.
            if (entries.size() == static_cast<std::size_t>(systemdJournalLines))
                entries.pop_front();
            entries.push_back(std::move(*entry));
        }
    }

    JournalRuns runs;
    std::optional<std::string> own;   // the job's last line in the run going on
    bool failedThisRun = false;       // a failure was already seen for that run
    std::optional<std::int64_t> exit; // the run's exit status, once logged
    // Entries are replayed in journal order: the job's own lines update the candidate reason, and
    // manager messages mark a run's start, success, exit status or failure.
    for (const JournalEntry& entry : entries) {
        if (!entry.manager) {
            // Only the job's own non-empty last line is remembered, and it replaces earlier ones.
            if (entry.own && entry.message)
                if (auto line = lastLine(*entry.message))
                    own = std::move(line);
            continue;
        }
        const std::string_view id = entry.messageID;
        // A new start, like a success, clears what was gathered for the previous run, so a reason
        // never crosses from one run to another.
        if (id == startJobBegun) {
            runs.lastStart = later(runs.lastStart, entry.time);
            own.reset();
            exit.reset();
            failedThisRun = false;
        } else if (id == unitSucceeded) {
            runs.lastSuccess = later(runs.lastSuccess, entry.time);
            own.reset();
            exit.reset();
            failedThisRun = false;
        } else if (id == processExited) {
            // The exit status is held until a failure of the same run takes it.
            if (entry.exitStatus)
                exit = entry.exitStatus;
        } else if (id == unitFailed || id == startJobFailed) {
            // A failed run logs both; the first carries the result.
            if (!failedThisRun) {
                runs.failureLine = own;
                runs.failureResult = entry.unitResult;
                runs.exitStatus = exit;
                failedThisRun = true;
            } else {
                // A second failure message in the same run only fills in what the first one left
                // out.
                if (!runs.failureLine)
                    runs.failureLine = own;
                if (!runs.failureResult)
                    runs.failureResult = entry.unitResult;
            }
            // lastFailure is the latest failure time, while the reason fields describe the first
            // failure message of the most recent failed run.
            runs.lastFailure = later(runs.lastFailure, entry.time);
        }
    }
    return runs;
}

ToolStatus systemdJobStatus(Tool tool, std::string name, const SystemdProperties& service,
                            const std::optional<JournalRuns>& journal,
                            std::optional<std::int64_t> interval, Date now) {
    // No journal reads as no runs; whether the journal was read matters again only for the
    // unreadable case below.
    JournalRuns runs = journal.value_or(JournalRuns{});
    // A run dated before 1990 or after tomorrow is no run to go by.
    runs.lastSuccess = plausibleDate(runs.lastSuccess, now);
    runs.lastStart = plausibleDate(runs.lastStart, now);
    // A failure with an implausible date is dropped with its reason, and the runs are rebuilt from
    // only the success and start dates.
    if (!plausibleDate(runs.lastFailure, now))
        runs = JournalRuns{runs.lastSuccess, std::nullopt, runs.lastStart,
                           std::nullopt,     std::nullopt, std::nullopt};
    // The latest run since boot, as the manager remembers it.
    const auto start = plausibleDate(
        systemdTimestamp(systemdProperty(service, "ExecMainStartTimestamp").value_or("")), now);
    const auto exit = plausibleDate(
        systemdTimestamp(systemdProperty(service, "ExecMainExitTimestamp").value_or("")), now);
    const std::string result = systemdProperty(service, "Result").value_or("");
    // The manager's last run has ended when its exit is known and is not before its start, or when
    // there is no start.
    const bool ended = exit && (!start || *exit >= *start);
    if (ended && result == "success") {
        runs.lastSuccess = later(runs.lastSuccess, exit);
    } else if (ended && !result.empty() && (!runs.lastFailure || *exit > *runs.lastFailure)) {
        const bool sameRun = runs.lastFailure && secondsBetween(*runs.lastFailure, *exit) < 5;
        runs.lastFailure = exit;
        if (!sameRun) {
            runs.failureLine.reset();
            runs.failureResult = result;
            runs.exitStatus =
                decimalInteger(systemdProperty(service, "ExecMainStatus").value_or(""));
        }
    }
    // The manager's start counts as an attempt even when that run has not ended.
    runs.lastStart = later(runs.lastStart, start);

    // Unreadable only when the journal could not be read and the manager gave neither a success
    // nor a failure.
    if (!journal && !runs.lastSuccess && !runs.lastFailure) {
        std::string note = "Its journal couldn't be read; run journalctl --unit " + name +
                           ".service to see its runs.";
        return unreadableJob(tool, std::move(name), std::move(note), now);
    }

    // Failed only when the latest failure is later than the latest success; equal times count as
    // success.
    const bool failed =
        runs.lastFailure && (!runs.lastSuccess || *runs.lastFailure > *runs.lastSuccess);
    std::optional<std::string> reason;
    if (failed) {
        const std::string who = tool == Tool::backupJob ? "The job" : std::string(toText(tool));
        // Reasons in order of preference: the job's own last line, then the exit status when the
        // result is absent or exit-code, then a sentence for the result; with none of these there
        // is no reason.
        if (runs.failureLine)
            reason = who + " reported: \u201c" + *runs.failureLine + "\u201d";
        else if (runs.exitStatus && (!runs.failureResult || *runs.failureResult == "exit-code"))
            reason = who + " ended with exit status " + std::to_string(*runs.exitStatus) + ".";
        else if (runs.failureResult)
            reason = resultSentence(*runs.failureResult);
    }
    // A failed status is dated at its failure; any other is dated at the latest of success,
    // failure and start.
    const std::optional<Date> attempt =
        failed ? runs.lastFailure
               : later(later(runs.lastSuccess, runs.lastFailure), runs.lastStart);
    ToolStatus status(tool, std::move(name), std::nullopt, runs.lastSuccess, attempt, failed, false,
                      std::move(reason), std::nullopt, false, now);
    status.interval = interval;
    return status;
}

std::optional<std::vector<ToolStatus>> readSystemdJobs(const Machine& mac,
                                                       const std::vector<std::string>& backupUnits,
                                                       Date now, const SystemdLimits& limits) {
    // No systemctl at its path gives absent, not an empty list.
    if (!toolExists(mac, systemctlPath))
        return std::nullopt;
    Runner runner(mac, limits);

    std::vector<ToolStatus> statuses;
    std::vector<std::string> named;
    for (const std::string& given : backupUnits) {
        std::string unit =
            trimmedSpace(given).empty() ? std::string() : std::string(trimmedSpace(given));
        // Configured names are normalized, so "nightly" and "nightly.timer" both become
        // "nightly.service"; a name with any other dot is kept as given and must then pass
        // isServiceName, and duplicates are dropped.
        if (unit.ends_with(".timer"))
            unit = unit.substr(0, unit.size() - 6) + ".service";
        else if (unit.find('.') == std::string::npos)
            unit += ".service";
        if (isServiceName(unit)) {
            if (std::find(named.begin(), named.end(), unit) == named.end())
                named.push_back(unit);
        } else if (!trimmedSpace(given).empty()) {
            // An invalid entry that is not blank becomes its own unreadable status, with its text
            // flattened and cut to 80 characters; blank entries are ignored.
            const std::string shown = firstCharacters(oneLineText(given), 80);
            statuses.push_back(
                unreadableJob(Tool::backupJob, shown,
                              "\u201c" + shown +
                                  "\u201d isn't a systemd service name; correct it in the "
                                  "backup units of the settings.",
                              now));
        }
    }

    // The system scope is read before the user scope, and both draw on the same runner budget.
    Scope system = readScope(runner, false, named);
    Scope user = readScope(runner, true, named);
    std::vector<Job> jobs = std::move(system.jobs);
    std::set<std::string> systemNames;
    for (const Job& job : jobs)
        systemNames.insert(job.unit);
    for (Job& job : user.jobs)
        // A unit name the system scope has already shown as a job is that job.
        if (!systemNames.count(job.unit))
            jobs.push_back(std::move(job));

    // A named unit that neither manager knows gets a status: when both show calls failed its state
    // is unknown, and otherwise it is reported as not existing.
    for (const std::string& unit : named)
        if (!system.knownNamed.count(unit) && !user.knownNamed.count(unit)) {
            const std::string name = withoutServiceSuffix(unit);
            statuses.push_back(unreadableJob(Tool::backupJob, name,
                                             system.showFailed && user.showFailed
                                                 ? "systemctl couldn't tell the state of " + unit +
                                                       "; run systemctl status " + unit +
                                                       " to see it."
                                                 : "systemd has no unit " + unit +
                                                       "; correct it in the backup units of the "
                                                       "settings.",
                                             now));
        }
    // Absent when no job was found and no configured name needs a status.
    if (jobs.empty() && statuses.empty())
        return std::nullopt;

    // Indexed by the job's user flag: 0 for system timers and 1 for user timers.
    std::map<std::string, std::int64_t> intervals[2] = {timerIntervals(runner, false, jobs),
                                                        timerIntervals(runner, true, jobs)};
    std::size_t journals = 0;
    std::vector<ToolStatus> found;
    for (const Job& job : jobs) {
        std::optional<JournalRuns> runs;
        // Only the first maxSystemdJournals jobs get a journal call; later jobs rely on the
        // manager's properties and may end up unreadable.
        if (journals < maxSystemdJournals) {
            ++journals;
            // Output larger than systemdJournalBytes gives absent, like any failed run, and is not
            // parsed.
            const auto output =
                runner.run(journalctlPath,
                           scoped(job.user, {"--unit", job.unit, "--output", "json", "--lines",
                                             std::to_string(systemdJournalLines), "--no-pager"}),
                           systemdJournalBytes);
            if (output)
                runs = parseJournalRuns(*output, job.unit);
        }
        std::optional<std::int64_t> interval;
        const std::string triggers = systemdProperty(job.service, "TriggeredBy").value_or("");
        // A job triggered by several timers takes the shortest of their intervals.
        for (std::string_view timer : words(triggers))
            if (const auto it = intervals[job.user].find(std::string(timer));
                it != intervals[job.user].end())
                interval = interval ? std::min(*interval, it->second) : it->second;
        found.push_back(systemdJobStatus(job.tool, withoutServiceSuffix(job.unit), job.service,
                                         runs, interval, now));
    }
    // Jobs come first, in unit-name order, followed by the statuses for invalid or unknown
    // configured names.
    found.insert(found.end(), std::make_move_iterator(statuses.begin()),
                 std::make_move_iterator(statuses.end()));
    return found;
}

} // namespace quorvane
