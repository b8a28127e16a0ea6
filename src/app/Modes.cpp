/*
 * Turns the program's arguments into an Invocation, a mode plus the print flags and an optional
 * output path, and then reduces those flags to one PrintFormat. chooseMode runs first and
 * printFormat reads only what it filled in. When "--print-status" is present it wins over every
 * other mode. Among the format flags the monitoring plugin comes first, then OpenMetrics, then
 * JSON, then plain text.
 */
#include "Modes.h"

#include <algorithm>

namespace quorvane {

Invocation chooseMode(const std::vector<std::string>& arguments) {
    // Arguments before "--print-status" are ignored, and only those after it are read as its
    // options.
    const auto printStatus = std::find(arguments.begin(), arguments.end(), "--print-status");
    if (printStatus != arguments.end()) {
        Invocation invocation{Mode::printStatus, std::nullopt};
        for (auto next = std::next(printStatus); next != arguments.end(); ++next) {
            // Any "--" argument is only tested against the three format flags, so unknown ones are
            // skipped, and the || keeps a flag set once it has been seen.
            if (next->starts_with("--")) {
                invocation.json = invocation.json || *next == "--json";
                invocation.monitoringPlugin =
                    invocation.monitoringPlugin || *next == "--monitoring-plugin";
                invocation.openMetrics = invocation.openMetrics || *next == "--openmetrics";
            } else if (!invocation.outputPath) {
                invocation.outputPath = *next;
            }
        }
        return invocation;
    }
    // A smoke test is chosen only when "--print-status" is absent anywhere in the arguments.
    if (std::find(arguments.begin(), arguments.end(), "--smoke-test") != arguments.end())
        return {Mode::smokeTest, std::nullopt};
    return {Mode::application, std::nullopt};
}

PrintFormat printFormat(const Invocation& invocation) {
    // With several flags the order of these tests decides: "--json --openmetrics
    // --monitoring-plugin" gives the monitoring plugin format.
    if (invocation.monitoringPlugin)
        return PrintFormat::monitoringPlugin;
    if (invocation.openMetrics)
        return PrintFormat::openMetrics;
    return invocation.json ? PrintFormat::json : PrintFormat::text;
}

} // namespace quorvane
