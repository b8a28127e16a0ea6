#include "Modes.h"
#include "SingleInstance.h"
#include "printout/PrintStatus.h"

#include "base/Machine.h"
#include "model/AppModel.h"
#include "model/Background.h"
#include "platform/QuitOnSignal.h"
#include "ui/MenuBarApp.h"
#include "ui/SmokeTest.h"
#include "ui/StatusPanel.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool hasEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Qt would abort without a display; say what to do instead.
bool haveDisplay() {
    if (hasEnvironment("QT_QPA_PLATFORM") || hasEnvironment("DISPLAY") ||
        hasEnvironment("WAYLAND_DISPLAY"))
        return true;
    std::fputs("quorvane-ombrel: no display to show the application on; use --print-status "
               "to print the backup status instead.\n",
               stderr);
    return false;
}

void nameApplication() {
    QApplication::setOrganizationName("Quorvane");
    QApplication::setApplicationName("Quorvane Ombrel");
    QApplication::setApplicationVersion(quorvane::AppModel::appVersion());
    // The menu-bar item keeps the application alive with no window open.
    QApplication::setQuitOnLastWindowClosed(false);
}

// Runs `body` with the application object, the names and the signal handling in place.
int withApplication(int argc, char** argv, const std::function<int()>& body) {
    if (!haveDisplay())
        return 1;
    QApplication app(argc, argv);
    nameApplication();
    quorvane::QuitOnSignal quitOnSignal;
    return body();
}

// How long a second launch waits for the running application to take its request.
constexpr int handOverDeadlineMs = 1500;

// The normal application: the model, its checks and the menu-bar item, until the user quits
// or SIGTERM or SIGINT arrives. A launch while it runs on the same state folder shows the
// running one's status panel instead, and ends.
int runApplication(int argc, char** argv) {
    using namespace quorvane;
    return withApplication(argc, argv, [] {
        AppModel::Setup setup = AppModel::Setup::fromEnvironment();
        SingleInstance instance(setup.stateFolder);
        if (!instance.isPrimary()) {
            instance.handOver(handOverDeadlineMs, [] { QCoreApplication::exit(0); });
            return QApplication::exec();
        }
        AppModel model(std::move(setup));
        MenuBarApp ui(model, currentDate, QSystemTrayIcon::isSystemTrayAvailable());
        QObject::connect(&instance, &SingleInstance::activationRequested, &ui,
                         [&ui] { ui.panel().showPanel(); });
        // A check still reading is dropped, not waited for.
        return leaveRunningWork(QApplication::exec());
    });
}

// The smoke test: the menu-bar item alone, ending by itself after a minute.
int runSmokeTest(int argc, char** argv) {
    using namespace quorvane;
    return withApplication(argc, argv, [] {
        SmokeTest smoke(QSystemTrayIcon::isSystemTrayAvailable());
        QTimer::singleShot(60'000, qApp, [] { QCoreApplication::exit(0); });
        return QApplication::exec();
    });
}

} // namespace

int main(int argc, char** argv) {
    using namespace quorvane;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const Invocation invocation = chooseMode(arguments);
    switch (invocation.mode) {
    case Mode::printStatus:
        return runPrintStatus(Machine::fromEnvironment(), invocation.outputPath, std::cout,
                              std::cerr, printFormat(invocation));
    case Mode::smokeTest:
        return runSmokeTest(argc, argv);
    case Mode::application:
        return runApplication(argc, argv);
    }
    return 0;
}
