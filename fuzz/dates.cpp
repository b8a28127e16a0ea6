// The small date parsers: ISO 8601 (with the stored form read back), Time Machine's activity
// stamp, the log tool's timestamp, SuperDuper!'s log names, Vorta's and Duplicati's dates.
#include "FuzzSupport.h"

#include "base/IsoDate.h"
#include "othertools/Duplicati.h"
#include "othertools/SuperDuper.h"
#include "othertools/Vorta.h"
#include "timemachine/TimeMachineLog.h"
#include "timemachine/TimeMachineSettings.h"

#include <cmath>
#include <cstdlib>

namespace {

using namespace quorvane;

// The stored form covers the years 0001 to 9999 to the whole second.
constexpr double firstStorable = -62'135'596'800.0;
constexpr double lastStorable = 253'402'300'799.0;

void checkStoredForm(Date date) {
    const std::string text = isoDateText(date);
    const auto back = parseIsoDate(text);
    fuzz::check(back.has_value(), "the stored form does not read back");
    fuzz::check(isoDateText(*back) == text, "the stored form changes when written again");
    const double seconds = std::floor(date.time_since_epoch().count());
    if (seconds >= firstStorable && seconds <= lastStorable)
        fuzz::check(back->time_since_epoch().count() == seconds, "the stored form moves the date");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Local times need a zone with daylight saving; the same one on every machine.
    static const bool zone = ::setenv("TZ", "Europe/Berlin", 1) == 0;
    fuzz::check(zone, "cannot set the time zone");
    const auto text = fuzz::bytesOf(data, size);
    for (const auto& date : {parseIsoDate(text), parseActivityStamp(text), parseLogTimestamp(text),
                             superDuperLogStart(text), vortaDate(text), duplicatiDate(text)}) {
        if (date) {
            fuzz::check(std::isfinite(date->time_since_epoch().count()),
                        "a date that is not finite");
            checkStoredForm(*date);
        }
    }
    return 0;
}
