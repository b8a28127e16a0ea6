/*
 * Checks how the cloning tool's command-line output becomes one ToolStatus per task. csvFields
 * splits a line leniently. parseCCCHistory groups history rows by task name and lets the row with
 * the latest start decide the outcome, while the latest successful row gives lastSuccess.
 * cccStatuses adds tasks from the schedule list that have no history and turns the tool's own
 * messages into a single status. readCCC runs the tool found under a Machine root and refuses a
 * tool file that is a link or that anyone may change.
 */
#include "othertools/CarbonCopyCloner.h"

#include "support/TempMac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using ::testing::ElementsAre;

// Fixed clock passed to every parser. It also fills the last argument of the never-ran status
// built by task().
const Date now = dateFromUnix(1717243200); // 2024-06-01T12:00:00Z

// Reason for any result that reads "failed" in any letter case. Other unrecognised wording gets
// its own text that quotes the result.
const std::string failedReason =
    "Carbon Copy Cloner says the last run failed. It doesn't record the reason in its history; "
    "open Carbon Copy Cloner to see it.";

// A Machine rooted at a checked-in fixture folder. readCCC looks for the tool at cccPath under
// this root.
Machine fixtureMac(const std::string& name) {
    return Machine{std::string(QUORVANE_FIXTURES) + "/ccc/" + name, "/Users/ann"};
}

// The status expected for a scheduled task with no history. Only the tool and name are set, and
// every other argument is empty or false.
ToolStatus task(std::string name) {
    return ToolStatus(ToolStatus::Tool::ccc, std::move(name), std::nullopt, std::nullopt,
                      std::nullopt, false, false, std::nullopt, std::nullopt, false, now);
}

// line is one input line. fields is the exact split csvFields must return.
struct CsvCase {
    const char* name;
    std::string line;
    std::vector<std::string> fields;
};

class CsvFields : public ::testing::TestWithParam<CsvCase> {};

// csvFields has no failure result. Every input, even a broken one, yields some list of fields.
TEST_P(CsvFields, SplitsLeniently) {
    EXPECT_EQ(csvFields(GetParam().line), GetParam().fields);
}

