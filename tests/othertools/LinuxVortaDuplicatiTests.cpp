/*
 * Checks how vortaDatabase, vortaLog and duplicatiDatabase choose their paths on a Linux machine
 * from the files that exist, that a machine of the default kind keeps fixed Library paths whatever
 * else it holds, and that readVorta and readDuplicati read the Linux locations just as they read a
 * Mac's. Each test builds a TempMac rooted at a home folder, writes placeholder files at chosen
 * machine paths, and passes it through linuxMachine, so the path functions see only those files.
 * The readers are then given whatever paths the path functions chose, so a wrong choice shows up
 * as a wrong or missing result.
 */
#include "othertools/Duplicati.h"
#include "othertools/Vorta.h"

#include "othertools/RunSQL.h"
#include "support/TempMac.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::TempMac;

// The fixed reference time passed to every reader, so results don't depend on the clock.
const Date now = dateFromUnix(1741132800); // 2025-03-05 00:00:00 UTC

// Candidate locations: the native and Flatpak settings databases, three possible log files, and
// two database spellings that differ only in the case of their first letter.
const std::string vortaNative = "/home/ann/.local/share/Vorta/settings.db";
const std::string vortaFlatpak = "/home/ann/.var/app/com.borgbase.Vorta/data/Vorta/settings.db";
const std::string cacheLog = "/home/ann/.cache/Vorta/log/vorta.log";
const std::string stateLog = "/home/ann/.local/state/Vorta/log/vorta.log";
const std::string flatpakCacheLog =
    "/home/ann/.var/app/com.borgbase.Vorta/cache/Vorta/log/vorta.log";
const std::string duplicatiUpper = "/home/ann/.config/Duplicati/Duplicati-server.sqlite";
const std::string duplicatiLower = "/home/ann/.config/Duplicati/duplicati-server.sqlite";

// Copies the TempMac's Machine and changes only its kind; the root and home folder stay those of
// the TempMac.
Machine linuxMachine(const TempMac& mac) {
    Machine machine = mac.mac();
    machine.kind = Machine::Kind::linuxComputer;
    return machine;
}

// present lists the files that exist; the expected paths show that with nothing present the native
// database, the cache log and the upper-case spelling are the defaults, and that the log falls
// back to the cache path when no log file exists.
TEST(LinuxToolPaths, FollowWhereEachInstallationKeepsItsFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> present;
        std::string database, log, duplicati;
    };
    const std::vector<Case> cases = {
        {"nothing installed: the native places", {}, vortaNative, cacheLog, duplicatiUpper},
        {"native Vorta writing under the cache (appdirs)",
         {vortaNative, cacheLog},
         vortaNative,
         cacheLog,
         duplicatiUpper},
        {"native Vorta writing under the state folder (platformdirs)",
         {vortaNative, stateLog},
         vortaNative,
         stateLog,
         duplicatiUpper},
        {"only the Flatpak",
         {vortaFlatpak, flatpakCacheLog},
         vortaFlatpak,
         flatpakCacheLog,
         duplicatiUpper},
        {"both: the native one wins",
         {vortaFlatpak, vortaNative},
         vortaNative,
         cacheLog,
         duplicatiUpper},
        {"Duplicati's lower-case spelling",
         {duplicatiLower},
         vortaNative,
         cacheLog,
         duplicatiLower},
        {"both spellings", {duplicatiLower, duplicatiUpper}, vortaNative, cacheLog, duplicatiUpper},
    };
    // Each case gets a fresh TempMac, so files written by earlier cases can't sway later ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMac mac("/home/ann");
        for (const std::string& path : c.present)
            mac.write(path, "x");
        const Machine linux = linuxMachine(mac);
        EXPECT_EQ(vortaDatabase(linux), c.database);
        EXPECT_EQ(vortaLog(linux), c.log);
        EXPECT_EQ(duplicatiDatabase(linux), c.duplicati);
    }
}

// Files at the Linux locations are ignored because the machine keeps its default kind.
TEST(LinuxToolPaths, AMacKeepsItsOwnPathsWhateverItHolds) {
    TempMac mac("/Users/ann");
    mac.write("/Users/ann/.local/share/Vorta/settings.db", "x");
    mac.write("/Users/ann/.config/Duplicati/duplicati-server.sqlite", "x");
    EXPECT_EQ(vortaDatabase(mac.mac()), "/Users/ann/Library/Application Support/Vorta/settings.db");
    EXPECT_EQ(vortaLog(mac.mac()), "/Users/ann/Library/Logs/Vorta/vorta.log");
    EXPECT_EQ(duplicatiDatabase(mac.mac()),
              "/Users/ann/Library/Application Support/Duplicati/Duplicati-server.sqlite");
}

