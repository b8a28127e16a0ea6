// The application on a real X desktop of its own: Xvfb with the openbox window manager, the
// tint2 panel's tray and the dunst notification daemon, on a private session bus; driven with
// xdotool and looked at with xwininfo, xprop and dunstctl. Skips, naming the package, when a
// program is missing. Every wait has a deadline.

#include "PrivateEnvironment.h"
#include "model/TestBus.h"
#include "support/SampleMacCopy.h"

#include "health/Preferences.h"
#include "history/JSONFileStore.h"
#include "model/AppModel.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

namespace quorvane::testing {
namespace {

// The programs the desktop needs, and the Debian package of each.
struct Program {
    const char* name;
    const char* package;
};
constexpr Program desktopPrograms[] = {
    {"Xvfb", "xvfb"},          {"openbox", "openbox"}, {"tint2", "tint2"},
    {"dunst", "dunst"},        {"dunstctl", "dunst"},  {"xdotool", "xdotool"},
    {"xwininfo", "x11-utils"}, {"xprop", "x11-utils"}, {"dbus-daemon", "dbus-daemon"},
};

std::optional<Program> missingProgram() {
    for (const Program& program : desktopPrograms)
        if (QStandardPaths::findExecutable(program.name).isEmpty())
            return program;
    return std::nullopt;
}

// Waits for `condition` until `ms` have passed; no wait is ever longer.
template <typename Condition> bool within(int ms, Condition condition) {
    return QTest::qWaitFor(condition, ms);
}

struct Ran {
    int status = -1;
    QString out;
};

// The desktop's processes, ended (in the reverse order) when it goes. What each prints goes to
// a file of its own in `logs`, so no pipe fills up while nobody reads it.
class Desktop {
public:
    QProcessEnvironment env;
    QString logs;

    ~Desktop() {
        for (auto process = processes_.rbegin(); process != processes_.rend(); ++process)
            stop(**process);
    }

