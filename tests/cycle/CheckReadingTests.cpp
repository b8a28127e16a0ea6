/*
 * Tests readCheck, which gathers one check's inputs from a temporary Mac root: Time Machine
 * settings, the log reading, tools, the OS version, cloud storage entry names and the set of
 * network hosts that did not answer. A fixed `now` and an injected reachability probe keep every
 * result exact, and the probe lambdas also count or forbid calls. Also covers how logWindowStart
 * clamps the log read window and how folderEntryNames treats a linked folder.
 */
#include "cycle/CheckReading.h"
#include "support/TempMac.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Fixed instant, so window starts and readAt compare exactly.
const Date now = dateFromUnix(1'796'904'000);

// Default preferences that differ only in the network check switch, which decides whether
// readCheck calls the probe at all.
WatchPreferences nasCheck(bool on) {
    WatchPreferences prefs;
    prefs.nasCheckOn = on;
    return prefs;
}

TEST(CheckReading, LogWindowGoesBackAtMostThirtySixHours) {
    // 129600 seconds is 36 × 3600. A missing mark and a mark four days old both clamp to it, while
    // a mark one hour back is used as is.
    const Date limit = addSeconds(now, -129600);
    EXPECT_EQ(logWindowStart(std::nullopt, now), limit);
    EXPECT_EQ(logWindowStart(addSeconds(now, -4 * 86400), now), limit);
    EXPECT_EQ(logWindowStart(addSeconds(now, -3600), now), addSeconds(now, -3600));
    // A mark left ahead by a clock that was set back reads from now, not from the future.
    EXPECT_EQ(logWindowStart(addSeconds(now, 86400), now), now);
}

// Text is spliced in unescaped, so IDs and URLs given here must hold no XML markup.
std::string destinationXML(const std::string& id, const std::string& url) {
    return "<dict><key>DestinationID</key><string>" + id +
           "</string><key>NetworkURL</key><string>" + url + "</string></dict>";
}

// Time Machine set up with three network destinations, two of them on the same host.
void writeSettings(const testing::TempMac& mac) {
    // A and B share the host nas.local with different shares, and B's URL carries a user name. C
    // is an afp URL on a second host.
    mac.write("/Library/Preferences/com.apple.TimeMachine.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>AutoBackup</key><true/><key>Destinations</key><array>" +
                  destinationXML("A", "smb://nas.local/One") +
                  destinationXML("B", "smb://ann@nas.local/Two") +
                  destinationXML("C", "afp://old.local/Three") + "</array></dict></plist>");
}

TEST(CheckReading, ProbesEachNetworkHostOnceAndOnlyWhenAsked) {
    testing::TempMac mac;
    writeSettings(mac);
    std::map<std::string, int> probed;
    // Port 445 is expected for every host, the afp one included. Only nas.local answers, so
    // old.local is the single unreachable host.
    const ReachabilityProbe probe = [&](const std::string& host, std::uint16_t port, double) {
        EXPECT_EQ(port, 445);
        ++probed[host];
        return host == "nas.local";
    };

    // With the network check off, settings still read all three destinations, but the probe is
    // never called and nothing is unreachable.
    const CheckReading off =
        readCheck(mac.mac(), addSeconds(now, -3600), nasCheck(false), now, probe);
    ASSERT_TRUE(off.reading.isRead());
    EXPECT_EQ(off.reading.settings->destinations.size(), 3u);
    EXPECT_TRUE(probed.empty());
    EXPECT_TRUE(off.unreachable.empty());

    const CheckReading on =
        readCheck(mac.mac(), addSeconds(now, -3600), nasCheck(true), now, probe);
    // nas.local is asked once although two destinations name it, so probing goes by host, not by
    // destination.
    EXPECT_EQ(probed, (std::map<std::string, int>{{"nas.local", 1}, {"old.local", 1}}));
    EXPECT_EQ(on.unreachable, (std::set<std::string>{"old.local"}));
}

// A Mac without Time Machine's tools still gives a whole reading: the failures are cases.
TEST(CheckReading, MissingToolsAreReadAsFailures) {
    testing::TempMac mac;
    const CheckReading reading = readCheck(mac.mac(), addSeconds(now, -3600), nasCheck(true), now,
                                           [](const std::string&, std::uint16_t, double) {
                                               ADD_FAILURE() << "nothing to probe";
                                               return false;
                                           });
    EXPECT_EQ(reading.reading, SettingsReading::notSetUp());
    EXPECT_FALSE(reading.run);
    ASSERT_TRUE(reading.log);
    EXPECT_EQ(reading.log->which, LogReading::Case::failed);
    EXPECT_TRUE(reading.tools.empty());
    ASSERT_TRUE(reading.os); // with no version file the running system stands in for macOS
    EXPECT_FALSE(reading.os->version.empty());
    EXPECT_TRUE(reading.cloudStorageNames.empty());
    EXPECT_EQ(reading.readAt, now);
}

TEST(CheckReading, CloudStorageNamesComeFromARealFolderOnly) {
    testing::TempMac mac;
    mac.mkdir("/Users/ann/Library/CloudStorage/OneDrive-Personal");
    mac.mkdir("/Users/ann/Library/CloudStorage/Dropbox");
    mac.write("/Users/ann/Library/CloudStorage/.DS_Store", "x");
    // Entries come back sorted by name and include plain files such as the hidden one, not only
    // folders; the dot sorts before capital letters.
    EXPECT_EQ(readCheck(mac.mac(), now, nasCheck(false), now).cloudStorageNames,
              (std::vector<std::string>{".DS_Store", "Dropbox", "OneDrive-Personal"}));

    testing::TempMac linked;
    linked.mkdir("/Elsewhere/Dropbox");
    // CloudStorage is a link to a folder that does hold an entry, yet no names come back, so a
    // linked folder is not followed.
    linked.link(linked.host("/Elsewhere").string(), "/Users/ann/Library/CloudStorage");
    EXPECT_TRUE(folderEntryNames(linked.mac(), "/Users/ann/Library/CloudStorage").empty());
}

} // namespace
} // namespace quorvane
