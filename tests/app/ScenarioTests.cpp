// The whole printout of a few simulated Macs, with the clock, time zone and locale fixed, so
// every line can be compared as it stands.

#include "RunProgram.h"
#include "base/Date.h"
#include "othertools/ArchiveBuilder.h"
#include "support/TempMac.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <sys/stat.h>

using namespace quorvane;
using quorvane::testing::ArchiveBuilder;
using quorvane::testing::printStatus;
using quorvane::testing::TempMac;

namespace {

// 2026-12-10 11:00 in Berlin.
constexpr double now = 1'796'896'800;
// Durations in seconds, used to place snapshot and attempt times relative to now; for example, now
// - 2 * day is 172800 seconds before the clock.
constexpr double hour = 3600, day = 86400;
// The same instant as now, passed to each run as an environment entry so the program's present
// matches the dates written here; changing one without the other shifts every "ago" in the
// expected texts.
const std::string clock = "QUORVANE_NOW=1796896800";

// One Time Machine destination as writeSettings stores it; volumeName and url are written only
// when set, and completed and attempts hold Unix seconds.
struct Destination {
    std::string id;
    std::optional<std::string> volumeName;
    std::optional<std::string> url;
    std::vector<double> completed;
    std::vector<double> attempts;
};

// Builds a plist array of dates from Unix seconds by subtracting referenceDateOffset, the shift to
// the base that plist dates count from; the int32_t cast drops fractions of a second. The caller
// owns the returned array.
plist_t dates(const std::vector<double>& unix) {
    plist_t list = plist_new_array();
    for (double t : unix)
        plist_array_append_item(list,
                                plist_new_date(static_cast<int32_t>(t - referenceDateOffset), 0));
    return list;
}

// Writes a binary Time Machine preferences plist into the simulated Mac, with one dictionary per
// destination, AutoBackup on and the excluded paths under SkipPaths. An empty destination list
// still writes the file, with an empty Destinations array.
void writeSettings(const TempMac& m, const std::vector<Destination>& destinations,
                   const std::vector<std::string>& excluded = {}) {
    plist_t list = plist_new_array();
    for (const Destination& d : destinations) {
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "DestinationID", plist_new_string(d.id.c_str()));
        if (d.volumeName)
            plist_dict_set_item(entry, "LastKnownVolumeName",
                                plist_new_string(d.volumeName->c_str()));
        if (d.url)
            plist_dict_set_item(entry, "NetworkURL", plist_new_string(d.url->c_str()));
        plist_dict_set_item(entry, "SnapshotDates", dates(d.completed));
        plist_dict_set_item(entry, "AttemptDates", dates(d.attempts));
        plist_dict_set_item(entry, "LastKnownEncryptionState", plist_new_string("Encrypted"));
        // The set and append calls hand each child node to its parent, so the single plist_free of
        // settings at the end releases the whole tree.
        plist_array_append_item(list, entry);
    }
    plist_t skip = plist_new_array();
    for (const std::string& path : excluded)
        plist_array_append_item(skip, plist_new_string(path.c_str()));
    plist_t settings = plist_new_dict();
    plist_dict_set_item(settings, "Destinations", list);
    plist_dict_set_item(settings, "AutoBackup", plist_new_bool(1));
    plist_dict_set_item(settings, "SkipPaths", skip);
    char* bytes = nullptr;
    uint32_t length = 0;
    // The settings go out in binary form, which the program must parse here; the
    // unreadable-settings tests write plain text to the same path instead.
    plist_to_bin(settings, &bytes, &length);
    m.write("/Library/Preferences/com.apple.TimeMachine.plist", std::string(bytes, length));
    // The std::string built above copied the serialized bytes, so the buffer can be released
    // before the tree.
    plist_to_bin_free(bytes);
    plist_free(settings);
}

// Writes a script into the simulated Mac and marks both the script and its folder executable, so
// the program under test can run it in place of the real tool.
void writeTool(const TempMac& m, const std::string& macPath, const std::string& script) {
    m.write(macPath, script);
    ::chmod(m.host(macPath).c_str(), 0755);
    ::chmod(m.host(macPath).parent_path().c_str(), 0755);
}

// A tmutil that knows the network share and reports no backup running.
void writeTmutil(const TempMac& m) {
    // The script matches its whole argument list: only "destinationinfo -X" and "status -X" get an
    // answer, and any other call prints nothing and exits 64. The destination ID equals
    // atticShare's DestinationID, which links the share in the settings to the URL given here.
    writeTool(m, "/usr/bin/tmutil", R"(#!/bin/sh
case "$*" in
"destinationinfo -X") cat <<'END'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Destinations</key><array>
<dict><key>ID</key><string>6B1C8D2E-0A4F-4E55-9D7B-2C3F4A5B6C7D</string><key>Kind</key><string>Network</string>
<key>Name</key><string>Attic NAS</string><key>URL</key><string>smb://attic.local/TM</string></dict>
</array></dict></plist>
END
;;
"status -X") cat <<'END'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Running</key><false/><key>Percent</key><integer>-1</integer></dict></plist>
END
;;
*) exit 64 ;;
esac
)");
}

