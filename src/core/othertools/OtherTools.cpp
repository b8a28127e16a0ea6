/*
 * Gathers the statuses from every backup-application reader for one machine into one list.
 * readOtherTools chooses the Linux set or the Mac set of readers by mac.isMac() and calls each
 * reader in turn. append adds each reader's optional result to the end of the shared vector, so
 * statuses keep the readers' call order.
 */
#include "othertools/OtherTools.h"

#include "othertools/Arq.h"
#include "othertools/BackInTime.h"
#include "othertools/Backblaze.h"
#include "othertools/CarbonCopyCloner.h"
#include "othertools/ChronoSync.h"
#include "othertools/DejaDup.h"
#include "othertools/Duplicati.h"
#include "othertools/PikaBackup.h"
#include "othertools/SuperDuper.h"
#include "othertools/SystemdJobs.h"
#include "othertools/Timeshift.h"
#include "othertools/Vorta.h"

#include <optional>
#include <utility>

namespace quorvane {

namespace {

void append(std::vector<ToolStatus>& all, std::optional<std::vector<ToolStatus>> found) {
    // An absent result means the application isn't there, so it adds nothing, not even an empty
    // status.
    if (!found)
        return;
    // Statuses are moved out of the reader's temporary list one by one, keeping that reader's own
    // order.
    for (ToolStatus& status : *found)
        all.push_back(std::move(status));
}

} // namespace

std::vector<ToolStatus> readOtherTools(const Machine& mac, Date now,
                                       const std::vector<std::string>& backupUnits) {
    std::vector<ToolStatus> all;
    // Any machine that isn't a Mac takes the Linux readers and returns before the Mac block is
    // reached.
    if (!mac.isMac()) {
        append(all, readVorta(mac, vortaDatabase(mac), vortaLog(mac), now));
        append(all, readDuplicati(mac, duplicatiDatabase(mac), now));
        append(all, readTimeshift(mac, now));
        append(all, readDejaDup(mac, now));
        append(all, readBackInTime(mac, now));
        append(all, readPikaBackup(mac, now));
        append(all, readSystemdJobs(mac, backupUnits, now));
        return all;
    }
    // One reader per line, in the fixed order.
    append(all, readArq(mac, now));
    append(all, readCCC(mac, now));
    append(all, readBackblaze(mac, now));
    append(all, readVorta(mac, vortaDatabase(mac), vortaLog(mac), now));
    append(all, readSuperDuper(mac, superDuperSettings(mac), now));
    append(all, readDuplicati(mac, duplicatiDatabase(mac), now));
    append(all, readChronoSync(mac, chronoSyncDocuments(mac), now));
    return all;
}

} // namespace quorvane
