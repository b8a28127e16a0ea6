#include "timemachine/TimeMachineSettings.h"

#include "base/BinaryPlist.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>

using namespace quorvane;
using namespace std::chrono;
using Kind = BackupDestination::Kind;

namespace {

const std::string fixtures = std::string(QUORVANE_FIXTURES) + "/timemachine-settings/";

Date utc(year_month_day day, hours h = hours{0}, minutes m = minutes{0}, seconds s = seconds{0}) {
    return Date{Seconds{sys_days{day}.time_since_epoch() + h + m + s}};
}

struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// A dictionary from the body of an XML property list's <dict>.
Plist dict(const std::string& body) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body +
        "</dict></plist>";
    plist_t node = nullptr;
    plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &node);
    return Plist(node);
}

// A scratch simulated Mac, removed afterwards.
struct ScratchMac {
    std::filesystem::path root;
    ScratchMac() {
        root = std::filesystem::temp_directory_path() /
               ("tm-settings-" + std::to_string(::getpid()) + "-" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(root / "Library/Preferences");
    }
    ~ScratchMac() { std::filesystem::remove_all(root); }
    std::filesystem::path plist() const {
        return Machine{root.string(), "/Users/ann"}.hostPath(timeMachinePlistPath);
    }
    Machine mac() const { return Machine{root.string(), "/Users/ann"}; }
};

BackupDestination withDates(std::vector<Date> completed, std::vector<Date> attempts) {
    BackupDestination d;
    d.completed = std::move(completed);
    d.attempts = std::move(attempts);
    return d;
}

} // namespace

// ---- Reading the preferences file -------------------------------------------------------------