// A link where the database belongs is refused by the reader, not passed over for the Flatpak's.
TEST(LinuxToolPaths, ALinkedDatabaseIsNotPassedOver) {
    TempMac mac("/home/ann");
    mac.write(vortaFlatpak, "x");
    // The relative link, seen from the native database's folder, points to the Flatpak database,
    // and the native path is still the one chosen.
    mac.link("../../../.var/app/com.borgbase.Vorta/data/Vorta/settings.db", vortaNative);
    EXPECT_EQ(vortaDatabase(linuxMachine(mac)), vortaNative);
}

// The Mac fixture is read once as the reference; each Linux layout must then give a result equal
// to it.
TEST(LinuxToolPaths, VortaOnLinuxReadsAsOnAMac) {
    const Machine fixture{QUORVANE_FIXTURES "/vorta/mac", "/Users/ann"};
    const auto onMac = readVorta(fixture, vortaDatabase(fixture), vortaLog(fixture), now);
    ASSERT_TRUE(onMac);

    // The same database and log at the Flatpak's places of a Linux computer, with the same
    // repository folders; the failed run's message still comes from the log.
    for (const bool flatpak : {false, true}) {
        SCOPED_TRACE(flatpak ? "Flatpak" : "native");
        TempMac mac("/home/ann");
        // The Volumes folder is copied so that the repository folders the database refers to exist
        // at the same machine paths as in the fixture.
        std::filesystem::copy(QUORVANE_FIXTURES "/vorta/mac/Volumes", mac.host("/Volumes"),
                              std::filesystem::copy_options::recursive);
        const std::string base = flatpak ? "/home/ann/.var/app/com.borgbase.Vorta" : "/home/ann";
        const std::string database =
            base + (flatpak ? "/data/Vorta/settings.db" : "/.local/share/Vorta/settings.db");
        // copy_file creates no directories, so both parent folders are made first.
        mac.mkdir(base + (flatpak ? "/cache/Vorta/log" : "/.cache/Vorta/log"));
        mac.mkdir(database.substr(0, database.rfind('/')));
        std::filesystem::copy_file(
            fixture.hostPath("/Users/ann/Library/Application Support/Vorta/settings.db"),
            mac.host(database));
        std::filesystem::copy_file(
            fixture.hostPath("/Users/ann/Library/Logs/Vorta/vorta.log"),
            mac.host(base + (flatpak ? "/cache" : "/.cache") + "/Vorta/log/vorta.log"));
        const Machine linux = linuxMachine(mac);
        EXPECT_EQ(readVorta(linux, vortaDatabase(linux), vortaLog(linux), now), onMac);
    }
}

TEST(LinuxToolPaths, DuplicatiOnLinuxReadsEitherSpelling) {
    TempMac mac("/home/ann");
    const Machine linux = linuxMachine(mac);
    // With no database file present the reader reports the tool as absent rather than as an empty
    // list.
    EXPECT_EQ(readDuplicati(linux, duplicatiDatabase(linux), now), std::nullopt);
    testing::runSQL(mac.host(duplicatiLower),
                    "CREATE TABLE Backup (ID INTEGER PRIMARY KEY, Name TEXT, TargetURL TEXT);"
                    "CREATE TABLE Metadata (BackupID INTEGER, Name TEXT, Value TEXT);"
                    "INSERT INTO Backup VALUES (1, 'Home', 'file:///media/ann/Backups');"
                    "INSERT INTO Metadata VALUES (1, 'LastBackupFinished', '20250304T200000Z');");
    const auto statuses = readDuplicati(linux, duplicatiDatabase(linux), now);
    ASSERT_TRUE(statuses);
    ASSERT_EQ(statuses->size(), 1u);
    EXPECT_EQ(statuses->front().name, "Home");
    // The stored finish time is four hours before now: 1741132800 − 14400 = 1741118400; the file
    // URL target makes the destination local.
    EXPECT_EQ(statuses->front().lastSuccess, dateFromUnix(1741118400));
    EXPECT_EQ(statuses->front().destinationKind, "local");
}

} // namespace
} // namespace quorvane
