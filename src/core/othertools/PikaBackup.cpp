#include "othertools/PikaBackup.h"

namespace quorvane {

std::optional<std::vector<ToolStatus>> readPikaBackup(const Machine&, Date) {
    return std::nullopt;
}

} // namespace quorvane