// An hourly local disk up to half an hour ago.
Destination officeDisk() {
    Destination d{"LOCAL-1", "Office Disk", std::nullopt, {}, {}};
    // Runs from 48 hours ago to 1 hour ago in steps of an hour. The next value would be now
    // itself, which is past the bound of now - 0.5 * hour, so there are 48 completions and the
    // last is now - 3600, the "1 hour ago" in the expected texts.
    for (double t = now - 2 * day; t <= now - 0.5 * hour; t += hour) {
        // Each attempt starts five minutes before its own completion, so no attempt comes after
        // the last completion and no failure is reported.
        d.attempts.push_back(t - 300);
        d.completed.push_back(t);
    }
    return d;
}

// A network share that last completed two days ago and failed three times since.
Destination atticShare() {
    // The completions are 4 and 2 days ago. Of the five attempts, the first two come 600 seconds
    // before those completions, and the other three, at 1.5, 1 and 0.5 days ago, follow the last
    // one: the "3 attempts since then". The printout names this destination by the URL's host,
    // attic.local, not by its volume name.
    return {
        "6B1C8D2E-0A4F-4E55-9D7B-2C3F4A5B6C7D",
        "0F4E4F1A-35C2-4F0A-9B38-0B5C4D1E2F30",
        "smb://ann@attic.local/TM",
        {now - 4 * day, now - 2 * day},
        {now - 4 * day - 600, now - 2 * day - 600, now - 1.5 * day, now - day, now - 0.5 * day}};
}

// Leaves traces of two other backup tools in the simulated home folder. One is a SuperDuper! log
// whose file name carries a time 12 hours before the clock. The other is a ChronoSync document
// archive holding one task that last ran three days ago and whose summary reports 2 errors.
void writeOtherTools(const TempMac& m) {
    const std::string package = "/Users/ann/Library/Application Support/SuperDuper!/Saved Settings/"
                                "Nightly.sdsp";
    // Each log line ends in a literal backslash before its newline, which is what the C++ escape
    // "\\\n" produces.
    m.write(
        package + "/Logs/2026-12-09 23:00:00 +0100.sdlog",
        "| 23:00:01 | Info | ...ACTION: Copying files\\\n| 23:20:00 | Info | Copy complete.\\\n");
    ArchiveBuilder archive;
    // SDAT takes seconds in the archive's date base, so the Unix time is shifted by
    // referenceDateOffset, as in dates().
    auto task =
        archive.object("DocumentRef", {{"NAME", archive.string("Photos to Archive")},
                                       {"SDAT", archive.date(now - 3 * day - referenceDateOffset)},
                                       {"SUMY", archive.string("Synced 120 files. Errors: 2")},
                                       {"RNAM", archive.string("\"Photos\" on \"Archive\"")}});
    m.write("/Users/ann/Library/Application Support/ChronoSync/Documents.data",
            archive.bytes(archive.array({task})));
    // This folder matches the "Photos" on "Archive" named in the task's RNAM; the expected texts
    // show the task as "Photos to Archive (Photos)".
    m.mkdir("/Volumes/Archive/Photos");
}

// The printout's text rebuilt from the JSON document: the same texts, in the same order.
std::string textOf(const nlohmann::json& json) {
    // Keeps only string values, so a part that is missing or null, read through value() with a
    // null default, adds no line. Each issue becomes "[level] title", with " — detail" added only
    // when a detail exists. Every kept text ends in a newline, so the result matches the text
    // printout line for line.
    std::string text;
    const auto line = [&](const nlohmann::json& value) {
        if (value.is_string())
            text += value.get<std::string>() + "\n";
    };
    line(json["recovery"]["headline"]);
    line(json["recovery"].value("otherCopies", nlohmann::json()));
    line(json["recovery"].value("notIncluded", nlohmann::json()));
    line(json["status"]["title"]);
    line(json["status"].value("detail", nlohmann::json()));
    for (const auto& destination : json["destinations"])
        line(destination["line"]);
    for (const auto& issue : json["issues"]) {
        std::string entry =
            "[" + issue["level"].get<std::string>() + "] " + issue["title"].get<std::string>();
        if (issue.contains("detail"))
            entry += " \u2014 " + issue["detail"].get<std::string>();
        line(entry);
    }
    return text;
}