// Quotes group commas, and a doubled quote is a literal quote. An open quote runs to the end of
// the line, and text after a closing quote is appended. Every field is trimmed of ASCII and
// Unicode spaces, including spaces inside quotes. An empty line gives one empty field, and a
// trailing comma gives a trailing empty field. Curly quotes are plain text.
INSTANTIATE_TEST_SUITE_P(
    Lines, CsvFields,
    ::testing::Values(CsvCase{"plain", "a,b,c", {"a", "b", "c"}},
                      CsvCase{"quotedComma", "\"Photos, old\",b", {"Photos, old", "b"}},
                      CsvCase{"doubledQuote", "\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
                      CsvCase{
                          "unterminatedQuoteRunsToEnd", "\"open, still open", {"open, still open"}},
                      CsvCase{"textAfterClosingQuote", "\"x\"y,z", {"xy", "z"}},
                      CsvCase{"trimsSpacesAndTabs", "  a  ,\tb ", {"a", "b"}},
                      CsvCase{"trimsUnicodeSpaces", "\u00a0a\u2003,\u3000b\u202f", {"a", "b"}},
                      CsvCase{"keepsSpaceInsideQuotes", "\" a \"", {"a"}},
                      CsvCase{"emptyLine", "", {""}}, CsvCase{"trailingComma", "a,", {"a", ""}},
                      CsvCase{"multiByteTextKept", "Fotos “Urlaub”,ß", {"Fotos “Urlaub”", "ß"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both rows belong to task "Daily". The later start, 1717236000, failed and sets lastAttempt and
// failed. lastSuccess comes from the earlier 1717149600 row. Fields 0, 2, 3 and 6 give the name,
// destination, start and result.
TEST(ParseCCCHistory, LatestFailureKeepsTheEarlierSuccess) {
    const std::vector<ToolStatus> statuses =
        parseCCCHistory("Daily,Macintosh HD,Backup SSD,1717149600,,,Success\n"
                        "Daily,Macintosh HD,Backup SSD,1717236000,,,Failed\n",
                        now);
    ASSERT_EQ(statuses.size(), 1u);
    const ToolStatus& daily = statuses[0];
    EXPECT_EQ(daily.tool, ToolStatus::Tool::ccc);
    EXPECT_EQ(daily.name, "Daily");
    EXPECT_EQ(daily.destination, "Backup SSD");
    EXPECT_TRUE(daily.failed);
    EXPECT_FALSE(daily.warnings);
    EXPECT_EQ(daily.lastSuccess, dateFromUnix(1717149600));
    EXPECT_EQ(daily.lastAttempt, dateFromUnix(1717236000));
    EXPECT_EQ(daily.reason, failedReason);
}

struct OutcomeCase {
    const char* name;
    std::string history; // the newest row last; rows are sorted by start time anyway
    bool failed;
    bool warnings;
    std::optional<std::string> reason;
    std::optional<double> lastSuccess;
};

// Parameterised over OutcomeCase. Each instance has one task history.
class CCCOutcome : public ::testing::TestWithParam<OutcomeCase> {};

// Every case holds a single task name, so exactly one status comes back.
TEST_P(CCCOutcome, ComesFromTheLatestRun) {
    const OutcomeCase& c = GetParam();
    const std::vector<ToolStatus> statuses = parseCCCHistory(c.history, now);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].failed, c.failed);
    EXPECT_EQ(statuses[0].warnings, c.warnings);
    EXPECT_EQ(statuses[0].reason, c.reason);
    std::optional<Date> lastSuccess;
    if (c.lastSuccess)
        lastSuccess = dateFromUnix(*c.lastSuccess);
    EXPECT_EQ(statuses[0].lastSuccess, lastSuccess);
}

// "Success" and "Task completed" count as success. Results mentioning errors or a warning set
// warnings but still count as a success date. A cancel sets neither flag, and wins even over a
// completed result in the same text. Any other wording fails, and the reason quotes it.
INSTANTIATE_TEST_SUITE_P(
    Results, CCCOutcome,
    ::testing::Values(
        OutcomeCase{"success", "T,s,d,1717000000,,,Success", false, false, std::nullopt,
                    1717000000},
        OutcomeCase{"completed", "T,s,d,1717000000,,,Task completed", false, false, std::nullopt,
                    1717000000},
        OutcomeCase{"completedWithErrors", "T,s,d,1717000000,,,Completed with errors", false, true,
                    "Completed with errors on some files.", 1717000000},
        OutcomeCase{"warning", "T,s,d,1717000000,,,Success (1 Warning)", false, true,
                    "Completed with errors on some files.", 1717000000},
        OutcomeCase{"cancelledAfterSuccess",
                    "T,s,d,1716000000,,,Success\nT,s,d,1717000000,,,Cancelled by user", false,
                    false, "The last run was cancelled.", 1716000000},
        OutcomeCase{"cancelWinsOverComplete", "T,s,d,1717000000,,,\"Completed, then cancelled\"",
                    false, false, "The last run was cancelled.", std::nullopt},
        OutcomeCase{"failedAnyCase", "T,s,d,1717000000,,,FAILED", true, false, failedReason,
                    std::nullopt},
        OutcomeCase{"otherWording", "T,s,d,1717000000,,,Source volume unavailable", true, false,
                    "Carbon Copy Cloner says the last run ended with “Source volume "
                    "unavailable”. It doesn't record the reason in its history; open Carbon "
                    "Copy Cloner to see it.",
                    std::nullopt},
        // Rows are ordered by start time, not by their place in the output.
        OutcomeCase{"newestFirstInOutput", "T,s,d,1717000000,,,Failed\nT,s,d,1716000000,,,Success",
                    true, false, failedReason, 1716000000},
        // A row without a readable start counts as the oldest.
        OutcomeCase{"undatedRowIsOldest", "T,s,d,1717000000,,,Success\nT,s,d,soon,,,Failed", false,
                    false, std::nullopt, 1717000000}),
    [](const auto& info) { return std::string(info.param.name); });

// Only two start formats are read: the short local month/day/year form and decimal Unix seconds.
// The ISO-like row and the row with trailing words get no date. Still, every row yields a status,
// so there are four.
TEST(ParseCCCHistory, ReadsBothDateForms) {
    // TZ is Europe/Berlin in the tests: 9:30 PM on 1 May 2024 is 19:30 UTC.
    const std::vector<ToolStatus> statuses =
        parseCCCHistory("A,s,d,\"5/1/24, 9:30 PM\",,,Success\n"
                        "B,s,d,1714591800.25,,,Success\n"
                        "C,s,d,\"2024-05-01 21:30\",,,Success\n"
                        "D,s,d,\"5/1/24, 9:30 PM tomorrow\",,,Success\n",
                        now);
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(statuses[0].lastSuccess, dateFromUnix(1714591800));
    EXPECT_EQ(statuses[1].lastSuccess, dateFromUnix(1714591800.25));
    EXPECT_EQ(statuses[2].lastSuccess, std::nullopt);
    EXPECT_EQ(statuses[3].lastSuccess, std::nullopt);
}

// A pipe row is split on pipes and trimmed, so the comma in "Photos, old" stays part of the name.
// The eighth field is ignored, and both forms yield equal statuses.
TEST(ParseCCCHistory, PipeAndQuotedCommaRowsAreTheSame) {
    const std::vector<ToolStatus> pipe =
        parseCCCHistory("Photos, old | src | Archive | 1717000000 | e | du | Success | 12", now);
    const std::vector<ToolStatus> csv = parseCCCHistory(
        "\"Photos, old\",\"src\",\"Archive\",\"1717000000\",e,du,\"Success\",\"12\"", now);
    ASSERT_EQ(pipe.size(), 1u);
    EXPECT_EQ(pipe, csv);
    EXPECT_EQ(pipe[0].name, "Photos, old");
    EXPECT_EQ(pipe[0].destination, "Archive");
}

// Lines end at CR LF, U+2028, U+2029, vertical tab, NEL or form feed. Both header-like lines are
// dropped, and so is the row with six fields. Tasks keep the order they first appear in. Zeta's
// empty destination comes from its later-starting row, not its last-listed one.
TEST(ParseCCCHistory, SkipsHeadersAndShortLinesAndKeepsTaskOrder) {
    const std::vector<ToolStatus> statuses =
        parseCCCHistory("TASK NAME,Source,Destination,Start,End,Duration,Result\r\n"
                        "task|a|b|c|d|e|f\r\n"
                        "Short,s,d,1717000000,,Success\u2028"          // 6 fields
                        "Zeta,s,,1717000000,,,Success\u2029"           // empty destination is kept
                        "Alpha,s,Disk,1716000000,,,Success\x0b"        // vertical tab
                        "Zeta,s,Other,1716000000,,,Success\xc2\x85\f", // next line, form feed
                        now);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].name, "Zeta");
    EXPECT_EQ(statuses[0].destination, "");
    EXPECT_EQ(statuses[1].name, "Alpha");
}

// Only lines that start with a quote are read, taking the first field. An empty name is skipped, a
// quoted comma is kept, and repeats stay in order.
TEST(ParseCCCTaskNames, TakesQuotedLinesOnly) {
    EXPECT_THAT(parseCCCTaskNames("Task Name,Schedule\n"
                                  "\"Daily\",\"Every day\"\n"
                                  "No tasks here\n"
                                  "\"\",\"nameless\"\n"
                                  "\"Photos, old\",\"Weekly\"\r\n"
                                  "\"Daily\",\"again\""),
                ElementsAre("Daily", "Photos, old", "Daily"));
}

// "Daily" already has history, so the list adds nothing for it. Never-ran tasks follow the history
// statuses.
TEST(CCCStatuses, AddsScheduledTasksThatNeverRan) {
    const std::vector<ToolStatus> statuses = cccStatuses(
        "Daily,s,d,1717000000,,,Success\n", "\"Daily\",x\n\"Weekly\",y\n\"Weekly\",z", now);
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].name, "Daily");
    // Each repeat in the task list is added, as Carbon Copy Cloner lists it.
    EXPECT_EQ(statuses[1], task("Weekly"));
    EXPECT_EQ(statuses[2], task("Weekly"));
}

