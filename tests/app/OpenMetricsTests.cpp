// The printout as Prometheus metrics, and the atomic metrics file.

#include "printout/OpenMetrics.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// 2026-12-13 09:18:11 UTC
constexpr double checkSeconds = 1'797'153'491;

// The title holds details that change between checks. The expected series carry only kind, level
// and an id built from kind and destination (failing plus NAS gives "failing:NAS"), so titles
// never become labels.
Issue issueOf(IssueKind kind, HealthLevel level, std::optional<std::string> destination) {
    Issue issue;
    issue.kind = kind;
    issue.level = level;
    issue.destinationID = std::move(destination);
    issue.title = "A title that changes with every check, 3 attempts since Dec 10";
    return issue;
}

// A local disk, a failing share whose name needs escaping, a failed job, an unreadable
// application and three issues.
Printout samplePrintout() {
    Printout printout;
    printout.now = dateFromUnix(checkSeconds);
    BackupDestination disk;
    disk.id = "D1";
    disk.name = "Ann\u2019s Backup";
    disk.kind = BackupDestination::Kind::local;
    // Completed 7200 s before the check: 1797153491 - 7200 = 1797146291, the disk's expected
    // last-backup timestamp.
    disk.completed = {dateFromUnix(checkSeconds - 7200)};
    // 750 used of 750 + 250 gives the expected used ratio of 0.75. The share sets no sizes and
    // gets no ratio series.
    disk.bytesUsed = 750;
    disk.bytesAvailable = 250;
    BackupDestination share;
    share.id = "NAS";
    // One name holds a quote, a literal backslash-n, a real line feed and the invalid byte 0xff,
    // so a single label covers every escape plus the UTF-8 repair to U+FFFD.
    share.name = std::string("Say \"hi\"\\n\nnext \xff");
    share.kind = BackupDestination::Kind::network;
    // 3 * 86400.5 = 259201.5, so the completion is 1796894289.5. This checks that fractional
    // seconds are kept in the output.
    share.completed = {dateFromUnix(checkSeconds - 3 * 86400.5)};
    // All three attempts come after that completion (the earliest is 1796894291), so attempts
    // since success is 3. The latest, check - 1800.25, is printed as 1797151690.75.
    share.attempts = {dateFromUnix(checkSeconds - 3 * 86400), dateFromUnix(checkSeconds - 3600),
                      dateFromUnix(checkSeconds - 1800.25)};
    printout.destinations = {{disk, "line"}, {share, "line"}};
    const Date now = printout.now;
    // The Arq job's first date (9 days back, 1796375891) becomes its last backup and its second
    // date (1797149891) its last attempt; its true flag gives last_attempt_failed 1. The Backblaze
    // entry has no dates or job and adds no per-job series.
    printout.tools = {
        ToolStatus(ToolStatus::Tool::arq, "Documents", "NAS", now - Seconds(9 * 86400),
                   now - Seconds(3600), true, false, "It failed.", std::nullopt, false, now),
        ToolStatus(ToolStatus::Tool::backblaze, std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt, false, false, std::nullopt, std::nullopt, true, now),
    };
    // Two red issues and one unknown: the issue counts become red 2 and unknown 1, and the overall
    // level is red, 3.
    printout.issues = {issueOf(IssueKind::failing, HealthLevel::red, "NAS"),
                       issueOf(IssueKind::tool, HealthLevel::red, "tool:Arq/Documents"),
                       issueOf(IssueKind::tool, HealthLevel::unknown, "tool:Backblaze/-")};
    return printout;
}

