// The built executable in its normal mode, on the sample Mac and a private bus.

#include "TestBus.h"
#include "support/LoopbackHTTPServer.h"
#include "support/SampleMacCopy.h"

#include "health/Preferences.h"
#include "history/History.h"
#include "history/JSONCoding.h"
#include "history/JSONFileStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace quorvane {
namespace {

using testing::FakeNotificationService;
using testing::TestBus;
namespace fs = std::filesystem;

// The title the sample Mac's failing network disk gets; one test finds it among the posted
// notifications and in the saved alert titles.
const std::string nasTitle = "Backups to Living-room NAS (network) are failing";

// The record in `file`, strictly decoded; absent when there is no file. A file that is there
// but does not decode fails the test.
template <class T> std::optional<T> decodedFile(const fs::path& file) {
    std::string bytes;
    // Missing gives nullopt quietly; an unreadable file also gives nullopt but records a test
    // failure.
    switch (storefile::readFile(file, bytes)) {
    case storefile::ReadOutcome::missing:
        return std::nullopt;
    case storefile::ReadOutcome::unreadable:
        ADD_FAILURE() << file << " is unreadable";
        return std::nullopt;
    case storefile::ReadOutcome::read:
        break;
    }
    // An empty result means the bytes are not JSON; they are printed so the failure shows them.
    const auto parsed = storefile::parse(bytes);
    if (!parsed) {
        ADD_FAILURE() << file << " is not JSON: " << bytes;
        return std::nullopt;
    }
    // A field of the wrong type makes decodeValue throw; the error text is reported instead of
    // ending the test.
    try {
        T value{};
        jsoncoding::decodeValue(*parsed, value);
        return value;
    } catch (const std::exception& error) {
        ADD_FAILURE() << file << " does not decode: " << error.what();
        return std::nullopt;
    }
}

// A fresh copy of the sample Mac, with its own settings and state folders.
class ApplicationFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Every path the tests use, sample Mac included, lives under this one temporary folder and
    // goes away with it.
    QString mac = dir.filePath("mac");

    // The runtime folder is made owner-only (0700) before it is passed as XDG_RUNTIME_DIR.
    void SetUp() override {
        ASSERT_TRUE(testing::makeDatedSampleMac(mac));
        QDir().mkpath(dir.filePath("runtime"));
        QFile::setPermissions(dir.filePath("runtime"), QFileDevice::ReadOwner |
                                                           QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner);
    }

    // Derived from XDG_DATA_HOME as environment() sets it; the app creates the folder itself.
    fs::path stateFolder() const { return dir.filePath("data/Quorvane Backup").toStdString(); }
    fs::path historyFile() const { return stateFolder() / "history.json"; }
    fs::path prefsFile() const { return stateFolder() / "preferences.json"; }

    // Written to the app's INI file under XDG_CONFIG_HOME before the process starts, so the
    // process reads it at launch.
    void acceptTerms() {
        QSettings defaults(dir.filePath("config/Quorvane/Quorvane Ombrel.conf"),
                           QSettings::IniFormat);
        defaults.setValue("quorvane.backup.acceptedTermsVersion", "2026-11-30.3");
    }
    // Saved before launch; the file then makes later starts skip the first-run choice of profile.
    void turnOnAlerts() {
        WatchPreferences prefs;
        prefs.alertsOn = true;
        JSONFileStore<WatchPreferences>("preferences.json", stateFolder()).save(prefs);
    }

