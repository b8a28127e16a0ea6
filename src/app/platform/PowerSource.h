#pragma once

#include "base/Machine.h"

namespace quorvane {

// Whether the watched Mac runs on an internal battery: a power supply under
// "/sys/class/power_supply" whose type is "Battery" and whose scope is absent or "System" (a
// wireless mouse's battery has scope "Device").
bool hasInternalBattery(const Machine& mac);

} // namespace quorvane
