#pragma once

#include "base/Date.h"
#include "base/Machine.h"
#include "othertools/ToolStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// Backup jobs systemd runs on a Linux computer: services whose unit name or ExecStart names a
// backup program, and the units named in `backupUnits`. Absent when there are none or no
// systemd.
std::optional<std::vector<ToolStatus>>
readSystemdJobs(const Machine& mac, const std::vector<std::string>& backupUnits, Date now);

} // namespace quorvane
