#include "othertools/SystemdJobs.h"

namespace quorvane {

std::optional<std::vector<ToolStatus>> readSystemdJobs(const Machine&,
                                                       const std::vector<std::string>&, Date) {
    return std::nullopt;
}

} // namespace quorvane
