// Deja Dup's GSettings keyfile and the GVariant text gsettings prints.
#include "FuzzSupport.h"

#include "othertools/DejaDup.h"
#include "othertools/ToolText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const auto text = fuzz::bytesOf(data, size);
    // The whole input is read as a keyfile, and a status is built from it for a machine named
    // "host".
    const DejaDupSettings settings = parseDejaDupKeyfile(text);
    const ToolStatus status = dejaDupStatus(settings, "host", fuzz::fuzzNow);
    if (status.name)
        fuzz::check(isValidUTF8(*status.name), "a job name that is not UTF-8");
    // The same bytes are read again as gvariant text. Any string that comes out must be UTF-8,
    // while the boolean and integer readers only have to return.
    if (const auto value = gvariantString(text))
        fuzz::check(isValidUTF8(*value), "a string that is not UTF-8");
    (void)gvariantBoolean(text);
    (void)gvariantInteger(text);
    return 0;
}