    QProcess& start(const QString& program, const QStringList& arguments) {
        auto& process = *processes_.emplace_back(std::make_unique<QProcess>());
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        const QString log = QStringLiteral("%1/%2-%3")
                                .arg(logs)
                                .arg(processes_.size())
                                .arg(QFileInfo(program).fileName());
        process.setStandardOutputFile(log + ".out");
        process.setStandardErrorFile(log + ".err");
        process.setObjectName(log);
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted(5000)) << program.toStdString();
        return process;
    }
    // What `process` has printed so far, on standard output or on both channels.
    static QString printed(const QProcess& process, bool withErrors = true) {
        QString text;
        for (const char* channel : {".out", ".err"}) {
            if (!withErrors && QLatin1String(channel) == QLatin1String(".err"))
                continue;
            QFile file(process.objectName() + channel);
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }
    // Starts a program and waits until `ready`; one that gives up or hangs on the way (a
    // display not yet taking clients) is started again, three times at most. What it said,
    // when it never got ready.
    template <typename Ready>
    std::optional<QString> startReady(const QString& program, Ready ready) {
        QString said;
        for (int attempt = 0; attempt < 3; ++attempt) {
            QProcess& process = start(program, {});
            if (within(5000,
                       [&] {
                           return ready(printed(process)) ||
                                  process.state() == QProcess::NotRunning;
                       }) &&
                process.state() == QProcess::Running)
                return std::nullopt;
            stop(process);
            said += printed(process);
        }
        return said;
    }
    // Runs a tool to its end, at most `timeoutMs`.
    Ran run(const QString& program, const QStringList& arguments, int timeoutMs = 5000) const {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(1000);
            return {};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput())};
    }

private:
    static void stop(QProcess& process) {
        if (process.state() == QProcess::NotRunning)
            return;
        // Asked first, so the X server removes its lock and socket.
        process.terminate();
        if (!process.waitForFinished(2000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

    std::vector<std::unique_ptr<QProcess>> processes_;
};

const QString appClass = QStringLiteral("(\"quorvane-ombrel\" \"Quorvane Ombrel\")");

struct Window {
    QString id;
    QSize size;
};

// The application's top-level and embedded windows, as `xwininfo -root -tree` lists them, with
// whether each sits inside tint2's panel window.
struct AppWindows {
    std::optional<Window> trayIcon; // an embedded window of the tray
    std::vector<Window> others;
};

AppWindows appWindows(const Desktop& desktop) {
    static const QRegularExpression line(
        QStringLiteral(R"(^(\s*)(0x[0-9a-f]+) .*?(\d+)x(\d+)[+-]\d+[+-]\d+\s+[+-]\d+[+-]\d+$)"));
    AppWindows found;
    int tint2Indent = -1;
    for (const QString& row : desktop.run("xwininfo", {"-root", "-tree"}).out.split('\n')) {
        const auto match = line.match(row);
        if (!match.hasMatch())
            continue;
        const int indent = static_cast<int>(match.capturedLength(1));
        if (tint2Indent >= 0 && indent <= tint2Indent)
            tint2Indent = -1;
        if (row.contains(QStringLiteral("(\"tint2\" \"Tint2\")")))
            tint2Indent = indent;
        if (!row.contains(appClass))
            continue;
        const Window window{match.captured(2),
                            QSize(match.captured(3).toInt(), match.captured(4).toInt())};
        if (tint2Indent >= 0)
            found.trayIcon = window;
        else
            found.others.push_back(window);
    }
    return found;
}

bool viewable(const Desktop& desktop, const Window& window) {
    return desktop.run("xwininfo", {"-id", window.id}).out.contains("IsViewable");
}

// The status panel: the application's window as wide as the status menu, when it is shown.
bool panelShown(const Desktop& desktop) {
    for (const Window& window : appWindows(desktop).others)
        if (window.size.width() >= 300 && viewable(desktop, window))
            return true;
    return false;
}

// The summaries of the notifications dunst has shown; the ones on screen are closed first, so
// they are in its history.
QStringList shownSummaries(const Desktop& desktop) {
    desktop.run("dunstctl", {"close-all"});
    const QJsonDocument history =
        QJsonDocument::fromJson(desktop.run("dunstctl", {"history"}).out.toUtf8());
    QStringList summaries;
    for (const QJsonValue entry : history["data"].toArray().at(0).toArray())
        summaries << entry["summary"]["data"].toString();
    return summaries;
}

TEST(Desktop, TrayNotificationsPanelSecondLaunchAndQuit) {
    if (const auto missing = missingProgram())
        GTEST_SKIP() << "the desktop test needs the Debian package " << missing->package << " ("
                     << missing->name << " is not on PATH)";
    QTemporaryDir dir;
    TestBus bus;
    ASSERT_FALSE(bus.address().isEmpty());

    Desktop desktop;
    desktop.logs = dir.filePath("logs");
    QDir().mkpath(desktop.logs);
    desktop.env = privateEnvironment(dir, bus.address());
    QProcessEnvironment& env = desktop.env;

    // The X server picks a free display and says which on its standard output.
    QProcess& x = desktop.start(
        "Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    ASSERT_TRUE(within(10000, [&] { return Desktop::printed(x, false).contains('\n'); }))
        << "Xvfb gave no display: " << Desktop::printed(x).toStdString();
    const QString display = Desktop::printed(x, false).trimmed();
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d+$")).match(display).hasMatch())
        << display.toStdString();
    env.insert("DISPLAY", ":" + display);

    const auto problem = [](const std::optional<QString>& said) {
        return said ? said->toStdString() : std::string();
    };
    auto trouble = desktop.startReady("openbox", [&](const QString&) {
        return desktop.run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"})
            .out.contains("window id");
    });
    ASSERT_FALSE(trouble) << "openbox did not start: " << problem(trouble);
    trouble = desktop.startReady(
        "tint2", [](const QString& said) { return said.contains("systray started"); });
    ASSERT_FALSE(trouble) << "tint2's tray did not start: " << problem(trouble);
    trouble = desktop.startReady("dunst", [&](const QString&) {
        return desktop.run("dunstctl", {"is-paused"}).status == 0;
    });
    ASSERT_FALSE(trouble) << "dunst did not start: " << problem(trouble);

    // A copy of the sample Mac, with the terms accepted and alerts on; no update check.
    const QString mac = dir.filePath("mac");
    ASSERT_TRUE(makeDatedSampleMac(mac));
    UserDefaults(dir.filePath("config/Quorvane/Quorvane Ombrel.conf"))
        .acceptTerms(termsVersion, currentDate(), AppModel::appVersion());
    WatchPreferences prefs;
    prefs.alertsOn = true;
    prefs.autoCheckUpdates = false;
    JSONFileStore<WatchPreferences>(preferencesFileName,
                                    dir.filePath("data/Quorvane Backup").toStdString())
        .save(prefs);
    env.insert("QUORVANE_ROOT", mac);
    env.insert("QUORVANE_HOME", "/Users/ann");

    QProcess& app = desktop.start(QUORVANE_EXECUTABLE, {});

    // The tray holds the icon: a window of the application embedded in tint2's panel.
    std::optional<Window> icon;
    ASSERT_TRUE(within(20000, [&] { return (icon = appWindows(desktop).trayIcon).has_value(); }))
        << "no icon of the application in the tray";
    EXPECT_TRUE(viewable(desktop, *icon));

    // The first check's notifications reached dunst.
    const QString failing = "Backups to Living-room NAS (network) are failing";
    QStringList summaries;
    EXPECT_TRUE(within(20000, [&] {
        return (summaries = shownSummaries(desktop)).contains(failing);
    })) << summaries.join(" | ").toStdString();
    EXPECT_TRUE(summaries.contains("Duplicati: Photos to NAS: the last backup failed"))
        << summaries.join(" | ").toStdString();

    // A click on the icon opens the panel; Escape closes it.
    desktop.run("xdotool", {"mousemove", "--window", icon->id, "11", "11", "click", "1"});
    EXPECT_TRUE(within(5000, [&] { return panelShown(desktop); })) << "the panel did not open";
    desktop.run("xdotool", {"key", "Escape"});
    EXPECT_TRUE(within(5000, [&] { return !panelShown(desktop); })) << "Escape left the panel";

    // A second launch hands over: it ends with status 0, the first runs on and shows its panel.
    QProcess& second = desktop.start(QUORVANE_EXECUTABLE, {});
    ASSERT_TRUE(second.waitForFinished(10000)) << "the second launch did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_TRUE(within(5000, [&] { return panelShown(desktop); }))
        << "the second launch did not bring up the panel";

    // Quit from the icon's menu ends the process with status 0.
    desktop.run("xdotool", {"mousemove", "--window", icon->id, "11", "11", "click", "3"});
    EXPECT_TRUE(within(5000, [&] {
        for (const Window& window : appWindows(desktop).others)
            if (window.size.width() < 300 && window.size.height() > 40 && viewable(desktop, window))
                return true;
        return false;
    })) << "the icon's menu did not open";
    desktop.run("xdotool", {"key", "Up", "Return"});
    ASSERT_TRUE(app.waitForFinished(15000))
        << "Quit did not end the application: " << Desktop::printed(app).toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << Desktop::printed(app).toStdString();
}

} // namespace
} // namespace quorvane::testing
