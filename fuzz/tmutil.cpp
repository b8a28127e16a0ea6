// `tmutil destinationinfo -X` and `tmutil status -X` output, and the display names the first
// lends to the settings.
#include "FuzzSupport.h"

#include "timemachine/DestinationInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const auto bytes = fuzz::bytesOf(data, size);
    const auto infos = parseDestinationInfo(bytes);
    TimeMachineSettings settings;
    for (const auto& info : infos) {
        BackupDestination destination;
        destination.id = info.id;
        settings.destinations.push_back(destination);
    }
    const auto named = withDisplayNames(settings, infos);
    fuzz::check(named.destinations.size() == settings.destinations.size(),
                "display names changed the destinations");
    if (const auto run = parseRunState(bytes))
        fuzz::check(!run->percent || *run->percent >= 0, "a negative percentage");
    return 0;
}
