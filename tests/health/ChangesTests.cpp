/*
 * Tests how change tracking carries over between checks. recordChanges folds each check's
 * settings, OS version and time into a ChangeState, noting monitoring gaps, macOS updates and
 * replaced destinations in lists that are bounded and age out. changeIssues turns that state into
 * issues, and resolvedAlerts picks alert keys whose problems are gone. The tests call
 * recordChanges on one state in time order, because each call compares with what the previous call
 * stored. Further tests cover inQuietHours in a given calendar and currentOS reading
 * SystemVersion.plist under a temporary root, with runningSystem as the expected fallback.
 */
#include "health/Changes.h"

#include "timemachine/StatusText.h"

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

const Date t0 = dateFromUnix(1760000000); // 2025-10-09T08:53:20Z
// Seconds per hour and per day, for use with addSeconds.
constexpr double hour = 3600;
constexpr double day = 86400;

// Two builds in release order; going from the first to the second counts as an update.
const OSVersion sequoia151{"15.1", "24B83"};
const OSVersion sequoia152{"15.2", "24C101"};

// Defaults to a local destination with no completed backups.
BackupDestination destination(const std::string& id, std::optional<std::string> name,
                              BackupDestination::Kind kind = BackupDestination::Kind::local,
                              std::vector<Date> completed = {}) {
    BackupDestination d;
    d.id = id;
    d.name = std::move(name);
    d.kind = kind;
    d.completed = std::move(completed);
    return d;
}

TimeMachineSettings settingsWith(std::vector<BackupDestination> destinations) {
    TimeMachineSettings settings;
    settings.destinations = std::move(destinations);
    return settings;
}

} // namespace

// --- recordChanges --------------------------------------------------------------------------

TEST(RecordChanges, FirstCheckOnlyRemembers) {
    ChangeState state;
    // D1 is listed twice and the expected map keeps its first name, so the first duplicate ID
    // wins. Unnamed D2 is stored under a generic network label. A first check notes no gap, update
    // or replacement, since there is nothing earlier to compare with.
    auto settings = settingsWith({destination("D1", "Old"),
                                  destination("D2", std::nullopt, BackupDestination::Kind::network),
                                  destination("D1", "Duplicate")});
    recordChanges(state, settings, sequoia151, t0);

    ChangeState expected;
    expected.osBuild = "24B83";
    expected.osVersion = "15.1";
    expected.lastCheck = t0;
    expected.destinations = {{"D1", "Old"}, {"D2", "backup disk (network)"}};
    EXPECT_EQ(state, expected);
}

TEST(RecordChanges, GapOnlyAfterMoreThanThreeHours) {
    struct Case {
        double apart;
        std::size_t gaps;
    };
    // A gap needs strictly more than three hours between checks: 3h gives none and 3h + 1s gives
    // one. Checks a day apart backwards, as after a clock set back, give no gap, yet lastCheck
    // still moves to the new time.
    for (Case c : {Case{2 * hour, 0}, Case{3 * hour, 0}, Case{3 * hour + 1, 1}, Case{-day, 0}}) {
        ChangeState state;
        recordChanges(state, std::nullopt, sequoia151, t0);
        recordChanges(state, std::nullopt, sequoia151, addSeconds(t0, c.apart));
        ASSERT_EQ(state.gaps.size(), c.gaps) << c.apart;
        if (c.gaps) {
            EXPECT_EQ(state.gaps.back(), (Gap{t0, addSeconds(t0, c.apart)}));
        }
        EXPECT_EQ(state.lastCheck, addSeconds(t0, c.apart));
    }
}