// The first line and exit status of the monitoring plugin's answer.
using Answer = std::pair<std::string, int>;
// Runs the program in monitoring-plugin form against the simulated Mac at the set clock. Any
// output on standard error fails the test, and the exit status is passed back only when a pointer
// is given.
std::string monitoringOutput(const TempMac& m, int* status = nullptr) {
    auto result = printStatus(m.mac().root, {"--print-status", "--monitoring-plugin"}, {clock});
    EXPECT_EQ(result.err, "");
    if (status)
        *status = result.status;
    return result.out;
}
Answer monitoring(const TempMac& m) {
    int status = -1;
    const std::string out = monitoringOutput(m, &status);
    // find returns npos when the output has no newline, and substr then keeps the whole output.
    return {out.substr(0, out.find('\n')), status};
}

// The text printout, checked against its JSON twin on the way.
std::string printout(const TempMac& m) {
    // Runs the plain printout, then the JSON form, and requires the JSON's texts to rebuild the
    // printout exactly. Each call of printout therefore starts the program three times, the third
    // time in monitoring form.
    auto result = printStatus(m.mac().root, {"--print-status"}, {clock});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");

    auto twin = printStatus(m.mac().root, {"--print-status", "--json"}, {clock});
    EXPECT_EQ(twin.status, 0);
    EXPECT_EQ(twin.err, "");
    // Parses without exceptions: a malformed document gives a discarded value, which is reported
    // together with the raw output instead of ending the test.
    const auto json = nlohmann::json::parse(twin.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << twin.out;
    if (!json.is_discarded()) {
        EXPECT_EQ(json["schema"], 1);
        // checkedAt is the set clock written in UTC, so it stays the same in whatever zone the
        // test machine runs.
        EXPECT_EQ(json["checkedAt"], "2026-12-10T10:00:00Z");
        EXPECT_EQ(textOf(json), result.out);
        // The JSON's level is the monitoring plugin's verdict, whatever the issues say.
        const char* levels[] = {"green", "amber", "red", "unknown"};
        // Exit statuses 0 to 3 index levels: 0 green, 1 amber, 2 red and 3 unknown.
        const int state = monitoring(m).second;
        EXPECT_TRUE(state >= 0 && state <= 3) << state;
        // The bounds check keeps the array index valid when the status falls outside 0..3.
        if (state >= 0 && state <= 3) {
            EXPECT_EQ(json["level"], levels[state]) << json.dump();
        }
    }
    return result.out;
}

} // namespace

// A Mac with no settings file and one whose settings file isn't a property list get different
// status lines, but both get the no-backup headline.
TEST(PrintoutScenario, NotSetUpAndUnreadable) {
    TempMac empty;
    EXPECT_EQ(printout(empty),
              "If this Mac stopped working now, there's no completed backup to get "
              "your files back from.\n"
              "Time Machine isn't set up on this Mac\n");
    TempMac garbage;
    garbage.write("/Library/Preferences/com.apple.TimeMachine.plist", "not a property list");
    EXPECT_EQ(printout(garbage), "If this Mac stopped working now, there's no completed backup to "
                                 "get your files back from.\n"
                                 "Couldn't read Time Machine's settings.\n"
                                 "Nothing was changed. Quorvane Ombrel will try again.\n");
}

// One local disk with 48 hourly completions, the last an hour ago, gives a headline, a status
// line, a latest-backup line and one destination line, and no issue lines.
TEST(PrintoutScenario, HealthyMac) {
    TempMac m;
    writeSettings(m, {officeDisk()});
    EXPECT_EQ(printout(m),
              "If this Mac stopped working now, you could get your files back as they were on "
              "Dec 10, 10:00 (1 hour ago), from Office Disk.\n"
              "Last completed backup: today\n"
              "Dec 10, 10:00 to Office Disk\n"
              "Office Disk: Last completed today.\n");
}

// The share's last completion was 2 days ago and three attempts have come since, so the one
// destination yields both a red "failing" issue and an amber "late" issue, with the red one listed
// first.
TEST(PrintoutScenario, FailingNetworkShare) {
    TempMac m;
    writeSettings(m, {atticShare()});
    writeTmutil(m);
    EXPECT_EQ(printout(m),
              "If this Mac stopped working now, you could get your files back as they were on "
              "Dec 8, 11:00 (2 days ago), from attic.local.\n"
              "Last completed backup: 2 days ago\n"
              "Dec 8, 11:00 to attic.local (network)\n"
              "attic.local (network): Last completed 2 days ago. 3 attempts since then "
              "didn't finish.\n"
              "[red] Backups to attic.local (network) are failing \u2014 3 attempts since "
              "Dec 8, 11:00 didn't finish.\n"
              "[amber] Backups to attic.local (network) are late \u2014 Last completed 2 "
              "days ago.\n");
}

