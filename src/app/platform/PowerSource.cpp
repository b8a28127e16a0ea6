/*
 * Scans the power-supply class under the watched machine's host path and answers true at the first
 * battery whose scope file is missing or says "System".
 */
#include "platform/PowerSource.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace quorvane {

bool hasInternalBattery(const Machine& mac) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator supplies(mac.hostPath("/sys/class/power_supply"), error);
    // Without that directory, the machine counts as having no battery.
    if (error)
        return false;
    const auto firstLine = [](const fs::path& file) -> std::optional<std::string> {
        std::ifstream in(file);
        std::string line;
        // A missing or empty file gives nullopt, which never equals "Battery". Comparing only the
        // first line drops the trailing newline.
        if (!std::getline(in, line))
            return std::nullopt;
        return line;
    };
    for (const auto& supply : supplies) {
        if (firstLine(supply.path() / "type") != "Battery")
            continue;
        // Wireless mice, keyboards and headsets register batteries too, with scope "Device".
        const auto scope = firstLine(supply.path() / "scope");
        if (!scope || *scope == "System")
            return true;
    }
    return false;
}

} // namespace quorvane
