#include "othertools/DejaDup.h"

namespace quorvane {

std::optional<std::vector<ToolStatus>> readDejaDup(const Machine&, Date) {
    return std::nullopt;
}

} // namespace quorvane