// With no Time Machine settings, the headline falls back to the newest other copy, the SuperDuper!
// run 12 hours ago, and ChronoSync goes under "Also on". The status line still says Time Machine
// isn't set up.
TEST(PrintoutScenario, OnlyOtherTools) {
    TempMac m;
    writeOtherTools(m);
    EXPECT_EQ(printout(m),
              "If this Mac stopped working now, you could get your files back as they were on "
              "Dec 9, 23:00 (12 hours ago), from SuperDuper!: Nightly.\n"
              "Also on: ChronoSync: Photos to Archive (Photos) (Dec 7).\n"
              "Time Machine isn't set up on this Mac\n"
              "[amber] ChronoSync: Photos to Archive: the last sync finished with 2 "
              "errors. Open ChronoSync and click Log for the details.\n");
}

// The newest copy, Office Disk at 1 hour ago, heads the printout, and the other copies follow
// newest first: SuperDuper! at 12 hours, attic.local at 2 days, ChronoSync at 3 days. The absolute
// Documents path and the "~"-prefixed Photos library path both appear as excluded.
TEST(PrintoutScenario, EverythingAtOnce) {
    TempMac m;
    writeSettings(m, {officeDisk(), atticShare()},
                  {"/Users/ann/Documents", "~/Pictures/Photos Library.photoslibrary"});
    writeTmutil(m);
    writeOtherTools(m);
    EXPECT_EQ(printout(m),
              "If this Mac stopped working now, you could get your files back as they were on "
              "Dec 10, 10:00 (1 hour ago), from Office Disk.\n"
              "Also on: SuperDuper!: Nightly (Dec 9), attic.local (Dec 8), ChronoSync: "
              "Photos to Archive (Photos) (Dec 7).\n"
              "Not in Time Machine's backup: your Documents folder; your Photos library.\n"
              "Last completed backup: today\n"
              "Dec 10, 10:00 to Office Disk\n"
              "Office Disk: Last completed today.\n"
              "attic.local (network): Last completed 2 days ago. 3 attempts since then "
              "didn't finish.\n"
              "[red] Backups to attic.local (network) are failing \u2014 3 attempts since "
              "Dec 8, 11:00 didn't finish.\n"
              "[amber] Backups to attic.local (network) are late \u2014 Last completed 2 "
              "days ago.\n"
              "[amber] ChronoSync: Photos to Archive: the last sync finished with 2 "
              "errors. Open ChronoSync and click Log for the details.\n");
}

// Five Macs cover the four exit statuses, 0 OK, 1 WARNING, 2 CRITICAL and 3 UNKNOWN, and each
// first line puts "BACKUPS <word> - " before the headline.
TEST(MonitoringPlugin, OneLineAndAnExitStatusPerLevel) {
    TempMac healthy, tools, failing, unreadable, nothing;
    writeSettings(healthy, {officeDisk()});
    writeOtherTools(tools);
    writeSettings(failing, {atticShare()});
    writeTmutil(failing);
    unreadable.write("/Library/Preferences/com.apple.TimeMachine.plist", "not a property list");
    // The performance data after " | " is the newest copy's age in seconds with a minimum of 0:
    // one hour gives 3600s.
    EXPECT_EQ(monitoring(healthy),
              Answer("BACKUPS OK - If this Mac stopped working now, you could get your files back "
                     "as they were on Dec 10, 10:00 (1 hour ago), from Office Disk. | "
                     "last_backup_age=3600s;;;0",
                     0));
    // Other tools only, with an amber issue, gives WARNING; an age of 12 hours is 12 × 3600 =
    // 43200s.
    EXPECT_EQ(monitoring(tools),
              Answer("BACKUPS WARNING - If this Mac stopped working now, you could get your files "
                     "back as they were on Dec 9, 23:00 (12 hours ago), from SuperDuper!: Nightly. "
                     "| last_backup_age=43200s;;;0",
                     1));
    // Each monitoring call starts the program again. The age of 172800s is 2 × 86400, the time
    // since the share's last completion.
    EXPECT_EQ(monitoring(failing).second, 2);
    EXPECT_TRUE(monitoring(failing).first.starts_with("BACKUPS CRITICAL - "));
    EXPECT_TRUE(monitoring(failing).first.ends_with(" | last_backup_age=172800s;;;0"));
    // Settings that can't be read: nobody knows. No copy anywhere: never OK, and no age.
    EXPECT_EQ(monitoring(unreadable),
              Answer("BACKUPS UNKNOWN - If this Mac stopped working now, there's no completed "
                     "backup to get your files back from.",
                     3));
    EXPECT_EQ(monitoring(nothing),
              Answer("BACKUPS CRITICAL - If this Mac stopped working now, there's no completed "
                     "backup to get your files back from.",
                     2));
    // The issue lines follow the first.
    EXPECT_NE(
        monitoringOutput(failing).find("\n[red] Backups to attic.local (network) are failing"),
        std::string::npos);
}
