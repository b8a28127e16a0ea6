// Timeshift and Back In Time on a disk with 100,000 snapshot folders each: the readers list the
// folders keeping only the newest few names, so time grows with the listing alone and memory not
// at all. Reports the peak resident memory of one read beside the time:
//   linux_snapshots_bench --benchmark_filter=BM_Timeshift
#include "PeakMemory.h"
#include "othertools/BackInTime.h"
#include "othertools/Timeshift.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

const Date now = dateFromUnix(1'800'000'000);

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string name(long long seconds, const char* form) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    char text[40];
    std::strftime(text, sizeof text, form, std::gmtime(&t));
    return text;
}

// A Linux computer whose Timeshift disk and Back In Time profile each hold `count` snapshots, an
// hour apart, ending an hour before `now`. Made once per count and removed at exit.
const fs::path& machineWith(int count) {
    static std::map<int, fs::path> made;
    if (auto found = made.find(count); found != made.end())
        return found->second;
    const fs::path root =
        fs::temp_directory_path() /
        ("quorvane-snapshots-bench-" + std::to_string(count) + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    write(root / "etc/timeshift/timeshift.json",
          R"({"backup_device_uuid": "5f3c2b7a", "schedule_daily": "true"})");
    fs::create_directories(root / "dev/disk/by-uuid");
    fs::create_symlink("../../sdb1", root / "dev/disk/by-uuid/5f3c2b7a");
    write(root / "proc/self/mounts", "/dev/sdb1 /media/backup ext4 rw 0 0\n");
    write(root / "home/ann/.config/backintime/config",
          "profile1.snapshots.path=/media/backup\nprofile1.snapshots.path.host=host\n"
          "profile1.snapshots.path.user=ann\nprofile1.schedule.mode=10\n");
    const fs::path timeshift = root / "media/backup/timeshift/snapshots";
    const fs::path backInTime = root / "media/backup/backintime/host/ann/1";
    const long long last = static_cast<long long>(unixSeconds(now)) - 3600;
    for (int i = 0; i < count; ++i) {
        const long long created = last - i * 3600LL;
        const fs::path snapshot = timeshift / name(created, "%Y-%m-%d_%H-%M-%S");
        fs::create_directories(snapshot);
        // Only the newest few are ever opened; the rest need no record for the listing.
        if (i < 20)
            write(snapshot / "info.json", "{\"created\" : \"" + std::to_string(created) + "\"}");
        fs::create_directories(backInTime / (name(created, "%Y%m%d-%H%M%S") + "-123") / "backup");
    }
    std::atexit([] {
        for (const auto& [count, path] : made)
            fs::remove_all(path);
    });
    return made.emplace(count, root).first->second;
}

template <typename Read> void measure(benchmark::State& state, Read read) {
    const Machine mac{machineWith(static_cast<int>(state.range(0))).string(), "/home/ann",
                      Machine::Kind::linuxComputer};
    double peak = 0;
    for (auto _ : state) {
        bench::resetPeakResident();
        auto statuses = read(mac);
        if (!statuses || statuses->size() != 1 || !statuses->front().lastSuccess)
            state.SkipWithError("the newest snapshot was not found");
        benchmark::DoNotOptimize(statuses);
        peak = std::max(peak, bench::peakResidentMB());
    }
    state.counters["snapshots"] = static_cast<double>(state.range(0));
    state.counters["peakRSS_MB"] = peak;
}

void BM_Timeshift(benchmark::State& state) {
    measure(state, [](const Machine& mac) { return readTimeshift(mac, now); });
}
BENCHMARK(BM_Timeshift)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_BackInTime(benchmark::State& state) {
    measure(state, [](const Machine& mac) { return readBackInTime(mac, now); });
}
BENCHMARK(BM_BackInTime)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
