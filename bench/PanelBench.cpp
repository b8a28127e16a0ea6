// The status panel on the sample Mac's model: from the click (showPanel) to the first paint,
// with the panel made afresh each time as at launch and reused as on later clicks; and the
// settings window from construction to its first paint. Runs offscreen unless a platform is set.
#include "model/AppModel.h"
#include "platform/UserDefaults.h"
#include "ui/SettingsWindow.h"
#include "ui/StatusPanel.h"

#include "SampleMac.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

using namespace quorvane;

// The sample Mac and a model that has folded in its first check.
struct Sample {
    QTemporaryDir dir;
    std::unique_ptr<AppModel> model;
    Sample() {
        AppModel::Setup setup;
        setup.mac = quorvane::bench::makeSampleMac(dir.filePath("mac").toStdString());
        setup.stateFolder = dir.filePath("state").toStdString();
        setup.userDefaultsFile = dir.filePath("Quorvane Ombrel.conf");
        setup.loginItemFile = dir.filePath("autostart/quorvane-ombrel.desktop");
        setup.executable = "/usr/bin/quorvane-ombrel";
        UserDefaults(setup.userDefaultsFile).acceptTerms(termsVersion, currentDate(), "0");
        model = std::make_unique<AppModel>(std::move(setup));
        QEventLoop loop;
        QObject::connect(model.get(), &AppModel::checkFinished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    UiContext context() {
        return UiContext{*model, currentDate, [](const QString&) {}, [] {}};
    }
};

Sample& sample() {
    static Sample made;
    return made;
}

// Shows the widget and waits for the paint the window system asks for.
void showAndPaint(QWidget& widget) {
    widget.repaint();
    QCoreApplication::processEvents();
}

// A tray icon at the top right of the screen.
QRect trayIcon() {
    return QRect(1200, 0, 24, 24);
}

// Times the click's opening and first paint; the closing is left out.
void openAndPaint(StatusPanel& panel, benchmark::State& state) {
    panel.showPanel();
    showAndPaint(panel);
    state.PauseTiming();
    panel.closePanel();
    QCoreApplication::processEvents();
    state.ResumeTiming();
}

void BM_PanelFirstOpen(benchmark::State& state) {
    for (auto _ : state) {
        StatusPanel panel(sample().context(), true, trayIcon);
        openAndPaint(panel, state);
    }
}
BENCHMARK(BM_PanelFirstOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PanelReopen(benchmark::State& state) {
    StatusPanel panel(sample().context(), true, trayIcon);
    for (auto _ : state)
        openAndPaint(panel, state);
}
BENCHMARK(BM_PanelReopen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SettingsWindowOpen(benchmark::State& state) {
    for (auto _ : state) {
        SettingsWindow window(*sample().model, currentDate);
        window.show();
        showAndPaint(window);
    }
}
BENCHMARK(BM_SettingsWindowOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
