#pragma once

#include "base/Date.h"
#include "base/Machine.h"
#include "othertools/ToolStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// Timeshift's system snapshots on a Linux computer: its settings file
// (/etc/timeshift/timeshift.json) and the snapshots' info.json files on the snapshot device.
// Absent when Timeshift is not set up.
std::optional<std::vector<ToolStatus>> readTimeshift(const Machine& mac, Date now);

} // namespace quorvane
