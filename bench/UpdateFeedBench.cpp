// The update feed's verdict on the largest feed accepted (65,536 bytes), signed with a key made
// for the run: signature decoding, Ed25519 verification over every byte, JSON decoding.
#include "assistance/UpdateFeed.h"

#include "support/SigningKey.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace quorvane;

void BM_UpdateOutcomeOnALargestFeed(benchmark::State& state) {
    const quorvane::testing::SigningKey key;
    std::string feed = R"({"version": "2.0", "download_url": "https://quorvane.example/d", )"
                       R"("notes": ")";
    feed += std::string(maxFeedBytes - feed.size() - 2, 'n') + "\"}";
    const std::string signature = key.signatureFile(feed);
    const std::string publicKey = key.publicKeyBase64();
    for (auto _ : state) {
        auto outcome = updateOutcome(feed, signature, "1.0", publicKey);
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["feed_bytes"] = static_cast<double>(feed.size());
}
BENCHMARK(BM_UpdateOutcomeOnALargestFeed)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
