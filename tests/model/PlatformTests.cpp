/*
 * Checks three platform helpers against temporary files. The first is the settings store that
 * records accepted terms and the first launch date. The second is internal-battery detection from
 * a faked power-supply tree, and the third is the autostart desktop entry with its quoted Exec
 * argument. Each test makes its own QTemporaryDir or TempMac, so no real user configuration is
 * read or written. The settings tests reopen the file with a fresh UserDefaults or a raw QSettings
 * to show values reached disk. They byte-compare the file to show that reads which give up leave
 * it untouched.
 */
#include "platform/LoginItem.h"
#include "platform/PowerSource.h"
#include "platform/UserDefaults.h"

#include "base/IsoDate.h"
#include "support/TempMac.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane {
namespace {

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper only returns from this helper on failure; the calling test keeps
// running and fails later on the missing contents.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// One fixed instant for every stored date keeps the expected values exact and independent of the
// clock.
const Date launch = dateFromUnix(1'796'000'000);

// Only the suffix is checked because the leading folder depends on the platform's configuration
// location; the streamed path shows the real value on failure.
TEST(UserDefaults, DefaultFileIsTheOrganisationsIniFile) {
    EXPECT_TRUE(UserDefaults::defaultFile().endsWith("/Quorvane/Quorvane Ombrel.conf"))
        << UserDefaults::defaultFile().toStdString();
}

TEST(UserDefaults, AcceptingTheTermsWritesTheThreeKeys) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Quorvane Ombrel.conf");
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.termsAccepted("2026-11-30.3"));
    defaults.acceptTerms("2026-11-30.3", launch, "1.2.3");

    // A separate QSettings reading the same INI file proves the three keys were written to disk,
    // not only held in memory.
    QSettings stored(file, QSettings::IniFormat);
    EXPECT_EQ(stored.value("quorvane.backup.acceptedTermsVersion").toString(), "2026-11-30.3");
    EXPECT_EQ(stored.value("quorvane.backup.acceptedTermsDate").toString().toStdString(),
              isoDateText(launch));
    EXPECT_EQ(stored.value("quorvane.backup.acceptedAppVersion").toString(), "1.2.3");
    // A new UserDefaults on the same file shows that acceptance survives reopening.
    EXPECT_TRUE(UserDefaults(file).termsAccepted("2026-11-30.3"));
    // Terms of another version have to be accepted again.
    EXPECT_FALSE(UserDefaults(file).termsAccepted("2027-01-01.1"));
}

TEST(UserDefaults, FirstLaunchDateIsStoredOnceAndNeverRewritten) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Quorvane Ombrel.conf");
    // The first call stores the date it is given; the second passes a date 86400 seconds later and
    // must still get the stored one back.
    EXPECT_EQ(UserDefaults(file).firstLaunchDate(launch), launch);
    EXPECT_EQ(UserDefaults(file).firstLaunchDate(addSeconds(launch, 86400)), launch);
    EXPECT_EQ(QSettings(file, QSettings::IniFormat)
                  .value("quorvane.backup.firstLaunchDate")
                  .toString()
                  .toStdString(),
              isoDateText(launch));

    // A value that is not a date is still the user's: it is left alone.
    QSettings(file, QSettings::IniFormat).setValue("quorvane.backup.firstLaunchDate", "soon");
    // Captured so the byte comparison below shows that reading a value that is not a date fell
    // back to the given date without writing the file.
    const QByteArray before = readAll(file);
    EXPECT_EQ(UserDefaults(file).firstLaunchDate(addSeconds(launch, 7200)),
              addSeconds(launch, 7200));
    EXPECT_EQ(readAll(file), before);
}

TEST(UserDefaults, DamagedFileReadsAsTermsNotAcceptedAndIsNotRewritten) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Quorvane Ombrel.conf");
    // Accepted terms and a first launch, then the file is damaged.
    UserDefaults(file).acceptTerms("2026-11-30.3", launch, "1");
    UserDefaults(file).firstLaunchDate(launch);
    QByteArray damaged = readAll(file);
    // A group header with no closing bracket, followed by bytes that are not text, damages the
    // file while the earlier keys are still present further down.
    damaged.prepend("[General\n\xff\xfe garbage\n");
    writeAll(file, damaged);

    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.damaged());
    EXPECT_FALSE(defaults.termsAccepted("2026-11-30.3"));
    // As with a bad value, a damaged file yields the date passed in, and the byte comparison shows
    // nothing was stored.
    EXPECT_EQ(defaults.firstLaunchDate(addSeconds(launch, 60)), addSeconds(launch, 60));
    EXPECT_EQ(readAll(file), damaged);

    // Accepting again is the user's own choice and repairs the file.
    defaults.acceptTerms("2026-11-30.3", launch, "1");
    EXPECT_TRUE(UserDefaults(file).termsAccepted("2026-11-30.3"));
}

