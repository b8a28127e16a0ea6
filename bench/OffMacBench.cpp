// Phone alerts from the running model to a loopback server that answers at once: the time of
// one check's worth of forwarding (configureOffMac, then an alert to ntfy and to Pushover, until
// the note is recorded), next to building the two requests alone; and the model's resident
// memory over 1,000 such sends.
#include "alerting/OffMacRequest.h"
#include "model/AppModel.h"
#include "platform/SecretStore.h"

#include "PeakMemory.h"
#include "support/LoopbackHTTPServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <string>

namespace {

using namespace quorvane;

const std::string topic = "quorvane-mac-0123456789abcdef";

// A model with both channels set up against `server`; the terms are not accepted, so no check
// runs and every change of the history comes from the sends.
struct Rig {
    QTemporaryDir dir;
    quorvane::testing::LoopbackHTTPServer server;
    std::shared_ptr<Date> now = std::make_shared<Date>(currentDate());
    std::unique_ptr<AppModel> model;

    Rig() {
        server.keepRequests(false);
        const std::filesystem::path state = dir.filePath("state").toStdString();
        WatchPreferences prefs;
        prefs.profile = UsageProfile::desktop;
        prefs.ntfy = NtfyChannel{server.url(), "", true};
        prefs.pushoverOn = true;
        JSONFileStore<WatchPreferences>(preferencesFileName, state).save(prefs);
        SecretStore secrets(state);
        secrets.set(ntfyTopicSecret, topic);
        secrets.set(pushoverUserSecret, "user-key");
        secrets.set(pushoverTokenSecret, "app-token");

        AppModel::Setup setup;
        setup.mac = Machine{dir.filePath("mac").toStdString(), "/Users/ann"};
        setup.stateFolder = state;
        setup.userDefaultsFile = dir.filePath("Quorvane Ombrel.conf");
        setup.loginItemFile = dir.filePath("autostart/quorvane-ombrel.desktop");
        setup.executable = "/usr/bin/quorvane-ombrel";
        setup.clock = [now = now] { return *now; };
        setup.reader = [](const Machine&, Date, const WatchPreferences&, Date) {
            return CheckReading{};
        };
        setup.pushoverURL = server.url("/1/messages.json");
        model = std::make_unique<AppModel>(std::move(setup));
    }

    // One alert as a check forwards it, waited for until its note is in the history.
    void sendOne() {
        *now = addSeconds(*now, 1);
        model->configureOffMac();
        model->sendOffMac("No completed backup to Living-room NAS since 3 Dec",
                          "Last completed 3 Dec at 21:04. Is the NAS on?", true, false);
        QEventLoop loop;
        const auto connection = QObject::connect(model.get(), &AppModel::changed, &loop, [&] {
            if (model->history().offMacSentAt == *now)
                loop.quit();
        });
        QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(connection);
    }
};

void BM_BuildRequests(benchmark::State& state) {
    const NtfyChannel channel{"https://ntfy.sh", topic, true};
    for (auto _ : state) {
        auto ntfy = ntfyRequest(channel, "Backups have stopped",
                                "Open Quorvane Ombrel on your Mac for the details.", true);
        auto pushover = pushoverRequest("user-key", "app-token", "Backups have stopped",
                                        "Open Quorvane Ombrel on your Mac for the details.", true);
        benchmark::DoNotOptimize(ntfy);
        benchmark::DoNotOptimize(pushover);
    }
}
BENCHMARK(BM_BuildRequests)->Unit(benchmark::kMicrosecond);

void BM_ConfigureAndSend(benchmark::State& state) {
    Rig rig;
    rig.sendOne(); // the first connection's set-up is not what a check costs
    for (auto _ : state)
        rig.sendOne();
    state.counters["note_ok"] =
        rig.model->history().offMacNote == "127.0.0.1: Sent; 127.0.0.1: Sent" ? 1 : 0;
}
BENCHMARK(BM_ConfigureAndSend)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThousandSends(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig;
        for (int i = 0; i < 100; ++i)
            rig.sendOne();
        const double after100 = quorvane::bench::residentMB();
        for (int i = 100; i < 1000; ++i)
            rig.sendOne();
        const double after1000 = quorvane::bench::residentMB();
        state.counters["rss100_MB"] = after100;
        state.counters["rss1000_MB"] = after1000;
        state.counters["growth_MB"] = after1000 - after100;
        state.counters["requests"] = static_cast<double>(rig.server.served());
    }
}
BENCHMARK(BM_ThousandSends)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
