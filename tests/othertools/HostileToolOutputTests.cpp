// Other applications' output is untrusted: the parsers of Carbon Copy Cloner's, Arq's and
// Backblaze's output must survive anything and still say something sensible.
#include "health/Days.h"
#include "othertools/Arq.h"
#include "othertools/Backblaze.h"
#include "othertools/CarbonCopyCloner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {
namespace {

const Date now = dateFromUnix(1717243200); // 2024-06-01T12:00:00Z

// Appends part to itself times times into one string, reserving the full size first so the
// 100,000-fold nesting inputs are built without repeated regrowth; times of zero gives an empty
// string.
std::string repeated(std::string_view part, std::size_t times) {
    std::string text;
    text.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += part;
    return text;
}

// Reproducible bytes of every value, separators and quotes included.
std::string garbage(std::size_t size) {
    std::string bytes(size, '\0');
    // A xorshift generator with a fixed nonzero seed, so every run gets the same bytes and a
    // failing case can be replayed; a state of zero would stay zero and give only NUL bytes.
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Only the low byte of each state is kept, so all 256 byte values, separators and quotes
        // among them, can appear.
        byte = static_cast<char>(state & 0xFF);
    }
    return bytes;
}

// Each case makes its input only when it runs: several of them are megabytes, and every process of
// the test program lists every case.
struct HostileCase {
    const char* name;
    // A plain function pointer, which the captureless lambdas in hostileInputs convert to; it is
    // only called inside the test body.
    std::string (*input)();
};

// 100,000 nested arrays, balanced so that only the depth, not a syntax error, makes the input
// hostile.
std::string deepArrays() {
    return repeated("[", 100'000) + repeated("]", 100'000);
}

