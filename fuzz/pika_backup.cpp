// Pika Backup's two files: backup.json, then history.json (absent without a separator).
#include "FuzzSupport.h"

#include "othertools/PikaBackup.h"
#include "othertools/ToolText.h"

// Quoted text is cut to 300 characters of at most the first 64 KiB (a character may be long).
constexpr std::size_t quotedLimit = 65'536;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const auto files = fuzz::parts(fuzz::bytesOf(data, size), 2);
    const auto statuses = pikaBackupStatuses(files[0].value_or(""), files[1], fuzz::fuzzNow);
    fuzz::check(!statuses.empty() && statuses.size() <= maxToolJobs,
                "no status, or more statuses than jobs are kept, for Pika Backup");
    for (const ToolStatus& status : statuses)
        fuzz::check(status.tool == ToolStatus::Tool::pikaBackup &&
                        (!status.name || status.name->size() <= quotedLimit) &&
                        (!status.reason || status.reason->size() <= 64 + quotedLimit),
                    "a Pika Backup status that is not Pika Backup's or quotes too much");
    return 0;
}
