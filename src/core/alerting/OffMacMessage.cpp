/*
 * Provides the texts an alert can carry off the machine: a generic body that names only the kind
 * of machine, the choice between named and generic texts, and a title per issue kind that names no
 * disk or app.
 */
#include "alerting/OffMacMessage.h"

namespace quorvane {

std::string offMacGenericBody(Machine::Kind kind) {
    return "Open Quorvane Ombrel on " + yourMachine(kind) + " for the details.";
}

std::pair<std::string, std::string> OffMacMessage::text(bool includeNames) const {
    return includeNames ? std::pair(title, body) : std::pair(genericTitle, genericBody);
}

std::string genericAlertTitle(const Issue& issue) {
    // noCompleted and overdue share one title; any kind not listed here, such as away, gets the
    // default.
    switch (issue.kind) {
    case IssueKind::noCompleted:
    case IssueKind::overdue:
        return "Backups have stopped";
    case IssueKind::failing:
        return "Backups are failing";
    case IssueKind::stuck:
        return "A backup seems stuck";
    case IssueKind::historyShrank:
        return "Older backups were removed";
    case IssueKind::nearlyFull:
        return "A backup disk is nearly full";
    case IssueKind::nasUnreachable:
        return "The network backup disk isn't answering";
    case IssueKind::tool:
        return "A backup app reported a problem";
    default:
        return "A backup needs attention";
    }
}

} // namespace quorvane