// Reads every byte through rdbuf. A missing file yields an empty string rather than an error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(OpenMetrics, EveryFamilyWithHelpTypeAndEscapedLabels) {
    // Expected label for the share: backslash becomes \\, quote becomes \", line feed becomes \n
    // and 0xff becomes U+FFFD. " (network)" is appended because the share is a network
    // destination.
    const std::string share = "Say \\\"hi\\\"\\\\n\\nnext \uFFFD (network)";
    // Families come in a fixed order, each with its HELP and TYPE lines, and the text ends with "#
    // EOF". Job series use "<tool>/<job>" as id and the job name as name.
    EXPECT_EQ(
        openMetricsText(samplePrintout()),
        "# HELP quorvane_health_level The backups' overall level: 0 green, 1 unknown, 2 "
        "amber, 3 red.\n"
        "# TYPE quorvane_health_level gauge\n"
        "quorvane_health_level 3\n"
        "# HELP quorvane_health 1 for the backups' overall level, 0 for the other levels.\n"
        "# TYPE quorvane_health gauge\n"
        "quorvane_health{level=\"green\"} 0\n"
        "quorvane_health{level=\"unknown\"} 0\n"
        "quorvane_health{level=\"amber\"} 0\n"
        "quorvane_health{level=\"red\"} 1\n"
        "# HELP quorvane_issues Issues at each level.\n"
        "# TYPE quorvane_issues gauge\n"
        "quorvane_issues{level=\"green\"} 0\n"
        "quorvane_issues{level=\"unknown\"} 1\n"
        "quorvane_issues{level=\"amber\"} 0\n"
        "quorvane_issues{level=\"red\"} 2\n"
        "# HELP quorvane_check_timestamp_seconds When the backups were checked, in seconds "
        "since 1970.\n"
        "# TYPE quorvane_check_timestamp_seconds gauge\n"
        "quorvane_check_timestamp_seconds 1797153491\n"
        "# HELP quorvane_last_backup_timestamp_seconds When the last completed backup "
        "finished, in seconds since 1970.\n"
        "# TYPE quorvane_last_backup_timestamp_seconds gauge\n"
        "quorvane_last_backup_timestamp_seconds{tool=\"Time Machine\",id=\"D1\",name=\"Ann\u2019s "
        "Backup\"} 1797146291\n"
        "quorvane_last_backup_timestamp_seconds{tool=\"Time Machine\",id=\"NAS\",name=\"" +
            share +
            "\"} 1796894289.5\n"
            "quorvane_last_backup_timestamp_seconds{tool=\"Arq\",id=\"Arq/"
            "Documents\",name=\"Documents\"} 1796375891\n"
            "# HELP quorvane_last_attempt_timestamp_seconds When the latest backup attempt "
            "was made, in seconds since 1970.\n"
            "# TYPE quorvane_last_attempt_timestamp_seconds gauge\n"
            "quorvane_last_attempt_timestamp_seconds{tool=\"Time Machine\",id=\"NAS\",name=\"" +
            share +
            "\"} 1797151690.75\n"
            "quorvane_last_attempt_timestamp_seconds{tool=\"Arq\",id=\"Arq/"
            "Documents\",name=\"Documents\"} 1797149891\n"
            "# HELP quorvane_backup_attempts_since_success Backup attempts since the last "
            "completed backup (Time Machine).\n"
            "# TYPE quorvane_backup_attempts_since_success gauge\n"
            "quorvane_backup_attempts_since_success{tool=\"Time Machine\",id=\"D1\",name="
            "\"Ann\u2019s Backup\"} 0\n"
            "quorvane_backup_attempts_since_success{tool=\"Time Machine\",id=\"NAS\",name=\"" +
            share +
            "\"} 3\n"
            "# HELP quorvane_last_attempt_failed 1 when the latest run of another backup "
            "application's job failed.\n"
            "# TYPE quorvane_last_attempt_failed gauge\n"
            "quorvane_last_attempt_failed{tool=\"Arq\",id=\"Arq/Documents\",name="
            "\"Documents\"} 1\n"
            "# HELP quorvane_destination_used_ratio The used share of a backup disk, 0 to "
            "1.\n"
            "# TYPE quorvane_destination_used_ratio gauge\n"
            "quorvane_destination_used_ratio{tool=\"Time Machine\",id=\"D1\",name=\"Ann\u2019s "
            "Backup\"} 0.75\n"
            "# HELP quorvane_issue_info One series for every issue, with its kind, level "
            "and id.\n"
            "# TYPE quorvane_issue_info gauge\n"
            "quorvane_issue_info{kind=\"failing\",level=\"red\",id=\"failing:NAS\"} 1\n"
            "quorvane_issue_info{kind=\"tool\",level=\"red\",id=\"tool:tool:Arq/"
            "Documents\"} 1\n"
            "quorvane_issue_info{kind=\"tool\",level=\"unknown\",id=\"tool:tool:Backblaze/"
            "-\"} 1\n"
            "# EOF\n");
}

// Nothing read at all: the verdict and the counts are still there, the per-backup families are
// left out whole (no HELP without a sample).
TEST(OpenMetrics, EmptyReadingKeepsTheVerdictAndDropsEmptyFamilies) {
    Printout nothing;
    nothing.now = dateFromUnix(checkSeconds);
    // A default Printout has no destinations, tools or issues; only nothingToRestore is set. The
    // expected level is still 3 and every issue count is 0.
    nothing.recovery.nothingToRestore = true;
    const std::string text = openMetricsText(nothing);
    EXPECT_NE(text.find("\nquorvane_health_level 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nquorvane_issues{level=\"green\"} 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nquorvane_check_timestamp_seconds 1797153491\n"), std::string::npos);
    for (const char* family :
         {"quorvane_last_backup", "quorvane_backup_attempts", "quorvane_issue_info",
          "quorvane_destination_used_ratio", "quorvane_last_attempt"})
        EXPECT_EQ(text.find(family), std::string::npos) << family;

    // Copied from the empty case with one flag changed each way. Unreadable settings move the
    // verdict to unknown instead of red.
    Printout unreadable = nothing;
    unreadable.recovery.nothingToRestore = false;
    unreadable.settingsUnreadable = true;
    EXPECT_NE(openMetricsText(unreadable).find("\nquorvane_health{level=\"unknown\"} 1\n"),
              std::string::npos);
}

