#include "othertools/Timeshift.h"

namespace quorvane {

std::optional<std::vector<ToolStatus>> readTimeshift(const Machine&, Date) {
    return std::nullopt;
}

} // namespace quorvane