    // Starts from an empty environment, so nothing of the test runner's own session leaks into the
    // app except ASAN_OPTIONS when it is set.
    QProcessEnvironment environment(const TestBus* bus) const {
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("HOME", dir.filePath("home"));
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
        env.insert("QUORVANE_ROOT", mac);
        env.insert("QUORVANE_HOME", "/Users/ann");
        env.insert("TZ", "Europe/Berlin");
        env.insert("LANG", "en_US.UTF-8");
        env.insert("LC_ALL", "en_US.UTF-8");
        // Never the machine's own buses.
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.filePath("no-system-bus"));
        env.insert("DBUS_SESSION_BUS_ADDRESS",
                   bus ? bus->address() : "unix:path=" + dir.filePath("no-session-bus"));
        if (const QString asan = qEnvironmentVariable("ASAN_OPTIONS"); !asan.isEmpty())
            env.insert("ASAN_OPTIONS", asan);
        return env;
    }

    // Output and errors are appended, so one file collects every run a test makes.
    void start(QProcess& app, QProcessEnvironment env) {
        app.setProcessEnvironment(env);
        app.setStandardInputFile(QProcess::nullDevice());
        app.setStandardOutputFile(dir.filePath("app.out"), QIODevice::Append);
        app.setStandardErrorFile(dir.filePath("app.err"), QIODevice::Append);
        app.start(QUORVANE_EXECUTABLE, {});
        ASSERT_TRUE(app.waitForStarted(5000));
    }
    // Starts the application in its normal mode on the offscreen platform.
    void startOffscreen(QProcess& app, const TestBus* bus = nullptr) {
        // Without QT_QPA_PLATFORM the app is left with no display; only
        // WithoutADisplayItSaysSoAndEnds relies on that.
        QProcessEnvironment env = environment(bus);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        start(app, env);
    }
};

// With no platform set, the process ends normally with code 1 and a single error line that points
// to --print-status. It creates no state folder.
TEST_F(ApplicationFixture, WithoutADisplayItSaysSoAndEnds) {
    QProcess app;
    start(app, environment(nullptr));
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    QFile errors(dir.filePath("app.err"));
    ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
    const QString error = QString::fromUtf8(errors.readAll());
    EXPECT_EQ(error.count('\n'), 1) << error.toStdString();
    EXPECT_TRUE(error.contains("--print-status")) << error.toStdString();
    EXPECT_FALSE(fs::exists(stateFolder()));
}

// Alerts on and terms accepted. Each signal must end the process normally with code 0 after it has
// posted a notice; only the SIGTERM run inspects the notice, the decoded history and preferences,
// and the folder contents.
TEST_F(ApplicationFixture, FailingNetworkDiskIsAnnouncedAndTheProcessEndsCleanlyOnASignal) {
    acceptTerms();
    turnOnAlerts();
    for (const int signal : {SIGTERM, SIGINT}) {
        // Each run starts without a history, so it has something to announce.
        fs::remove(historyFile());
        TestBus bus;
        FakeNotificationService service(bus);
        QProcess app;
        startOffscreen(app, &bus);
        // Up to 30 s, as the real executable runs a whole check before posting.
        ASSERT_TRUE(service.waitForNotifications(1, 30000)) << signal;
        // Let the second save of the check land before the signal.
        QTest::qWait(500);
        ::kill(static_cast<pid_t>(app.processId()), signal);
        ASSERT_TRUE(app.waitForFinished(15000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(app.exitCode(), 0) << signal;

        if (signal == SIGTERM) {
            QStringList titles;
            for (const QJsonObject& posted : service.notifications())
                titles << posted["summary"].toString();
            EXPECT_TRUE(titles.contains(QString::fromStdString(nasTitle)))
                << titles.join(" | ").toStdString();
            const QJsonObject first = service.notifications()[0];
            EXPECT_EQ(first["app_name"], "Quorvane Ombrel");
            EXPECT_EQ(first["hints"].toObject()["desktop-entry"], "quorvane-ombrel");

            const auto history = decodedFile<HistoryRecord>(historyFile());
            ASSERT_TRUE(history);
            bool alerted = false;
            for (const auto& [id, title] : history->alertedTitles)
                alerted = alerted || (id.starts_with("failing:") && title == nasTitle);
            EXPECT_TRUE(alerted);
            EXPECT_TRUE(history->logReadUpTo);
            EXPECT_FALSE(history->events.empty());
            const auto prefs = decodedFile<WatchPreferences>(prefsFile());
            ASSERT_TRUE(prefs);
            EXPECT_TRUE(prefs->alertsOn);
            // Nothing else goes into the state folder.
            std::vector<std::string> files;
            for (const auto& entry : fs::directory_iterator(stateFolder()))
                files.push_back(entry.path().filename().string());
            std::sort(files.begin(), files.end());
            EXPECT_EQ(files, (std::vector<std::string>{"history.json", "preferences.json"}));
        }
    }
}

// A check whose log reading hangs does not hold up the end of the process: it is dropped, and
// nothing of it lands in the state folder.
TEST_F(ApplicationFixture, SignalDuringACheckEndsTheProcessWithoutWaitingForIt) {
    // The sample Mac's log tool is replaced by a script that creates a marker file and then sleeps
    // 25 s. The signal comes once the marker exists, so a check is surely under way.
    acceptTerms();
    const QString started = dir.filePath("log-started");
    const fs::path log = fs::path(mac.toStdString()) / "usr/bin/log";
    {
        std::ofstream script(log, std::ios::trunc);
        script << "#!/bin/sh\n: > '" << started.toStdString() << "'\nexec sleep 25\n";
    }
    fs::permissions(log, fs::perms(0755));
    for (const int signal : {SIGTERM, SIGINT}) {
        QFile::remove(started);
        QProcess app;
        startOffscreen(app);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(started); }, 30000)) << signal;
        ::kill(static_cast<pid_t>(app.processId()), signal);
        // Well before the log tool would have ended.
        ASSERT_TRUE(app.waitForFinished(10000)) << signal;
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(app.exitCode(), 0) << signal;
        // The first-run preferences were saved before the check began, but the dropped check left
        // no history.
        EXPECT_TRUE(decodedFile<WatchPreferences>(prefsFile())) << signal;
        EXPECT_FALSE(fs::exists(historyFile())) << signal;
    }
}