TEST(RecordChanges, KeepsTheThirtyNewestGapsWhateverWasStored) {
    // Stored gaps i = 0..stored−1 start at −1e7 + i seconds. After the new gap is appended and the
    // list trimmed, the last 29 stored gaps plus the new one remain. For stored = 30 the front
    // therefore starts at −1e7 + 1, which shows that maxMonitoringGaps is 30.
    for (std::size_t stored : {std::size_t{30}, std::size_t{100'000}}) {
        ChangeState state;
        for (std::size_t i = 0; i < stored; ++i)
            state.gaps.push_back(Gap{addSeconds(t0, -1e7 + i), addSeconds(t0, -1e7 + i + 1)});
        // A last check four hours before t0 makes this call append the gap that ends at t0.
        state.lastCheck = addSeconds(t0, -4 * hour);
        recordChanges(state, std::nullopt, sequoia151, t0);
        ASSERT_EQ(state.gaps.size(), maxMonitoringGaps) << stored;
        EXPECT_EQ(state.gaps.back(), (Gap{addSeconds(t0, -4 * hour), t0}));
        EXPECT_EQ(state.gaps.front().from, addSeconds(t0, -1e7 + double(stored) - 29));
    }
}

// The same build an hour later notes nothing. A new build notes the time, the previous version and
// the new version and build.
TEST(RecordChanges, NotesAMacOSUpdate) {
    ChangeState state;
    recordChanges(state, std::nullopt, sequoia151, t0);
    recordChanges(state, std::nullopt, sequoia151, addSeconds(t0, hour));
    EXPECT_FALSE(state.osChangedAt);

    recordChanges(state, std::nullopt, sequoia152, addSeconds(t0, 2 * hour));
    EXPECT_EQ(state.osChangedAt, addSeconds(t0, 2 * hour));
    EXPECT_EQ(state.osChangedFrom, "15.1");
    EXPECT_EQ(state.osVersion, "15.2");
    EXPECT_EQ(state.osBuild, "24C101");

    // The change stays noted until the next build change; without a version the build is named.
    recordChanges(state, std::nullopt, sequoia152, addSeconds(t0, 3 * hour));
    EXPECT_EQ(state.osChangedAt, addSeconds(t0, 2 * hour));
    ChangeState buildOnly;
    // The stored build differs from sequoia151's build and there is no stored version, so this
    // call counts as an update even with no earlier lastCheck.
    buildOnly.osBuild = "24A335";
    recordChanges(buildOnly, std::nullopt, sequoia151, t0);
    EXPECT_EQ(buildOnly.osChangedFrom, "24A335");
}

TEST(RecordChanges, NoOSReadingIsNoUpdate) {
    ChangeState state;
    recordChanges(state, std::nullopt, sequoia151, t0);
    // A check whose SystemVersion.plist could not be read, then one where it reads again.
    recordChanges(state, std::nullopt, std::nullopt, addSeconds(t0, hour));
    // A check without an OS reading keeps the stored build and version. A later matching reading
    // is then no update.
    EXPECT_EQ(state.osBuild, "24B83");
    EXPECT_EQ(state.osVersion, "15.1");
    EXPECT_EQ(state.lastCheck, addSeconds(t0, hour));
    recordChanges(state, std::nullopt, sequoia151, addSeconds(t0, 2 * hour));
    EXPECT_FALSE(state.osChangedAt);
    EXPECT_FALSE(state.osChangedFrom);

    ChangeState first;
    // A first check without an OS reading leaves both fields unset.
    recordChanges(first, std::nullopt, std::nullopt, t0);
    EXPECT_FALSE(first.osBuild);
    EXPECT_FALSE(first.osVersion);
}

TEST(RecordChanges, NotesAReplacedDestination) {
    struct Case {
        const char* name;
        std::vector<BackupDestination> after;
        std::vector<Replacement> replacements;
    };
    // Only "Replaced", where the old ID is gone and a different ID appears, notes a Replacement
    // (time, old name, new name, new ID). An added disk alongside the old one, a removal or a
    // rename of the same ID note nothing. The stored destinations always follow the latest list.
    const std::vector<Case> cases{
        {"Replaced", {destination("D2", "New")}, {Replacement{t0, "Old", "New", "D2"}}},
        {"Added", {destination("D1", "Old"), destination("D2", "New")}, {}},
        {"Removed", {}, {}},
        {"Renamed", {destination("D1", "Renamed")}, {}},
    };
    for (const Case& c : cases) {
        ChangeState state;
        recordChanges(state, settingsWith({destination("D1", "Old")}), sequoia151,
                      addSeconds(t0, -600));
        recordChanges(state, settingsWith(c.after), sequoia151, t0);
        EXPECT_EQ(state.replacements, c.replacements) << c.name;
        EXPECT_EQ(state.destinations.size(), c.after.size()) << c.name;
    }
}

TEST(RecordChanges, UnreadableSettingsLeaveDestinationsAlone) {
    ChangeState state;
    recordChanges(state, settingsWith({destination("D1", "Old")}), sequoia151, t0);
    // Absent settings mean unreadable, not empty. The stored map stays and nothing counts as
    // removed, unlike the "Removed" case with an empty list.
    recordChanges(state, std::nullopt, sequoia151, addSeconds(t0, 600));
    EXPECT_EQ(state.destinations, (std::map<std::string, std::string>{{"D1", "Old"}}));
    EXPECT_TRUE(state.replacements.empty());
}

TEST(RecordChanges, ForgetsReplacementsAfterAWeekAndBoundsThem) {
    ChangeState state;
    // At t0 the entry eight days old expires and the one six days old stays. One two hours ahead
    // also stays, so a small lead on the clock is tolerated.
    state.replacements = {Replacement{addSeconds(t0, -8 * day), "A", "B", "B"},
                          Replacement{addSeconds(t0, -6 * day), "B", "C", "C"},
                          Replacement{addSeconds(t0, 2 * hour), "C", "D", "D"},
                          Replacement{addSeconds(t0, 3 * day), "D", "E", "E"}};
    recordChanges(state, std::nullopt, sequoia151, t0);
    // A replacement dated days ahead was noted with a wrong clock and would never expire.
    ASSERT_EQ(state.replacements.size(), 2u);
    EXPECT_EQ(state.replacements.front().newID, "C");
    EXPECT_EQ(state.replacements.back().newID, "D");

    ChangeState flooded;
    // 100000 replacements half a second apart, all within the last day, so only the count bound
    // trims. The newest, ID 99999, stays at the back, and changeIssues gives one issue per kept
    // replacement.
    for (int i = 0; i < 100'000; ++i)
        flooded.replacements.push_back(
            Replacement{addSeconds(t0, -day + i * 0.5), "x", "y", std::to_string(i)});
    recordChanges(flooded, std::nullopt, sequoia151, t0);
    ASSERT_EQ(flooded.replacements.size(), maxReplacements);
    EXPECT_EQ(flooded.replacements.back().newID, "99999");
    EXPECT_EQ(changeIssues(flooded, std::nullopt, t0).size(), maxReplacements);
}

// --- changeIssues ---------------------------------------------------------------------------

TEST(ChangeIssues, AfterAnUpgradeGreenThenAmber) {
    ChangeState state;
    // A check a day earlier on 15.1, then 15.2 at t0, sets osChangedAt to t0 with osChangedFrom
    // 15.1.
    recordChanges(state, std::nullopt, sequoia151, addSeconds(t0, -day));
    recordChanges(state, std::nullopt, sequoia152, t0);
    // shortDate takes the moment to show and the moment it is shown at.
    const std::string detail = "Updated " + shortDate(t0, addSeconds(t0, 10 * hour)) +
                               " from 15.1. Backups sometimes stop working after an update.";
    const std::string standard =
        "Check that the next backup completes. If it doesn't, the reason will show here.";
    const auto local = settingsWith(
        {destination("D1", "Disk", BackupDestination::Kind::local, {addSeconds(t0, -hour)})});
    const auto withNAS = settingsWith(
        {local.destinations[0], destination("N1", "NAS", BackupDestination::Kind::network)});

    // Runs changeIssues `later` seconds after the update and keeps only afterUpgrade issues.
    auto afterUpgrade = [&](const TimeMachineSettings& settings, double later) {
        std::vector<Issue> issues = changeIssues(state, settings, addSeconds(t0, later));
        std::erase_if(issues, [](const Issue& i) { return i.kind != IssueKind::afterUpgrade; });
        return issues;
    };

    // With no backup since the update, the issue is green at 10 hours and amber at 30; these tests
    // pin the switch only to somewhere between.
    auto early = afterUpgrade(withNAS, 10 * hour);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0], (Issue{IssueKind::afterUpgrade, std::nullopt, HealthLevel::green,
                               "No backup since macOS was updated to 15.2", detail, standard}));

    auto late = afterUpgrade(withNAS, 30 * hour);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].level, HealthLevel::amber);
    // With a network destination present, the amber check text gives network advice; with only a
    // local disk it stays the standard text.
    EXPECT_TRUE(late[0].check->starts_with("Network backups often stop after a macOS update."));

    auto lateLocal = afterUpgrade(local, 30 * hour);
    ASSERT_EQ(lateLocal.size(), 1u);
    EXPECT_EQ(lateLocal[0].level, HealthLevel::amber);
    EXPECT_EQ(lateLocal[0].check, standard);

    // A backup after the update, no destinations, or no settings: nothing to say.
    auto done = settingsWith(
        {destination("D1", "Disk", BackupDestination::Kind::local, {addSeconds(t0, hour)})});
    EXPECT_TRUE(afterUpgrade(done, 30 * hour).empty());
    EXPECT_TRUE(afterUpgrade(settingsWith({}), 30 * hour).empty());
    EXPECT_TRUE(changeIssues(state, std::nullopt, addSeconds(t0, 30 * hour)).empty());
}

