#pragma once

#include "base/Date.h"
#include "base/Machine.h"
#include "othertools/ToolStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// Pika Backup on a Linux computer: its backups and their run history (native or Flatpak).
// Absent when Pika Backup has no configuration.
std::optional<std::vector<ToolStatus>> readPikaBackup(const Machine& mac, Date now);

} // namespace quorvane