// Two jobs of one application with the same name would repeat a series, which makes node_exporter
// refuse the whole file: the second is left out.
TEST(OpenMetrics, RepeatedSeriesAreLeftOut) {
    Printout printout = samplePrintout();
    // Appending copies of the first job and first issue makes identical series. Searching again
    // from one past the first hit must find nothing, so each series appears exactly once.
    printout.tools.push_back(printout.tools.front());
    printout.issues.push_back(printout.issues.front());
    const std::string text = openMetricsText(printout);
    for (const char* series :
         {"quorvane_last_attempt_failed{tool=\"Arq\",id=\"Arq/Documents\",name=\"Documents\"}",
          "quorvane_issue_info{kind=\"failing\",level=\"red\",id=\"failing:NAS\"}"}) {
        const auto first = text.find(series);
        ASSERT_NE(first, std::string::npos) << series;
        EXPECT_EQ(text.find(series, first + 1), std::string::npos) << series;
    }
}

TEST(OpenMetrics, LabelValuesEscapeBackslashQuoteAndLineFeedAndRepairUTF8) {
    // Only backslash, quote and line feed are escaped; tab and carriage return pass through. A
    // sequence cut after two bytes becomes one U+FFFD, while the invalid pair \xc0\xaf becomes
    // two, one for each byte. Valid accented text and the empty string stay unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"x\"", "say \\\"x\\\""},
        {"two\nlines", "two\\nlines"},
        {"tab\tand\rreturn", "tab\tand\rreturn"},
        {"\\n", "\\\\n"},
        {"Déjà Dup", "Déjà Dup"},
        {"cut \xe2\x80", "cut \uFFFD"},
        {"bad \xc0\xaf byte", "bad \uFFFD\uFFFD byte"},
        {"", ""},
    };
    for (const auto& [value, escaped] : cases)
        EXPECT_EQ(escapedLabelValue(value), escaped) << testing::PrintToString(value);
}

class MetricsFile : public testing::Test {
protected:
    fs::path folder;
    void SetUp() override {
        // The folder name includes the process id and the test's name, so concurrent runs and
        // separate tests never share a folder. SetUp removes any leftover before creating it
        // again.
        folder = fs::temp_directory_path() /
                 ("metrics-file-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        // Owner access to the folder is restored before any removal. After a failure the folder is
        // kept so it can be inspected.
        fs::permissions(folder, fs::perms::owner_all);
        if (!HasFailure())
            fs::remove_all(folder);
    }
    // Only the named files are in the folder: no scratch file is left behind.
    std::vector<std::string> names() const {
        // Sorted, so comparisons don't depend on the order in which the directory is listed.
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(MetricsFile, ReplacesTheFileReadableByOthersAndALinkInsteadOfFollowingIt) {
    const fs::path file = folder / "quorvane.prom";
    // A 022 mask fixes the expected mode: the written file must come out 0644. The runner's own
    // mask is restored after both writes.
    const mode_t before = ::umask(022);
    EXPECT_EQ(writeMetricsFile(file, "first\n"), std::nullopt);
    EXPECT_EQ(writeMetricsFile(file, "second\n"), std::nullopt);
    ::umask(before);
    EXPECT_EQ(slurp(file), "second\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // After two writes only the target name exists, so no temporary file is left beside it.
    EXPECT_EQ(names(), std::vector<std::string>{"quorvane.prom"});

    const fs::path victim = folder / "victim.txt";
    std::ofstream(victim) << "keep me\n";
    const fs::path link = folder / "linked.prom";
    // Writing to the link's path must replace the link with a regular file and leave the file it
    // pointed to unchanged.
    fs::create_symlink(victim, link);
    EXPECT_EQ(writeMetricsFile(link, "metrics\n"), std::nullopt);
    EXPECT_EQ(slurp(victim), "keep me\n");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(slurp(link), "metrics\n");
}

TEST_F(MetricsFile, APathThatCannotBeWrittenSaysWhyAndLeavesNothing) {
    fs::create_directories(folder / "taken.prom");
    fs::create_directories(folder / "locked");
    // The folder keeps only read and search rights, so creating a file inside it fails for an
    // ordinary user.
    fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        fs::path path;
        std::optional<std::string> problem; // none: any words will do
    };
    // The first two messages are the system's strings for a missing folder and for a directory at
    // the target, and a relative path is refused with the program's own wording. The locked case
    // accepts any message.
    const Case cases[] = {
        {folder / "missing/quorvane.prom", "No such file or directory"},
        {folder / "taken.prom", "Is a directory"},
        {"relative/quorvane.prom", "not a full path to a file"},
        {folder / "locked/quorvane.prom", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Root ignores permission bits, so the locked case is skipped when the test runs as root.
        if (c.path.parent_path().filename() == "locked" && ::geteuid() == 0)
            continue; // root writes there all the same
        const auto problem = writeMetricsFile(c.path, "x\n");
        ASSERT_TRUE(problem.has_value());
        if (c.problem) {
            EXPECT_EQ(*problem, *c.problem);
        }
    }
    // After every failed write, only the two folders the test made are left, and the locked one is
    // still empty.
    EXPECT_EQ(names(), (std::vector<std::string>{"locked", "taken.prom"}));
    EXPECT_TRUE(fs::is_empty(folder / "locked"));
}