TEST(ChangeIssues, UnknownVersionReadsANewVersion) {
    // osChangedAt is set with no previous or current version, so the title falls back to "a new
    // version" and the detail drops "from".
    ChangeState state;
    state.osChangedAt = t0;
    auto issues = changeIssues(state, settingsWith({destination("D1", "Disk")}), t0);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].title, "No backup since macOS was updated to a new version");
    EXPECT_EQ(issues[0].detail,
              "Updated " + shortDate(t0, t0) + ". Backups sometimes stop working after an update.");
}

TEST(ChangeIssues, RecentMonitoringGapOnly) {
    ChangeState state;
    const Gap gap{addSeconds(t0, -10 * hour), t0};
    // The old gap ended eight days ago. The recent gap, which ended at t0, still shows 23 hours
    // later and is gone at 25 hours.
    state.gaps = {Gap{addSeconds(t0, -9 * day), addSeconds(t0, -8 * day)}, gap};

    auto at23 = changeIssues(state, std::nullopt, addSeconds(t0, 23 * hour));
    ASSERT_EQ(at23.size(), 1u);
    const Date later = addSeconds(t0, 23 * hour);
    EXPECT_EQ(at23[0], (Issue{IssueKind::monitoringGap, std::nullopt, HealthLevel::green,
                              "Quorvane Ombrel wasn't watching from " + shortDate(gap.from, later) +
                                  " to " + shortDate(gap.to, later),
                              "The Mac was off or asleep, or the app wasn't open. Anything that "
                              "happened then is checked now.",
                              std::nullopt}));
    EXPECT_TRUE(changeIssues(state, std::nullopt, addSeconds(t0, 25 * hour)).empty());
}

