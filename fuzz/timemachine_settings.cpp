// Time Machine's settings file, decoded as the reader decodes it, with every derived value the
// health rules ask of it.
#include "FuzzSupport.h"

#include "base/PropertyList.h"
#include "timemachine/TimeMachineSettings.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    // The settings are decoded from the root whether or not the text parsed as a property list.
    const PropertyList root = parsePropertyList(fuzz::bytesOf(data, size));
    // Apart from the two checks below, the derived values are computed only to show that each one
    // returns without failing on any settings.
    const TimeMachineSettings settings = timeMachineSettings(root.get());
    (void)settings.expectedInterval();
    (void)settings.lastCompleted();
    for (const auto& destination : settings.destinations) {
        (void)destination.lastCompleted();
        (void)destination.lastAttempt();
        // However the stored attempts are counted, the count since the last completed backup may
        // never be negative.
        fuzz::check(destination.attemptsSinceLastCompleted() >= 0, "a negative attempt count");
        // A destination may have no fill fraction, but one that is given must be a number.
        if (auto full = destination.fractionFull())
            fuzz::check(!std::isnan(*full), "a fill fraction that is not a number");
        (void)destination.durations();
        (void)destination.retentionDays(fuzz::fuzzNow);
        (void)destination.scheme();
        (void)destination.host();
    }
    return 0;
}