TEST(ReadTimeMachineSettings, ReadsBinaryAndXMLAlike) {
    for (const char* format : {"binary", "xml"}) {
        SCOPED_TRACE(format);
        const auto reading = readTimeMachineSettings(Machine{fixtures + format, "/Users/ann"});
        ASSERT_EQ(reading.which, SettingsReading::Case::read);
        const auto& s = *reading.settings;
        EXPECT_EQ(s.automaticBackups, true);
        EXPECT_EQ(s.interval, 7200.0);
        EXPECT_EQ(s.expectedInterval(), 7200.0);
        EXPECT_EQ(s.requiresACPower, false);
        // 14:30:15 in Berlin (winter time) is 13:30:15 UTC.
        EXPECT_EQ(s.lastActivity, utc(2024y / 3 / 5, 13h, 30min, 15s));
        EXPECT_EQ(s.excludedPaths,
                  (std::vector<std::string>{"/Users/ann/Downloads", "/Users/ann/Movies"}));
        ASSERT_EQ(s.destinations.size(), 2u);

        const auto& local = s.destinations[0];
        EXPECT_EQ(local.id, "0A1B2C3D-1111-2222-3333-444455556666");
        EXPECT_EQ(local.name, "Ann's Backup");
        EXPECT_EQ(local.kind, Kind::local);
        EXPECT_EQ(local.completed,
                  (std::vector<Date>{utc(2024y / 3 / 4, 9h), utc(2024y / 3 / 5, 10h),
                                     utc(2024y / 3 / 5, 11h)}));
        EXPECT_EQ(local.attempts.front(), utc(2024y / 3 / 5, 9h, 58min));
        EXPECT_EQ(local.resultCode, 0);
        EXPECT_EQ(local.bytesUsed, 250'000'000'000);
        EXPECT_EQ(local.bytesAvailable, 750'000'000'000);
        EXPECT_EQ(local.fractionFull(), 0.25);
        EXPECT_EQ(local.encryptionState, "Encrypted");
        EXPECT_EQ(local.networkURL, std::nullopt);
        EXPECT_EQ(local.attemptsSinceLastCompleted(), 1);

        const auto& share = s.destinations[1];
        EXPECT_EQ(share.kind, Kind::network);
        EXPECT_EQ(share.name, "nas.local"); // the volume name looks like a UUID
        EXPECT_EQ(share.resultCode, -36);
        EXPECT_EQ(share.quotaGB, 500);
        EXPECT_EQ(share.fractionFull(), 0.2);
        EXPECT_EQ(share.scheme(), "smb");
        EXPECT_EQ(share.host(), "nas.local");
        EXPECT_EQ(share.attemptsSinceLastCompleted(), 2);

        ASSERT_TRUE(s.lastCompleted());
        EXPECT_EQ(s.lastCompleted()->date, utc(2024y / 3 / 5, 11h));
        EXPECT_EQ(s.lastCompleted()->destination.id, local.id);
    }
}

TEST(ReadTimeMachineSettings, MissingFileIsNotSetUpAndBadFilesAreUnreadable) {
    EXPECT_EQ(readTimeMachineSettings(Machine{fixtures + "no-such-mac", "/Users/ann"}),
              SettingsReading::notSetUp());
    for (const char* name : {"garbage", "array-top"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readTimeMachineSettings(Machine{fixtures + name, "/Users/ann"}),
                  SettingsReading::unreadable());
    }
}

TEST(ReadTimeMachineSettings, FilesThatAreNotSmallRegularPlistsAreUnreadable) {
    struct Case {
        const char* name;
        void (*make)(const std::filesystem::path&);
    };
    const Case cases[] = {
        {"empty file", [](const std::filesystem::path& p) { std::ofstream{p}; }},
        {"directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
        // A FIFO must neither block the reader nor pass for a missing file.
        {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"over the size cap",
         [](const std::filesystem::path& p) {
             std::ofstream{p} << "<?xml version=\"1.0\"?><plist><dict></dict></plist>";
             std::filesystem::resize_file(p, maxSettingsFileBytes + 1);
         }},
        {"dangling link is missing, not unreadable", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchMac scratch;
        if (c.make) {
            c.make(scratch.plist());
            EXPECT_EQ(readTimeMachineSettings(scratch.mac()), SettingsReading::unreadable());
        } else {
            std::filesystem::create_symlink(scratch.root / "nowhere", scratch.plist());
            EXPECT_EQ(readTimeMachineSettings(scratch.mac()), SettingsReading::notSetUp());
        }
    }
}

TEST(ReadTimeMachineSettings, FileJustUnderTheCapIsStillRead) {
    ScratchMac scratch;
    std::string text =
        "<?xml version=\"1.0\"?><plist><dict><key>AutoBackup</key><true/></dict></plist>";
    text += std::string(1000, '\n'); // trailing whitespace keeps it a valid XML document
    std::ofstream{scratch.plist()} << text;
    const auto reading = readTimeMachineSettings(scratch.mac());
    ASSERT_TRUE(reading.isRead());
    EXPECT_EQ(reading.settings->automaticBackups, true);
}

TEST(ReadTimeMachineSettings, MistypedValuesGiveDefaults) {
    const auto reading = readTimeMachineSettings(Machine{fixtures + "wrong-types", "/Users/ann"});
    ASSERT_TRUE(reading.isRead());
    EXPECT_EQ(*reading.settings, TimeMachineSettings{});

    const auto mistyped =
        readTimeMachineSettings(Machine{fixtures + "wrong-destination-types", "/"});
    ASSERT_TRUE(mistyped.isRead());
    ASSERT_EQ(mistyped.settings->destinations.size(), 1u);
    const auto& d = mistyped.settings->destinations[0];
    EXPECT_EQ(d.id, "unknown");
    EXPECT_EQ(d.name, std::nullopt);
    EXPECT_EQ(d.kind, Kind::local);   // a volume-name key of any type still means a local disk
    EXPECT_TRUE(d.completed.empty()); // one non-date spoils the list
    EXPECT_TRUE(d.attempts.empty());
    EXPECT_EQ(d.resultCode, std::nullopt);
    EXPECT_EQ(d.bytesUsed, std::nullopt); // 1.5 is no integer
    EXPECT_EQ(d.bytesAvailable, 1);       // a Boolean counts as a number
    EXPECT_EQ(d.quotaGB, std::nullopt);
    EXPECT_EQ(d.networkURL, std::nullopt);
    EXPECT_EQ(d.encryptionState, std::nullopt);
}

// ---- Parsing dictionaries ---------------------------------------------------------------------

TEST(TimeMachineSettingsFrom, NullAndNonDictionaryNodesGiveDefaults) {
    EXPECT_EQ(timeMachineSettings(nullptr), TimeMachineSettings{});
    Plist text(plist_new_string("x"));
    EXPECT_EQ(timeMachineSettings(text.get()), TimeMachineSettings{});
    EXPECT_EQ(destination(text.get()), BackupDestination{});
    EXPECT_EQ(destination(nullptr), BackupDestination{});
}

TEST(TimeMachineSettingsFrom, NumbersAndBooleansAreInterchangeable) {
    auto node = dict("<key>AutoBackup</key><integer>0</integer>"
                     "<key>RequiresACPower</key><real>1</real>"
                     "<key>AutoBackupInterval</key><integer>1800</integer>"
                     "<key>LastBackupActivity</key><string>yesterday</string>");
    const auto s = timeMachineSettings(node.get());
    EXPECT_EQ(s.automaticBackups, false);
    EXPECT_EQ(s.requiresACPower, true);
    EXPECT_EQ(s.interval, 1800.0);
    EXPECT_EQ(s.lastActivity, std::nullopt);
}

TEST(DestinationFrom, KindAndNameFollowTheKeysPresent) {
    struct Case {
        const char* name;
        std::string body;
        Kind kind;
        std::optional<std::string> destinationName;
        std::optional<std::string> networkURL;
    };
    const std::string uuid = "5C0D3E2F-1234-4ABC-9DEF-0123456789AB";
    const Case cases[] = {
        {"empty dictionary", "", Kind::unknown, std::nullopt, std::nullopt},
        {"only DestinationUUIDs", "<key>DestinationUUIDs</key><array/>", Kind::local, std::nullopt,
         std::nullopt},
        {"empty URL, no volume", "<key>NetworkURL</key><string></string>", Kind::unknown,
         std::nullopt, ""},
        {"empty URL with volume name",
         "<key>NetworkURL</key><string></string><key>LastKnownVolumeName</key><string>Disk</"
         "string>",
         Kind::local, "Disk", ""},
        {"UUID volume name on a share",
         "<key>NetworkURL</key><string>afp://nas.example/Backups</string>"
         "<key>LastKnownVolumeName</key><string>" +
             uuid + "</string>",
         Kind::network, "nas.example", "afp://nas.example/Backups"},
        {"UUID volume name alone", "<key>LastKnownVolumeName</key><string>" + uuid + "</string>",
         Kind::local, std::nullopt, std::nullopt},
        {"volume name wins over host",
         "<key>NetworkURL</key><string>smb://host/x</string>"
         "<key>LastKnownVolumeName</key><string>Share</string>",
         Kind::network, "Share", "smb://host/x"},
        {"unparsable URL", "<key>NetworkURL</key><string>smb://bad host/x</string>", Kind::network,
         std::nullopt, "smb://bad host/x"},
        {"other keys only", "<key>RESULT</key><integer>0</integer>", Kind::unknown, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = dict(c.body);
        ASSERT_TRUE(node);
        const auto d = destination(node.get());
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.name, c.destinationName);
        EXPECT_EQ(d.networkURL, c.networkURL);
        EXPECT_EQ(d.id, "unknown");
    }
}

TEST(DestinationFrom, ReadsNegativeAndLargeIntegers) {
    auto node = dict("<key>RESULT</key><integer>-1</integer>"
                     "<key>BytesUsed</key><integer>9000000000000</integer>"
                     "<key>QuotaGB</key><real>250</real>");
    const auto d = destination(node.get());
    EXPECT_EQ(d.resultCode, -1);
    EXPECT_EQ(d.bytesUsed, 9'000'000'000'000);
    EXPECT_EQ(d.quotaGB, 250);
}

// ---- Derived values ---------------------------------------------------------------------------

// libplist holds dates as 32-bit seconds from 2001 and gives one saturated value (1932-12-13) for
// every date outside about 1932 to 2069; such a date is left out, never read as 1932.
TEST(DestinationFrom, DropsDatesLibplistCannotHold) {
    auto node = dict("<key>SnapshotDates</key><array><date>1900-01-01T00:00:00Z</date>"
                     "<date>2024-03-05T10:00:00Z</date><date>2100-01-01T00:00:00Z</date></array>"
                     "<key>AttemptDates</key><array><date>2070-06-01T00:00:00Z</date></array>");
    const BackupDestination d = destination(node.get());
    EXPECT_EQ(d.completed, (std::vector<Date>{utc(2024y / 3 / 5, 10h)}));
    EXPECT_TRUE(d.attempts.empty());
}

TEST(BackupDestination, AttemptsSinceLastCompletedCountsOnlyLaterAttempts) {
    const Date c = utc(2024y / 3 / 5, 12h);
    EXPECT_EQ(
        withDates({c}, {addSeconds(c, -60), c, addSeconds(c, 60)}).attemptsSinceLastCompleted(), 1);
    EXPECT_EQ(withDates({}, {c, c, c}).attemptsSinceLastCompleted(), 3);
    EXPECT_EQ(withDates({c}, {}).attemptsSinceLastCompleted(), 0);
}

TEST(BackupDestination, FractionFullPrefersAPositiveQuota) {
    struct Case {
        std::optional<std::int64_t> used, available, quota;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {std::nullopt, 100, 1, std::nullopt},
        {50'000'000'000, 50'000'000'000, 200, 0.25},
        {50, 150, 0, 0.25},
        {50, std::nullopt, 0, std::nullopt},
        {50, std::nullopt, std::nullopt, std::nullopt},
        {0, 0, std::nullopt, std::nullopt},
        // Summing these as 64-bit integers would overflow.
        {INT64_MAX, INT64_MAX, std::nullopt, 0.5},
    };
    for (const auto& c : cases) {
        BackupDestination d;
        d.bytesUsed = c.used;
        d.bytesAvailable = c.available;
        d.quotaGB = c.quota;
        EXPECT_EQ(d.fractionFull(), c.expected);
    }
}

TEST(BackupDestination, DurationsPairEachCompletionWithTheLatestAttemptWithinADay) {
    const Date c = utc(2024y / 3 / 5, 12h);
    EXPECT_TRUE(withDates({c}, {addSeconds(c, -25 * 3600)}).durations().empty());
    EXPECT_EQ(withDates({c}, {addSeconds(c, -7200), addSeconds(c, -3600)}).durations(),
              std::vector<double>{3600});
    EXPECT_EQ(
        withDates({c, addSeconds(c, 600)}, {addSeconds(c, -60), addSeconds(c, 700)}).durations(),
        (std::vector<double>{60, 660})); // the later attempt is after the second completion
    EXPECT_EQ(withDates({c}, {c}).durations(), std::vector<double>{0});
    EXPECT_TRUE(withDates({c}, {addSeconds(c, -86'400)}).durations().empty());
}

TEST(BackupDestination, RetentionDaysTruncatesAndGuardsAgainstAbsurdIntervals) {
    const Date now = utc(2024y / 3 / 10, 12h);
    EXPECT_EQ(withDates({}, {}).retentionDays(now), std::nullopt);
    EXPECT_EQ(withDates({addSeconds(now, -2.9 * 86'400), now}, {}).retentionDays(now), 2);
    EXPECT_EQ(withDates({addSeconds(now, 1.5 * 86'400)}, {}).retentionDays(now), -1);
    EXPECT_EQ(withDates({dateFromUnix(-2e12)}, {}).retentionDays(now), 0);
}

TEST(TimeMachineSettings, LastCompletedTakesTheLatestAndTheFirstOnTies) {
    const Date t = utc(2024y / 3 / 5, 12h);
    TimeMachineSettings s;
    EXPECT_EQ(s.lastCompleted(), std::nullopt);
    EXPECT_EQ(s.expectedInterval(), 3600);
    auto a = withDates({addSeconds(t, -10), t}, {});
    a.id = "A";
    auto b = withDates({t}, {});
    b.id = "B";
    auto c = withDates({}, {addSeconds(t, 50)});
    c.id = "C";
    s.destinations = {c, a, b};
    ASSERT_TRUE(s.lastCompleted());
    EXPECT_EQ(s.lastCompleted()->destination.id, "A");
    EXPECT_EQ(s.lastCompleted()->date, t);
    s.destinations[2].completed = {addSeconds(t, 1)};
    EXPECT_EQ(s.lastCompleted()->destination.id, "B");
}

TEST(BackupDestination, SchemeIsLowercasedAndHostNeedsAnAuthority) {
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> scheme, host;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"SMB://Ann@NAS.local:445/Backups", "smb", "NAS.local"},
        {"smb://[fd00::2]:445/TM", "smb", "fd00::2"},
        {"smb:///no-host", "smb", std::nullopt},
        {"nas.local/share", std::nullopt, std::nullopt},
        {"smb://my%20nas/x", "smb", "my nas"},
        {"smb://nas:99999/x", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("(none)"));
        BackupDestination d;
        d.networkURL = c.url;
        EXPECT_EQ(d.scheme(), c.scheme);
        EXPECT_EQ(d.host(), c.host);
    }
}

TEST(BackupDestinationKind, TextFormRoundTrips) {
    for (auto kind : {Kind::local, Kind::network, Kind::unknown})
        EXPECT_EQ(destinationKindFromText(toText(kind)), kind);
    EXPECT_EQ(toText(Kind::network), "network");
    EXPECT_EQ(destinationKindFromText("Network"), std::nullopt);
}

// ---- Small parsers ----------------------------------------------------------------------------

TEST(ParseURLComponents, SplitsTheAuthority) {
    const auto url = parseURLComponents("smb://ann:secret@nas.local:445/Time%20Machine?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "smb");
    EXPECT_EQ(url->user, "ann");
    EXPECT_EQ(url->password, "secret");
    EXPECT_EQ(url->host, "nas.local");
    EXPECT_EQ(url->port, 445);
    EXPECT_EQ(url->path, "/Time Machine");

    for (const char* bad : {"smb://nas local/x", "smb://nas/%zz", "1smb://x", "smb://[::1/x",
                            "smb://[nothex]/x", "smb://nas:4a5/x", "smb://a@b@/x", "smb://nas/ü"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseURLComponents(bad), std::nullopt);
    }
    EXPECT_EQ(parseURLComponents("smb://user@:445/x")->host, std::nullopt);
    EXPECT_EQ(parseURLComponents("smb://host:/x")->port, std::nullopt);
}

TEST(ParseActivityStamp, ReadsLocalTimeAndRejectsAnythingElse) {
    EXPECT_EQ(parseActivityStamp("2024-07-01-083000"), utc(2024y / 7 / 1, 6h, 30min)); // summer
    EXPECT_EQ(parseActivityStamp("2024-01-31-235959"), utc(2024y / 1 / 31, 22h, 59min, 59s));
    for (const char* bad : {"", "2024-07-01", "2024-07-01 083000", "2024-07-01-083000Z",
                            "2024-13-01-083000", "2024-02-30-120000", "garbage"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseActivityStamp(bad), std::nullopt);
    }
}

TEST(LooksLikeUUID, AcceptsOnlyTheHyphenatedHexForm) {
    EXPECT_TRUE(looksLikeUUID("5C0D3E2F-1234-4ABC-9DEF-0123456789AB"));
    EXPECT_TRUE(looksLikeUUID("5c0d3e2f-1234-4abc-9def-0123456789ab"));
    for (const char* bad :
         {"", "5C0D3E2F12344ABC9DEF0123456789AB", "5C0D3E2F-1234-4ABC-9DEF-0123456789A",
          "5C0D3E2F-1234-4ABC-9DEF-0123456789ABC", "5C0D3E2F-1234-4ABC-9DEF_0123456789AB",
          "{5C0D3E2F-1234-4ABC-9DEF-0123456789A}", "GC0D3E2F-1234-4ABC-9DEF-0123456789AB"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(looksLikeUUID(bad));
    }
}

// ---- Hostile property lists -------------------------------------------------------------------

TEST(ReadTimeMachineSettings, DeeplyNestedFileIsUnreadableNotACrash) {
    ScratchMac scratch;
    std::ofstream{scratch.plist(), std::ios::binary} << quorvane::testing::binaryChain(100'000);
    EXPECT_EQ(readTimeMachineSettings(scratch.mac()), SettingsReading::unreadable());
}
