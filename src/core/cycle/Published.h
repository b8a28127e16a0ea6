#pragma once

#include "health/Issue.h"
#include "timemachine/TimeMachineSettings.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Texts the running application shows, worked out from the values it holds.

// What a screen reader says for the menu-bar icon at `level`; `checked` is false until a check has
// been folded in, when the icon is unknown because nothing was looked at yet.
std::string iconAccessibilityLabel(HealthLevel level, bool backingUp, bool checked);

// The Photos line under the coverage checks: the library is excluded (when the settings are
// known and one of their excluded paths, "~" expanded, is the library, inside it or around it),
// or the reminder about originals kept only in iCloud; none without a library.
std::optional<std::string> photosLine(const std::optional<TimeMachineSettings>& settings,
                                      bool libraryExists, std::string_view home);

// Where the latest completed backup went, as the restore test's result names it; none without
// settings or a completed backup.
std::optional<std::string>
restoreTestDestination(const std::optional<TimeMachineSettings>& settings);

} // namespace quorvane
