/*
 * Checks how the GNOME backup tool's settings become one ToolStatus. gvariantString,
 * gvariantBoolean and gvariantInteger parse values in the text form gsettings prints.
 * parseDejaDupKeyfile reads the same keys from the keyfile a Flatpak install keeps. dejaDupStatus
 * maps a DejaDupSettings to a status. readDejaDup detects the packaged install by its schema file
 * and asks a fake gsettings under a time-out. It detects the Flatpak by its keyfile or app folder,
 * and when both exist it reports the one with the newer last backup.
 */
#include "othertools/DejaDup.h"

#include "process/FakeTools.h"
#include "support/TempMac.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace quorvane {
namespace {

using testing::installTool;
using testing::TempMac;

// Fixed clock passed to every status call.
const Date now = dateFromUnix(1717243200);               // 2024-06-01T12:00:00Z
// The parsed form of the last-backup text used throughout, with its microseconds kept.
const Date lastBackup = dateFromUnix(1717143302.123456); // 2024-05-31T08:15:02.123456Z

// text is what gsettings printed. value is nullopt when the text is not one complete string value.
struct StringCase {
    const char* name;
    std::string text;
    std::optional<std::string> value;
};

class GVariantStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(GVariantStrings, ReadsWhatGSettingsPrints) {
    EXPECT_EQ(gvariantString(GetParam().text), GetParam().value);
}

// The texts are what the real gsettings printed for values set through it.
INSTANTIATE_TEST_SUITE_P(
    Values, GVariantStrings,
    ::testing::Values(
        StringCase{"date", "'2024-05-31T08:15:02.123456Z'\n", "2024-05-31T08:15:02.123456Z"},
        StringCase{"empty", "''", ""},
        StringCase{"doubleQuotedWithQuotes", R"("/media/ann/Backup Disk/ann's \"deja\" dup")",
                   "/media/ann/Backup Disk/ann's \"deja\" dup"},
        StringCase{"escapes", R"('Tab\there\u0001 bell\a nl\n é 😀 \u0085 \\ \'')",
                   "Tab\there\x01 bell\a nl\n é 😀 \u0085 \\ '"},
        StringCase{"longEscape", R"('\U0001F600')", "😀"},
        StringCase{"surrogateEscapeRepaired", R"('\ud800')", "\uFFFD"},
        StringCase{"invalidUTF8Repaired", "'\xff'", "\uFFFD"},
        StringCase{"annotated", "@s 'x'", "x"}, StringCase{"unterminated", "'abc", std::nullopt},
        StringCase{"textAfterValue", "'a' 'b'", std::nullopt},
        StringCase{"shortEscape", R"('\u12')", std::nullopt},
        StringCase{"escapeAtEnd", "'\\", std::nullopt},
        StringCase{"unquoted", "local", std::nullopt}, StringCase{"nothing", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A boolean must be a bare true or false. An integer may carry an int32 annotation and must fit in
// 32 bits, so 2147483648 (2^31) fails. Trailing words also fail.
TEST(GVariantScalars, BooleansAndInt32) {
    EXPECT_EQ(gvariantBoolean("true\n"), true);
    EXPECT_EQ(gvariantBoolean("false"), false);
    EXPECT_EQ(gvariantBoolean("'true'"), std::nullopt);
    EXPECT_EQ(gvariantInteger("7\n"), 7);
    EXPECT_EQ(gvariantInteger("int32 -3"), -3);
    EXPECT_EQ(gvariantInteger("2147483648"), std::nullopt);
    EXPECT_EQ(gvariantInteger("7 days"), std::nullopt);
}

// Written by the real gsettings with GSETTINGS_BACKEND=keyfile over Deja Dup's schema, the form the
// Flatpak keeps.
constexpr std::string_view keyfile = R"([org/gnome/deja-dup]
last-backup='2024-05-31T08:15:02.123456Z'
last-run='2024-05-31T08:15:02.123456Z'
periodic=true
periodic-period=7
backend='local'

[org/gnome/deja-dup/local]
folder="/media/ann/Backup Disk/ann's \"deja\" dup"

[org/gnome/deja-dup/remote]
uri='sftp://ann@nas.local:2222/backups'

[org/gnome/deja-dup/drive]
name='Tab\there\u0001 bell\a nl\n é'
)";

// Each key is read only from the deja-dup group it belongs to, and string values are unescaped as
// gsettings does.
TEST(DejaDupKeyfile, ReadsTheKeysOfEachGroup) {
    const DejaDupSettings settings = parseDejaDupKeyfile(keyfile);
    EXPECT_EQ(settings.lastBackup, "2024-05-31T08:15:02.123456Z");
    EXPECT_EQ(settings.periodic, true);
    EXPECT_EQ(settings.periodicPeriod, 7);
    EXPECT_EQ(settings.backend, "local");
    EXPECT_EQ(settings.localFolder, "/media/ann/Backup Disk/ann's \"deja\" dup");
    EXPECT_EQ(settings.remoteURI, "sftp://ann@nas.local:2222/backups");
    EXPECT_EQ(settings.driveName, "Tab\there\x01 bell\a nl\n é");

    // A key of another group, or with a value of the wrong type, is not taken.
    const DejaDupSettings odd = parseDejaDupKeyfile("[org/gnome/other]\nbackend='remote'\n"
                                                    "[org/gnome/deja-dup]\nperiodic='yes'\n"
                                                    "no equals sign\n[broken\nbackend='drive'\n");
    // The backend under another group is not taken, and periodic='yes' has the wrong type. A line
    // with no equals sign is skipped. After the broken header "[broken", backend='drive' is not
    // taken either, so every field stays at its default.
    EXPECT_EQ(odd, DejaDupSettings{});
}

// jobName and kind are the expected name and destinationKind. nullopt means the status must leave
// that field empty.
struct BackendCase {
    const char* name;
    DejaDupSettings settings;
    std::optional<std::string> jobName;
    std::optional<std::string> kind;
};

// A weekly scheduled setup with lastBackup set to the same text as `lastBackup` above. Only the
// backend changes from case to case.
DejaDupSettings with(std::string backend) {
    DejaDupSettings settings;
    settings.lastBackup = "2024-05-31T08:15:02.123456Z";
    settings.periodic = true;
    settings.periodicPeriod = 7;
    settings.backend = std::move(backend);
    return settings;
}

// Sets one optional string field through a pointer to member. One helper can then fill the remote
// URI, local folder or drive name.
DejaDupSettings withField(std::string backend, std::optional<std::string> DejaDupSettings::*field,
                          std::string value) {
    DejaDupSettings settings = with(std::move(backend));
    settings.*field = std::move(value);
    return settings;
}

// Parameterised over BackendCase. Each instance has one settings value.
class DejaDupBackends : public ::testing::TestWithParam<BackendCase> {};

// The destination always stays empty, and the job name carries it instead. A remote job is named
// by the URI's host alone, and a URI with no host gives no name. A local job is named by the
// folder's last part, or by the host name argument when no folder is set. A drive name loses its
// control text and reports the kind "local". An unknown backend is used as the kind only when it
// is plain text. A period of 7 gives 7 × 86400 = 604800 s.
TEST_P(DejaDupBackends, NameTheJobAndItsKind) {
    const ToolStatus status = dejaDupStatus(GetParam().settings, "ann-laptop", now);
    EXPECT_EQ(status.tool, ToolStatus::Tool::dejaDup);
    EXPECT_EQ(status.name, GetParam().jobName);
    EXPECT_EQ(status.destinationKind, GetParam().kind);
    EXPECT_EQ(status.destination, std::nullopt);
    EXPECT_EQ(status.lastSuccess, lastBackup);
    EXPECT_EQ(status.interval, 7 * 86400);
    EXPECT_FALSE(status.failed || status.warnings || status.unreadable);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, DejaDupBackends,
    ::testing::Values(
        BackendCase{"google", with("google"), "Google Drive", "google"},
        BackendCase{"microsoft", with("microsoft"), "OneDrive", "microsoft"},
        BackendCase{
            "remote",
            withField("remote", &DejaDupSettings::remoteURI, "sftp://ann@nas.local:2222/backups"),
            "nas.local", "remote"},
        BackendCase{"remoteWithoutHost", withField("remote", &DejaDupSettings::remoteURI, "nas"),
                    std::nullopt, "remote"},
        BackendCase{"local",
                    withField("local", &DejaDupSettings::localFolder, "/media/ann/Backups/"),
                    "Backups", "local"},
        BackendCase{"localDefaultFolderIsTheHostName", with("local"), "ann-laptop", "local"},
        BackendCase{"drive", withField("drive", &DejaDupSettings::driveName, "Ann's\ndisk\x1b[31m"),
                    "Ann's disk", "local"},
        BackendCase{"otherBackendNamesItsKind", with("s3"), std::nullopt, "s3"},
        BackendCase{"strangeBackendNoKind", with("Evil\n"), std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A status for each of three setups: not scheduled, never used, and scheduled but never completed.
TEST(DejaDupStatus, ScheduleAndSetUp) {
    // Not scheduled: a warning, no interval.
    DejaDupSettings manual = with("google");
    // Turning the schedule off both warns and removes the interval.
    manual.periodic = false;
    const ToolStatus manualStatus = dejaDupStatus(manual, std::nullopt, now);
    EXPECT_TRUE(manualStatus.warnings);
    EXPECT_EQ(manualStatus.reason, "set to back up only when you click Back Up Now.");
    EXPECT_EQ(manualStatus.interval, std::nullopt);

    // Never used: Deja Dup is installed with nothing set up.
    const ToolStatus fresh = dejaDupStatus(DejaDupSettings{}, std::nullopt, now);
    EXPECT_TRUE(fresh.noBackupsSetUp);

    // Scheduled but never completed: no date; a nonsense period is no interval.
    DejaDupSettings waiting = with("google");
    // An empty last-backup and a negative period leave the status counted as set up, but with no
    // date and no interval.
    waiting.lastBackup = "";
    waiting.periodicPeriod = -1;
    const ToolStatus waitingStatus = dejaDupStatus(waiting, std::nullopt, now);
    EXPECT_FALSE(waitingStatus.noBackupsSetUp);
    EXPECT_EQ(waitingStatus.lastSuccess, std::nullopt);
    EXPECT_EQ(waitingStatus.interval, std::nullopt);
}

// A Linux machine with Deja Dup's schema and a fake gsettings printing `values`.
void installPackaged(const TempMac& mac, std::string_view values) {
    // The schema file is what marks the packaged install as present.
    mac.write(dejaDupSchema, "<schemalist/>");
    installTool(mac, gsettingsPath, "gsettings");
    // The values file gives the text the fake gsettings prints back.
    mac.write("/usr/bin/gsettings.values", values);
}

// A daily remote setup in the form the fake gsettings prints: one line per schema, key and value.
constexpr std::string_view remoteValues =
    "org.gnome.DejaDup last-backup '2024-05-31T08:15:02.123456Z'\n"
    "org.gnome.DejaDup last-run '2024-05-31T08:15:02.123456Z'\n"
    "org.gnome.DejaDup periodic true\n"
    "org.gnome.DejaDup periodic-period 1\n"
    "org.gnome.DejaDup backend 'remote'\n"
    "org.gnome.DejaDup.Remote uri 'smb://nas.local/backups'\n";

// A period of 1 gives 86400 s, and the name is the host of the smb URI.
TEST(ReadDejaDup, ThroughGSettings) {
    TempMac mac("/home/ann");
    installPackaged(mac, remoteValues);
    const auto statuses = readDejaDup(mac.mac(), now);
    ASSERT_TRUE(statuses);
    ASSERT_EQ(statuses->size(), 1u);
    EXPECT_EQ((*statuses)[0].name, "nas.local");
    EXPECT_EQ((*statuses)[0].lastSuccess, lastBackup);
    EXPECT_EQ((*statuses)[0].interval, 86400);
    EXPECT_EQ((*statuses)[0].destinationKind, "remote");
}

// Four setups are checked: not installed, a failing key, a hung gsettings, and a keyfile that
// links outside the machine.
TEST(ReadDejaDup, AbsentOrUnreadable) {
    {
        // Not installed: gsettings is never asked.
        TempMac mac("/home/ann");
        // gsettings without the schema file does not count as an install, so the result is
        // nullopt.
        installTool(mac, gsettingsPath, "gsettings");
        EXPECT_EQ(readDejaDup(mac.mac(), now), std::nullopt);
    }
    {
        // gsettings fails for a key: one unreadable status with what to do.
        TempMac mac("/home/ann");
        // Only one key is given. A failure for any other key makes the whole result one unreadable
        // status with a note.
        installPackaged(mac, "org.gnome.DejaDup last-backup ''\n");
        const auto statuses = readDejaDup(mac.mac(), now);
        ASSERT_TRUE(statuses);
        ASSERT_EQ(statuses->size(), 1u);
        EXPECT_TRUE((*statuses)[0].unreadable);
        EXPECT_NE((*statuses)[0].note, std::nullopt);
    }
    {
        // A gsettings that never answers is given up on within the time-out.
        TempMac mac("/home/ann");
        mac.write(dejaDupSchema, "<schemalist/>");
        installTool(mac, gsettingsPath, "hang");
        const auto started = std::chrono::steady_clock::now();
        // The third argument is the time-out in seconds. The five-second bound leaves room on slow
        // machines while still showing that the hang was cut short.
        const auto statuses = readDejaDup(mac.mac(), now, 0.3);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        ASSERT_TRUE(statuses);
        EXPECT_TRUE((*statuses)[0].unreadable);
    }
    {
        // The Flatpak's keyfile as a link out of the machine is not followed.
        TempMac mac("/home/ann");
        TempMac outside;
        outside.write("/keyfile", keyfile);
        // The keyfile is a link to a file outside the machine root. It is not read, so the result
        // is unreadable rather than the keyfile's settings.
        mac.link(outside.host("/keyfile").string(), dejaDupFlatpakKeyfile(mac.mac()));
        const auto statuses = readDejaDup(mac.mac(), now);
        ASSERT_TRUE(statuses);
        ASSERT_EQ(statuses->size(), 1u);
        EXPECT_TRUE((*statuses)[0].unreadable);
    }
}

// Both installs exist, and the one with the newer last backup is reported.
TEST(ReadDejaDup, FlatpakAndPackagedTheNewerBackupCounts) {
    TempMac mac("/home/ann");
    mac.write("/etc/hostname", "ann-laptop\n");
    mac.write(dejaDupFlatpakKeyfile(mac.mac()), keyfile); // last backup 2024-05-31
    installPackaged(mac, remoteValues);
    {
        const auto statuses = readDejaDup(mac.mac(), now);
        ASSERT_TRUE(statuses);
        // With equal dates the packaged settings win, so the name is the remote host.
        EXPECT_EQ((*statuses)[0].name, "nas.local"); // the same date: the packaged one
    }
    // The packaged install now has no last backup, so the Flatpak keyfile wins.
    mac.write("/usr/bin/gsettings.values", "org.gnome.DejaDup last-backup ''\n"
                                           "org.gnome.DejaDup last-run ''\n"
                                           "org.gnome.DejaDup periodic false\n"
                                           "org.gnome.DejaDup periodic-period 7\n"
                                           "org.gnome.DejaDup backend 'auto'\n");
    const auto statuses = readDejaDup(mac.mac(), now);
    ASSERT_TRUE(statuses);
    // The name comes from the keyfile's local folder, not from /etc/hostname, because the folder
    // is set.
    EXPECT_EQ((*statuses)[0].name, "ann's \"deja\" dup");
    EXPECT_EQ((*statuses)[0].lastSuccess, lastBackup);

    // The Flatpak alone, installed but never started: nothing set up.
    TempMac fresh("/home/ann");
    // The Flatpak app folder alone counts as installed. With no keyfile, the status reads as
    // nothing set up.
    fresh.mkdir("/var/lib/flatpak/app/org.gnome.DejaDup");
    const auto freshStatuses = readDejaDup(fresh.mac(), now);
    ASSERT_TRUE(freshStatuses);
    EXPECT_TRUE((*freshStatuses)[0].noBackupsSetUp);
}

} // namespace
} // namespace quorvane