// The first start picks the usage profile from the Mac's own battery; a wireless mouse's battery
// does not make a desktop a laptop.
TEST_F(ApplicationFixture, FirstStartPicksTheProfileFromTheInternalBatteryOnly) {
    // A supply with a "Device" scope file is a peripheral's battery and gives the desktop profile;
    // a BAT0 without one gives the laptop profile.
    struct Row {
        const char* name;
        const char* supply;
        const char* scope; // none: no scope file
        UsageProfile profile;
        int overdueDays;
    };
    const Row rows[] = {
        {"wireless mouse", "hidpp_battery_0", "Device\n", UsageProfile::desktop, 2},
        {"laptop battery", "BAT0", nullptr, UsageProfile::laptop, 7},
    };
    for (const Row& row : rows) {
        // Removing the sys tree and the preferences makes every row a first start on a clean
        // machine.
        fs::remove_all(fs::path(mac.toStdString()) / "sys");
        fs::remove(prefsFile());
        const fs::path supply = fs::path(mac.toStdString()) / "sys/class/power_supply" / row.supply;
        fs::create_directories(supply);
        std::ofstream(supply / "type") << "Battery\n";
        if (row.scope)
            std::ofstream(supply / "scope") << row.scope;
        QProcess app;
        startOffscreen(app);
        // The preferences file appears during the first start, and the process is then stopped
        // with SIGTERM.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(prefsFile()); }, 30000)) << row.name;
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        ASSERT_TRUE(app.waitForFinished(10000)) << row.name;
        const auto prefs = decodedFile<WatchPreferences>(prefsFile());
        ASSERT_TRUE(prefs) << row.name;
        EXPECT_EQ(prefs->profile, row.profile) << row.name;
        EXPECT_EQ(prefs->overdueDays, row.overdueDays) << row.name;
    }
}