// text is the tool's whole output. noBackups and note are what the single status must report.
struct EmptyCase {
    const char* name;
    std::string text;
    bool noBackups;
    std::optional<std::string> note;
};

// Parameterised over EmptyCase. No case has a task list, only the tool's output text.
class CCCNothingListed : public ::testing::TestWithParam<EmptyCase> {};

// With no usable rows, one nameless status comes back. It is either nothing set up or unreadable,
// never both and never neither.
TEST_P(CCCNothingListed, SaysWhy) {
    const EmptyCase& c = GetParam();
    const std::vector<ToolStatus> statuses = cccStatuses(c.text, std::nullopt, now);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].name, std::nullopt);
    EXPECT_EQ(statuses[0].noBackupsSetUp, c.noBackups);
    EXPECT_EQ(statuses[0].unreadable, !c.noBackups);
    EXPECT_EQ(statuses[0].note, c.note);
}

// The recognised messages are found on a later line of the output. Only the helper message adds a
// note. Unknown or empty output is unreadable with no note.
INSTANTIATE_TEST_SUITE_P(
    Messages, CCCNothingListed,
    ::testing::Values(
        EmptyCase{"noHistory", "\nFailed to retrieve any task history events", true, std::nullopt},
        EmptyCase{"noTasks", "\nNo tasks configured", true, std::nullopt},
        EmptyCase{"helperMissing", "\nThe XPC connection to the helper tool was invalidated.",
                  false,
                  "Carbon Copy Cloner's helper isn't running yet. Open Carbon Copy Cloner and "
                  "finish its setup."},
        EmptyCase{"unrecognised", "something else entirely", false, std::nullopt},
        EmptyCase{"empty", "", false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixture tool prints both history and task list. Daily failed after an earlier success,
// Photos only warned, and Weekly Clone appears only in the task list.
TEST(ReadCCC, ReadsHistoryAndScheduleFromTheTool) {
    const std::optional<std::vector<ToolStatus>> statuses = readCCC(fixtureMac("tasks"), now);
    ASSERT_TRUE(statuses.has_value());
    ASSERT_EQ(statuses->size(), 3u);
    const ToolStatus& daily = (*statuses)[0];
    EXPECT_EQ(daily.name, "Daily");
    EXPECT_TRUE(daily.failed);
    EXPECT_EQ(daily.lastSuccess, dateFromUnix(1714503600)); // 4/30/24, 9:00 PM in Berlin
    EXPECT_EQ(daily.lastAttempt, dateFromUnix(1714590000)); // 5/1/24, 9:00 PM in Berlin
    const ToolStatus& photos = (*statuses)[1];
    EXPECT_EQ(photos.name, "Photos to Archive");
    EXPECT_EQ(photos.destination, "Archive");
    EXPECT_TRUE(photos.warnings);
    EXPECT_EQ((*statuses)[2], task("Weekly Clone"));
}

// The tool's own messages reach cccStatuses through readCCC, so each fixture produces one status.
TEST(ReadCCC, ExplainsTheToolsOwnMessages) {
    const std::optional<std::vector<ToolStatus>> helper = readCCC(fixtureMac("no-helper"), now);
    ASSERT_TRUE(helper.has_value());
    ASSERT_EQ(helper->size(), 1u);
    EXPECT_TRUE((*helper)[0].unreadable);
    EXPECT_TRUE((*helper)[0].note.has_value());

    const std::optional<std::vector<ToolStatus>> fresh = readCCC(fixtureMac("no-tasks"), now);
    ASSERT_TRUE(fresh.has_value());
    ASSERT_EQ(fresh->size(), 1u);
    EXPECT_TRUE((*fresh)[0].noBackupsSetUp);
}

// With no tool file at cccPath, the result is nullopt rather than a status.
TEST(ReadCCC, AbsentWhenNotInstalled) {
    testing::TempMac mac;
    EXPECT_EQ(readCCC(mac.mac(), now), std::nullopt);
}

// The real fixture tool, used below as the target of a link.
TEST(ReadCCC, NeverRunsAnUntrustedTool) {
    const std::filesystem::path real = fixtureMac("tasks").hostPath(cccPath);
    {
        // A link to a good tool is refused like any untrusted file.
        testing::TempMac mac;
        // A link at cccPath still counts as the tool being installed, so a status comes back. It
        // is unreadable with no note, unlike the helper message case.
        mac.link(real.string(), cccPath);
        const std::optional<std::vector<ToolStatus>> statuses = readCCC(mac.mac(), now);
        ASSERT_TRUE(statuses.has_value());
        ASSERT_EQ(statuses->size(), 1u);
        EXPECT_TRUE((*statuses)[0].unreadable);
        EXPECT_EQ((*statuses)[0].note, std::nullopt);
    }
    {
        // A tool anyone may change is refused.
        testing::TempMac mac;
        // This script would print a valid success row. Mode 0777 alone makes readCCC refuse to run
        // it.
        mac.write(cccPath, "#!/bin/sh\necho 'T,s,d,1717000000,,,Success'\n");
        std::filesystem::permissions(mac.host(cccPath), std::filesystem::perms(0777));
        const std::optional<std::vector<ToolStatus>> statuses = readCCC(mac.mac(), now);
        ASSERT_TRUE(statuses.has_value());
        ASSERT_EQ(statuses->size(), 1u);
        EXPECT_TRUE((*statuses)[0].unreadable);
    }
}

} // namespace
} // namespace quorvane
