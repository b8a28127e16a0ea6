// preferences.json: strict decoding, and a loaded record saves to text that loads the same.
#include "JSONRoundTrip.h"

#include "health/Preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvane::fuzz::checkRoundTrip<quorvane::WatchPreferences>(quorvane::fuzz::bytesOf(data, size));
    return 0;
}