TEST(PowerSource, OnlyABatterySupplyCountsAsInternalBattery) {
    struct Row {
        const char* name;
        // folder, type and scope (none: no scope file)
        std::vector<std::tuple<const char*, const char*, const char*>> supplies;
        bool battery;
    };
    // The rows show the rules: a Battery type counts when it has no scope file or a System scope,
    // a Device scope does not count, and Mains or UPS types never count.
    const Row rows[] = {
        {"no supplies", {}, false},
        {"mains only", {{"AC", "Mains\n", nullptr}}, false},
        {"mains and battery", {{"AC", "Mains\n", nullptr}, {"BAT0", "Battery\n", nullptr}}, true},
        {"system scope", {{"BAT0", "Battery\n", "System\n"}}, true},
        {"a wireless mouse", {{"hidpp_battery_0", "Battery\n", "Device\n"}}, false},
        {"a mouse and a laptop battery",
         {{"hidpp_battery_0", "Battery\n", "Device\n"}, {"BAT1", "Battery\n", nullptr}},
         true},
        {"a UPS is not internal", {{"ups", "UPS\n", nullptr}}, false},
    };
    for (const Row& row : rows) {
        // A fresh TempMac per row keeps one row's supply folders out of the next row.
        testing::TempMac mac;
        for (const auto& [folder, type, scope] : row.supplies) {
            const std::string supply = std::string("/sys/class/power_supply/") + folder;
            mac.write(supply + "/type", type);
            if (scope)
                mac.write(supply + "/scope", scope);
        }
        EXPECT_EQ(hasInternalBattery(mac.mac()), row.battery) << row.name;
    }
}

TEST(LoginItem, ExecArgumentIsQuotedForDesktopEntries) {
    struct Row {
        std::string path, quoted;
    };
    // The path is wrapped in double quotes. A quote, backtick or dollar sign gets a backslash that
    // is itself doubled, one backslash becomes four, and a percent sign is doubled.
    const Row rows[] = {
        {"/usr/bin/quorvane-ombrel", R"("/usr/bin/quorvane-ombrel")"},
        {"/opt/My Apps/quorvane", R"("/opt/My Apps/quorvane")"},
        {R"(/a"b`c$d)", R"("/a\\"b\\`c\\$d")"},
        {R"(/back\slash)", R"("/back\\\\slash")"},
        {"/100%/q", R"("/100%%/q")"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(quotedExecArgument(row.path), row.quoted) << row.path;
}

TEST(LoginItem, EnablingWritesTheAutostartEntryAndDisablingRemovesIt) {
    QTemporaryDir dir;
    // The autostart folders do not exist yet, so enabling has to create the missing parents before
    // the entry can be read back.
    const QString file = dir.filePath("config/autostart/quorvane-ombrel.desktop");
    LoginItem item(file, "/opt/Quorvane Ombrel/quorvane-ombrel");
    EXPECT_FALSE(item.enabled());

    item.setEnabled(true);
    EXPECT_TRUE(item.enabled());
    const QByteArray entry = readAll(file);
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    // The Exec value uses the same quoting as quotedExecArgument, so a path with a space stays one
    // argument.
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/Quorvane Ombrel/quorvane-ombrel\"\n"));

    // Disabling deletes the entry file rather than marking it Hidden.
    item.setEnabled(false);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(item.enabled());
}

TEST(LoginItem, HiddenEntryIsNotEnabled) {
    QTemporaryDir dir;
    const QString file = dir.filePath("quorvane-ombrel.desktop");
    const LoginItem item(file, "/usr/bin/quorvane-ombrel");
    // The file is written after the item is built, so enabled() reads the file on each call;
    // spaces around the equals sign still make Hidden true.
    writeAll(file, "[Desktop Entry]\nType=Application\nExec=x\nHidden = true\n");
    EXPECT_FALSE(item.enabled());
    // Only the main group counts.
    writeAll(file, "[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n");
    // An existing entry counts as enabled even though its Exec is x and not the item's own path.
    EXPECT_TRUE(item.enabled());
}

} // namespace
} // namespace quorvane
