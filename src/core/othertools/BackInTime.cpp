#include "othertools/BackInTime.h"

namespace quorvane {

std::optional<std::vector<ToolStatus>> readBackInTime(const Machine&, Date) {
    return std::nullopt;
}

} // namespace quorvane
