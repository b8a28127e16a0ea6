// The status panel on the sample Mac's model: from the click (showPanel) to the first paint,
// with the panel made afresh each time as at launch and reused as on later clicks; the
// settings window from construction to its first paint; and, with 2,000 events, the history
// window's opening and what one change of the model costs it, open and closed. Runs offscreen
// unless a platform is set.
#include "history/JSONFileStore.h"
#include "model/AppModel.h"
#include "platform/UserDefaults.h"
#include "ui/HistoryView.h"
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

// A history of `count` completed backups, one an hour up to now.
HistoryRecord hourlyHistory(int count) {
    HistoryRecord history;
    const Date now = currentDate();
    for (int i = count; i > 0; --i) {
        HistoryEvent event;
        event.date = now - Seconds(i * 3600.0);
        event.kind = HistoryEvent::Kind::completed;
        event.source = "Time Machine";
        event.destinationID = "sample";
        event.destinationName = "Backup Disk";
        event.text = "Backup completed";
        history.events.push_back(std::move(event));
    }
    return history;
}

// The sample Mac and a model that has folded in its first check; with `historyEvents`, a
// history of that many events before it.
struct Sample {
    QTemporaryDir dir;
    std::unique_ptr<AppModel> model;
    explicit Sample(int historyEvents = 0) {
        if (historyEvents > 0)
            JSONFileStore<HistoryRecord>(std::string(historyFileName),
                                         dir.filePath("state").toStdString())
                .save(hourlyHistory(historyEvents));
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

Sample& longHistory() {
    static Sample made(2000);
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

// One change of the model (a check folded in, a preference saved) with the history window
// open or closed; the history itself is the same.
void historyChange(benchmark::State& state, bool shown) {
    Sample& history = longHistory();
    HistoryView view(history.context());
    if (shown) {
        view.show();
        showAndPaint(view);
    }
    for (auto _ : state) {
        emit history.model->changed();
        QCoreApplication::processEvents();
    }
}

void BM_HistoryChangeShown(benchmark::State& state) {
    historyChange(state, true);
}
BENCHMARK(BM_HistoryChangeShown)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryChangeHidden(benchmark::State& state) {
    historyChange(state, false);
}
BENCHMARK(BM_HistoryChangeHidden)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening the history window on 2,000 events: the list built, shown and painted.
void BM_HistoryOpen(benchmark::State& state) {
    Sample& history = longHistory();
    for (auto _ : state) {
        HistoryView view(history.context());
        view.show();
        showAndPaint(view);
    }
}
BENCHMARK(BM_HistoryOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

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