// Each name becomes the suffix of a test name through the generator passed to
// INSTANTIATE_TEST_SUITE_P, so names must stay unique and made of letters and digits only.
std::vector<HostileCase> hostileInputs() {
    return {
        {"empty", [] { return std::string(); }},
        {"binaryGarbage", [] { return garbage(256 * 1024); }},
        {"nulBytes", [] { return std::string(1000, '\0'); }},
        {"deepArrays", [] { return "{\"backupPlans\": " + deepArrays() + "}"; }},
        {"deepObjects", [] { return repeated("{\"a\":", 100'000) + "1" + repeated("}", 100'000); }},
        {"deepUnclosed", [] { return repeated("{\"backupPlans\":[", 100'000); }},
        {"deepInsidePlan",
         [] { return "{\"backupPlans\": [{\"name\": \"A\", \"x\": " + deepArrays() + "}]}"; }},
        {"unterminatedQuotes",
         [] { return repeated("\"Daily,Macintosh HD,Disk,1717000000,,,Success\n", 1000); }},
        {"onlyQuotes", [] { return std::string(100'000, '"'); }},
        {"severalMegabyteLine", [] { return std::string(5'000'000, 'x'); }},
        {"severalMegabytesOfSeparators",
         [] { return std::string(3'000'000, ',') + "\n" + std::string(3'000'000, '|'); }},
        {"unclosedAttribute", [] { return "gmt_millis=\"" + std::string(2'000'000, '7'); }},
        {"invalidUTF8",
         [] {
             return std::string(
                 "Daily,s,d,1717000000,,,Success \xff\xfe\n{\"backupPlans\":[]}\xc0");
         }},
    };
}

class HostileToolOutput : public ::testing::TestWithParam<HostileCase> {};

// A status passes when it names the expected tool and plausibleDate leaves both of its dates
// unchanged; an empty vector passes without any check.
void expectSane(const std::vector<ToolStatus>& statuses, ToolStatus::Tool tool) {
    for (const ToolStatus& status : statuses) {
        EXPECT_EQ(status.tool, tool);
        // No status ever carries a date that cannot be real.
        EXPECT_EQ(status.lastSuccess, plausibleDate(status.lastSuccess, now));
        EXPECT_EQ(status.lastAttempt, plausibleDate(status.lastAttempt, now));
    }
}

// Beyond not crashing or hanging, the test requires that cccStatuses and arqStatuses always give
// at least one status, even for garbage, and that parseBackblaze never reports a failure it could
// not have read.
TEST_P(HostileToolOutput, ParsersSurvive) {
    const std::string input = GetParam().input();

    expectSane(parseCCCHistory(input, now), ToolStatus::Tool::ccc);
    // The same hostile text is given as both arguments, so each of them is exercised.
    const std::vector<ToolStatus> ccc = cccStatuses(input, input, now);
    EXPECT_FALSE(ccc.empty());
    expectSane(ccc, ToolStatus::Tool::ccc);
    for (const std::string& name : parseCCCTaskNames(input))
        EXPECT_FALSE(name.empty());
    // One field per separator is what csvFields promises, so it gets a bounded piece here.
    EXPECT_FALSE(csvFields(std::string_view(input).substr(0, 100'000)).empty());

    expectSane(parseArqStats(input, now), ToolStatus::Tool::arq);
    const std::vector<ToolStatus> arq = arqStatuses(input, now);
    EXPECT_FALSE(arq.empty());
    expectSane(arq, ToolStatus::Tool::arq);

    const ToolStatus backblaze = parseBackblaze(input, input, true, input, input, now);
    expectSane({backblaze}, ToolStatus::Tool::backblaze);
    EXPECT_FALSE(backblaze.failed);
    // The result is ignored; the call only has to return.
    backblazePauseText(input, now);
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileToolOutput, ::testing::ValuesIn(hostileInputs()),
                         [](const auto& info) { return std::string(info.param.name); });

// Deep nesting is rejected as a whole: parseArqStats gives no plans, and arqStatuses turns the
// rejection into a single status marked unreadable, while the shallow case below shows the depth
// limit sits above what real output needs.
TEST(HostileToolOutput, DeepJSONIsRefusedNotParsed) {
    const std::string deep = deepArrays();
    EXPECT_TRUE(parseArqStats("{\"x\": " + deep + "}", now).empty());
    const std::vector<ToolStatus> unknown = arqStatuses("{\"x\": " + deep + "}", now);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_TRUE(unknown[0].unreadable);

    // Nesting of a few levels, as Arq writes it, is fine.
    EXPECT_EQ(parseArqStats("{\"backupPlans\": [{\"x\": [[[[{\"y\": [1]}]]]]}]}", now).size(), 1u);
}

// The stray quote opens a field that would otherwise run on into the next line; only the second
// line's task may come out.
TEST(HostileToolOutput, UnterminatedQuoteSwallowsTheRestOfItsLineOnly) {
    const std::vector<ToolStatus> statuses =
        parseCCCHistory("\"Daily,Macintosh HD,Disk,1717000000,,,Success\n"
                        "Weekly,Macintosh HD,Disk,1717000000,,,Success\n",
                        now);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].name, "Weekly");
}

// A 3,000,000-character result field is not a success, so the run counts as failed, and the whole
// field must appear in the reason; the Arq message of 2,000,000 characters likewise arrives uncut
// after its prefix.
TEST(HostileToolOutput, LongFieldsAreKeptWhole) {
    const std::string result(3'000'000, 'e');
    const std::vector<ToolStatus> statuses =
        parseCCCHistory("Daily,s,d,1717000000,,," + result + "," + std::string(100, '9'), now);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0].failed);
    EXPECT_NE(statuses[0].reason->find(result), std::string::npos);

    const std::string message(2'000'000, 'm');
    const std::vector<ToolStatus> plans = parseArqStats(
        R"({"backupPlans": [{"latestActivity": {"aborted": true, "errors": [{"message": ")" +
            message + R"("}]}}]})",
        now);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].reason, "Arq reported: " + message);
}

// The loop makes 10,001 tasks and plans, numbered 0 to 10,000; each parser keeps the first 10,000,
// so the last one kept is number 9999.
TEST(HostileToolOutput, RunawayJobListsAreCut) {
    std::string history;
    std::string plans = "{\"backupPlans\": [";
    for (int i = 0; i <= 10'000; ++i) {
        history += "Task " + std::to_string(i) + ",s,d,1717000000,,,Success\n";
        plans += std::string(i == 0 ? "" : ",") + "{\"name\": \"Plan " + std::to_string(i) + "\"}";
    }
    plans += "]}";
    const std::vector<ToolStatus> tasks = parseCCCHistory(history, now);
    ASSERT_EQ(tasks.size(), 10'000u);
    EXPECT_EQ(tasks.back().name, "Task 9999");
    // Even with a second argument that holds only a quoted string, the history alone still yields
    // the capped 10,000 statuses.
    EXPECT_EQ(cccStatuses(history, "\"Never ran\"", now).size(), 10'000u);
    const std::vector<ToolStatus> arq = parseArqStats(plans, now);
    ASSERT_EQ(arq.size(), 10'000u);
    EXPECT_EQ(arq.back().name, "Plan 9999");
}

} // namespace
} // namespace quorvane
