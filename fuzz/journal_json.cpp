// `journalctl --output json` of one unit: its runs, and the status they make.
#include "FuzzSupport.h"

#include "othertools/SystemdJobs.h"
#include "othertools/ToolText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane;
    const auto text = fuzz::bytesOf(data, size);
    // The input is read as the journal of the unit "restic-backup.service".
    const JournalRuns runs = parseJournalRuns(text, "restic-backup.service");
    if (runs.failureLine) {
        fuzz::check(isValidUTF8(*runs.failureLine), "a quoted line that is not UTF-8");
        // Bytes below 0x20 and DEL are rejected. Bytes of 0x80 and above pass here, as parts of
        // the UTF-8 checked above.
        for (const char c : *runs.failureLine)
            fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f,
                        "a control character in a quoted line");
    }
    // The status is made from the runs alone, with an empty properties block and an interval of
    // 86400 seconds, one day.
    const ToolStatus status =
        systemdJobStatus(ToolStatus::Tool::restic, "restic-backup", {}, runs, 86400, fuzz::fuzzNow);
    // When the runs hold a failure and the status reports it, the status must also carry the date
    // of the last attempt.
    fuzz::check(!status.failed || status.lastAttempt || !runs.lastFailure,
                "a failure without its date");
    return 0;
}
