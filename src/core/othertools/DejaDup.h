#pragma once

#include "base/Date.h"
#include "base/Machine.h"
#include "othertools/ToolStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// Déjà Dup on a Linux computer: its GSettings (through the machine's gsettings tool) or the
// Flatpak's keyfile. Absent when Déjà Dup is not installed.
std::optional<std::vector<ToolStatus>> readDejaDup(const Machine& mac, Date now);

} // namespace quorvane