TEST(ChangeIssues, OneIssuePerReplacementInOrder) {
    // Each replacement becomes an amber destinationChanged issue keyed by its new ID, in stored
    // order.
    ChangeState state;
    state.replacements = {Replacement{addSeconds(t0, -2 * day), "Old", "New", "D2"},
                          Replacement{addSeconds(t0, -day), "New", "Newer", "D3"}};
    auto issues = changeIssues(state, std::nullopt, t0);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0],
              (Issue{IssueKind::destinationChanged, "D2", HealthLevel::amber,
                     "Backup disk changed: Old is gone, New is new",
                     "Seen " + shortDate(addSeconds(t0, -2 * day), t0) +
                         ". History on the new disk starts from its first backup; older backups "
                         "stay on the old disk.",
                     "If you didn't change disks, check Time Machine settings."}));
    EXPECT_EQ(issues[1].destinationID, "D3");
}

// --- resolvedAlerts -------------------------------------------------------------------------

TEST(ResolvedAlerts, OnlyRecoverableKindsThatAreGone) {
    // Keys are a kind, a colon and a destination. "overdueD1" and "garbage" have no such form and
    // never resolve. nearlyFull:D1 is never returned, so that kind is not a recoverable one. The
    // tool key splits at its first colon, leaving a destination that itself contains colons.
    const std::map<std::string, Date> alerted{
        {"overdue:D1", t0},         {"nearlyFull:D1", t0},  {"failing:D2", t0}, {"stuck:-", t0},
        {"tool:tool:Arq:Home", t0}, {"noCompleted:D3", t0}, {"overdueD1", t0},  {"garbage", t0}};
    const Issue failingD2{IssueKind::failing, "D2", HealthLevel::amber, "Failing", {}, {}};
    const Issue awayD1{IssueKind::away, "D1", HealthLevel::green, "Away", {}, {}};
    const Issue awayTool{IssueKind::away, "tool:Arq:Home", HealthLevel::green, "Away", {}, {}};

    // Results are sorted. failing:D2 stays out because that issue is still present.
    EXPECT_EQ(resolvedAlerts(alerted, {failingD2}),
              (std::vector<std::string>{"noCompleted:D3", "overdue:D1", "stuck:-",
                                        "tool:tool:Arq:Home"}));
    // Away issues for D1 and for the tool's destination hold back overdue:D1 and the tool key,
    // even though the kinds differ.
    EXPECT_EQ(resolvedAlerts(alerted, {failingD2, awayD1, awayTool}),
              (std::vector<std::string>{"noCompleted:D3", "stuck:-"}));
    EXPECT_TRUE(resolvedAlerts({}, {failingD2}).empty());
}

