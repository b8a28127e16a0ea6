// Keyed archives through the generic decoder (every standard class and one custom class allowed)
// and through ChronoSync's documents reader with its own class list.
#include "FuzzSupport.h"

#include "othertools/ChronoSync.h"
#include "othertools/KeyedArchive.h"

namespace {

using namespace quorvane;

const ArchiveClassPolicy& everyClass() {
    static const ArchiveClassPolicy policy{{"NSArray", "NSMutableArray", "NSString",
                                            "NSMutableString", "NSDate", "NSData", "NSMutableData",
                                            "NSURL", "NSNumber"},
                                           {{"DocumentRef",
                                             {"DocumentRef",
                                              {{"NAME", {"NSString", "NSMutableString"}},
                                               {"SDAT", {"NSDate"}},
                                               {"LIST", {"NSArray", "NSMutableArray"}},
                                               {"LINK", {"DocumentRef", "NSURL"}}}}}}};
    return policy;
}

// Values produced, shared references counted each time, as the decoder's limit counts them.
std::size_t count(const ArchiveValue& value) {
    std::size_t n = 1;
    if (const auto* array = value.array())
        for (const auto& item : *array)
            n += count(item);
    if (const auto* object = value.object())
        for (const auto& [key, member] : object->members)
            n += count(member);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::bytesOf(data, size);
    const ArchiveLimits limits;
    if (const auto value = decodeKeyedArchive(bytes, everyClass(), limits)) {
        fuzz::check(count(*value) <= limits.maxDecodedValues + 1, "more values than the limit");
    }
    if (const auto tasks = parseChronoSyncDocuments(bytes))
        (void)chronoSyncStatuses(*tasks, fuzz::fuzzNow);
    return 0;
}
