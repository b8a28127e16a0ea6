#pragma once

#include "base/Date.h"
#include "base/Machine.h"
#include "othertools/ToolStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// Back In Time on a Linux computer: its profiles, their snapshots and the last run's stamps.
// Absent when Back In Time has no configuration.
std::optional<std::vector<ToolStatus>> readBackInTime(const Machine& mac, Date now);

} // namespace quorvane