// The alert goes to the ntfy server the user chose and nowhere else: a redirect to an address
// that server rule refuses is not followed, and the note says what the server answered.
TEST_F(ApplicationFixture, AnAlertIsNotRedirectedToAnAddressTheServerRuleRefuses) {
    // Every request except /stolen is answered with a 307 to /stolen, written as the IPv4-mapped
    // IPv6 form of 127.0.0.1.
    acceptTerms();
    testing::LoopbackHTTPServer ntfy;
    ASSERT_TRUE(ntfy.listening());
    const std::string stolen =
        "http://[::ffff:127.0.0.1]:" + std::to_string(ntfy.port()) + "/stolen";
    ntfy.answer([stolen](const testing::RecordedRequest& request) {
        if (request.target.starts_with("/stolen"))
            return testing::CannedResponse{};
        return testing::CannedResponse{.status = 307, .headers = {{"Location", stolen}}};
    });
    WatchPreferences prefs;
    prefs.alertsOn = true;
    // The preferences carry an empty topic; the real topic sits only in an owner-only
    // secrets.json.
    prefs.ntfy = NtfyChannel{ntfy.url(), "", true};
    JSONFileStore<WatchPreferences>("preferences.json", stateFolder()).save(prefs);
    {
        std::ofstream secrets(stateFolder() / "secrets.json");
        secrets << R"({"ntfy-topic": "quorvane-mac-0123456789abcdef"})";
    }
    fs::permissions(stateFolder() / "secrets.json", fs::perms::owner_read | fs::perms::owner_write);
    TestBus bus;
    FakeNotificationService service(bus);
    QProcess app;
    startOffscreen(app, &bus);
    std::optional<HistoryRecord> history;
    // Polled for up to 30 s until the history decodes and carries the off-Mac note.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::string bytes;
            if (storefile::readFile(historyFile(), bytes) != storefile::ReadOutcome::read)
                return false;
            history = decodedFile<HistoryRecord>(historyFile());
            return history && history->offMacNote.has_value();
        },
        30000));
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(10000));
    // At least one request reached the server, the first went to the topic's path, and none
    // followed the redirect.
    ASSERT_FALSE(ntfy.requests().empty());
    for (const testing::RecordedRequest& request : ntfy.requests())
        EXPECT_FALSE(request.target.starts_with("/stolen")) << request.target;
    EXPECT_EQ(ntfy.requests()[0].target, "/quorvane-mac-0123456789abcdef");
    EXPECT_NE(history->offMacNote->find("127.0.0.1: The server answered 307"), std::string::npos)
        << *history->offMacNote;
}

// Killed at any moment, the state files are each the previous or the next version, whole.
TEST_F(ApplicationFixture, KillingTheProcessNeverLeavesAStateFileBroken) {
    // 24 rounds, each killed (SIGKILL) after a random 0–900 ms; the fixed seed repeats the same
    // delays on every run.
    acceptTerms();
    TestBus bus;
    FakeNotificationService service(bus);
    QProcessEnvironment env = environment(&bus);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    std::mt19937 random(20261210);
    std::uniform_int_distribution<int> delayMs(0, 900);
    std::size_t events = 0;
    bool hadHistory = false;
    for (int round = 0; round < 24; ++round) {
        // Every other round is a first run again, which writes the preferences.
        if (round % 2 == 0)
            fs::remove(prefsFile());
        else if (round == 1)
            turnOnAlerts();
        QProcess app;
        start(app, env);
        QTest::qWait(delayMs(random));
        app.kill();
        ASSERT_TRUE(app.waitForFinished(10000));

        // A file that is present must decode, and after a first start it must carry a profile.
        const auto prefs = decodedFile<WatchPreferences>(prefsFile());
        if (prefs && round % 2 == 0) {
            EXPECT_TRUE(prefs->profile.has_value()) << "round " << round;
        }
        const auto history = decodedFile<HistoryRecord>(historyFile());
        // Once a history exists it must stay, and its event count may only grow.
        if (hadHistory) {
            ASSERT_TRUE(history) << "round " << round;
        }
        if (history) {
            hadHistory = true;
            EXPECT_GE(history->events.size(), events) << "round " << round;
            events = history->events.size();
        }
        // No store file may end up set aside as ".unreadable".
        for (const auto& entry : fs::directory_iterator(stateFolder()))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".unreadable"));
    }
    // At least one round must have run long enough to save a history.
    EXPECT_TRUE(hadHistory);
}

} // namespace
} // namespace quorvane