// --- inQuietHours ---------------------------------------------------------------------------

TEST(InQuietHours, HoursInTheGivenCalendar) {
    UErrorCode status = U_ZERO_ERROR;
    // A UTC calendar, so hours added to midnight read directly as clock hours.
    std::unique_ptr<icu::Calendar> utc(
        icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    const Date midnight = dateFromUnix(1736899200); // 2025-01-15T00:00:00Z
    auto at = [&](int h, int m) { return addSeconds(midnight, h * hour + m * 60); };

    struct Case {
        std::optional<int> from, to;
        int h, m;
        bool quiet;
    };
    // The start hour is inside the quiet range and the end hour outside. When from > to the range
    // wraps past midnight: 22–7 covers 23:30 and 6:59 but not 7:00 or 21:59. Equal hours (8–8)
    // mean no quiet time, and a missing bound means never quiet.
    const std::vector<Case> cases{
        {22, 7, 23, 30, true},
        {22, 7, 6, 59, true},
        {22, 7, 7, 0, false},
        {22, 7, 21, 59, false},
        {22, 7, 22, 0, true},
        {9, 17, 12, 0, true},
        {9, 17, 17, 0, false},
        {9, 17, 8, 59, false},
        {8, 8, 8, 30, false},
        {std::nullopt, 7, 3, 0, false},
        {22, std::nullopt, 23, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inQuietHours(at(c.h, c.m), c.from, c.to, *utc), c.quiet)
            << c.from.value_or(-1) << "-" << c.to.value_or(-1) << " at " << c.h << ":" << c.m;

    // 21:30 UTC is 22:30 in Berlin, the user's zone in these tests.
    std::unique_ptr<icu::Calendar> berlin(
        icu::Calendar::createInstance(icu::TimeZone::createTimeZone("Europe/Berlin"), status));
    EXPECT_TRUE(inQuietHours(at(21, 30), 22, 7, *berlin));
    EXPECT_FALSE(inQuietHours(at(21, 30), 22, 7, *utc));
    EXPECT_TRUE(inQuietHours(at(21, 30), 22, 7));
}

// --- currentOS ------------------------------------------------------------------------------

namespace {

// Temporary root holding only the CoreServices folder. The pid and a random number keep parallel
// runs apart, and the destructor removes the tree, ignoring errors.
struct TempMac {
    fs::path root;
    TempMac() {
        std::random_device random;
        root = fs::temp_directory_path() /
               ("quorvane-os-" + std::to_string(getpid()) + "-" + std::to_string(random()));
        fs::create_directories(root / "System/Library/CoreServices");
    }
    ~TempMac() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    Machine mac() const { return Machine{root.string(), "/Users/ann"}; }
    fs::path file() const { return root / "System/Library/CoreServices/SystemVersion.plist"; }
    // Replaces any earlier file with a plist whose dict holds the given body.
    void write(const std::string& dictBody) const {
        std::ofstream(file()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                 "version=\"1.0\"><dict>"
                              << dictBody << "</dict></plist>\n";
    }
};

// Expected fallback: version is sysname and release, build is release and kernel version, each cut
// to 64 characters.
OSVersion runningSystem() {
    utsname names{};
    uname(&names);
    return {(std::string(names.sysname) + " " + names.release).substr(0, 64),
            (std::string(names.release) + " " + names.version).substr(0, 64)};
}

} // namespace

TEST(CurrentOS, ReadsTheSystemVersionFile) {
    TempMac temp;
    temp.write("<key>ProductName</key><string>macOS</string><key>ProductVersion</key>"
               "<string>15.1</string><key>ProductBuildVersion</key><string>24B83</string>");
    // With no build key, the build is the raw version text while the version is normalized, so
    // "15.0.0" gives "15.0" and "15.0.0".
    EXPECT_EQ(currentOS(temp.mac()), (OSVersion{"15.1", "24B83"}));

    temp.write("<key>ProductVersion</key><string>15.0.0</string>");
    EXPECT_EQ(currentOS(temp.mac()), (OSVersion{"15.0", "15.0.0"}));
}

TEST(CurrentOS, RunningSystemOnlyWithoutTheFile) {
    TempMac temp;
    // Both a missing file and a missing System folder fall back to the running system.
    EXPECT_EQ(currentOS(temp.mac()), runningSystem());
    fs::remove_all(temp.root / "System");
    EXPECT_EQ(currentOS(temp.mac()), runningSystem());
}

TEST(CurrentOS, PresentButUnreadableFileGivesNoReading) {
    // A file that exists but cannot be used gives no reading rather than the fallback. This covers
    // a non-string version, a 100-digit version, 100 KiB of text, a folder and a link even to a
    // valid file.
    const std::vector<std::pair<std::string, std::function<void(const TempMac&)>>> cases{
        {"wrong types",
         [](const TempMac& t) { t.write("<key>ProductVersion</key><integer>15</integer>"); }},
        {"not a version",
         [](const TempMac& t) {
             t.write("<key>ProductVersion</key><string>" + std::string(100, '1') + "</string>");
         }},
        {"not a property list", [](const TempMac& t) { std::ofstream(t.file()) << "garbage"; }},
        {"empty", [](const TempMac& t) { std::ofstream{t.file()}; }},
        {"too large to be the file",
         [](const TempMac& t) { std::ofstream(t.file()) << std::string(100 * 1024, ' '); }},
        {"a folder", [](const TempMac& t) { fs::create_directory(t.file()); }},
        {"a link, never followed",
         [](const TempMac& t) {
             t.write("<key>ProductVersion</key><string>15.1</string>");
             fs::rename(t.file(), t.root / "real.plist");
             fs::create_symlink(t.root / "real.plist", t.file());
         }},
        {"a dangling link",
         [](const TempMac& t) { fs::create_symlink(t.root / "missing.plist", t.file()); }},
    };
    for (const auto& [name, make] : cases) {
        TempMac temp;
        make(temp);
        EXPECT_EQ(currentOS(temp.mac()), std::nullopt) << name;
    }
}

TEST(NormalizedOSVersion, KeepsThePatchOnlyWhenSet) {
    // A ".0" patch is dropped and a bare major gains ".0". Anything else, malformed text included,
    // is returned unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"15.1", "15.1"},
        {"15.0", "15.0"},
        {"15.1.1", "15.1.1"},
        {"15.1.0", "15.1"},
        {"15", "15.0"},
        {"15.", "15."},
        {"15.1a", "15.1a"},
        {"", ""},
        {"1.2.3.4", "1.2.3.4"},
        {"-1.2", "-1.2"},
        {"99999999999.1", "99999999999.1"},
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(normalizedOSVersion(raw), expected) << raw;
}
