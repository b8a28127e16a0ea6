// `systemctl show` and listing output: blocks, timers, the program a unit runs and the status made
// of a block, and the unit names of a listing.
#include "FuzzSupport.h"

#include "othertools/SystemdJobs.h"
#include "othertools/ToolText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const auto text = fuzz::bytesOf(data, size);
    // The number of blocks is capped at maxSystemdUnits whatever the input holds.
    const auto blocks = parseSystemctlShow(text);
    fuzz::check(blocks.size() <= maxSystemdUnits, "more blocks than units looked at");
    for (const auto& block : blocks) {
        if (const auto interval = timerInterval(block))
            fuzz::check(*interval > 0, "a timer with no time between its runs");
        // A block can hold several "ExecStart" entries, and all of them are collected in order for
        // the tool check.
        std::vector<std::string> commands;
        for (const auto& [key, value] : block)
            if (key == "ExecStart")
                commands.push_back(value);
        // A unit whose Id and commands match no known tool is treated as a generic backup job.
        const auto tool = systemdJobTool(systemdProperty(block, "Id").value_or(""), commands);
        // The status is built from the block alone, with no journal runs and no interval, so only
        // the properties shape it.
        const ToolStatus status =
            systemdJobStatus(tool.value_or(ToolStatus::Tool::backupJob), "job", block, std::nullopt,
                             std::nullopt, fuzz::fuzzNow);
        if (status.reason)
            fuzz::check(isValidUTF8(*status.reason), "a reason that is not UTF-8");
    }
    // The whole input is also read as a listing, and every name found there must pass
    // isServiceName.
    for (const std::string& name : systemdUnitNames(text))
        fuzz::check(isServiceName(name), "a listed name that is no service name");
    (void)calendarInterval(text);
    (void)systemdTimeSpan(text);
    (void)systemdTimestamp(text);
    return 0;
}
