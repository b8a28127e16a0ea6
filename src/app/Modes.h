#pragma once

#include "printout/PrintStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// The three ways the program runs.
enum class Mode { printStatus, smokeTest, application };

struct Invocation {
    Mode mode = Mode::application;
    std::optional<std::string> outputPath; // for printStatus: the argument after "--print-status"
    bool json = false;                     // "--json" with "--print-status"
    bool monitoringPlugin = false;         // "--monitoring-plugin" with "--print-status"
    bool openMetrics = false;              // "--openmetrics" with "--print-status"

    bool operator==(const Invocation&) const = default;
};

// Chooses the mode from the arguments (without the program name), compared whole and
// case-sensitively; unknown arguments are ignored. "--print-status" wins over "--smoke-test".
// After the first "--print-status", arguments that begin with "--" are options ("--json",
// "--monitoring-plugin", "--openmetrics"); the first one that does not is the output path.
Invocation chooseMode(const std::vector<std::string>& arguments);

// The printout's form: the monitoring plugin, else the metrics, else JSON, else text.
PrintFormat printFormat(const Invocation& invocation);

} // namespace quorvane
