/*
 * Words the last update check's outcome for the settings window and status menu: an available line
 * for a newer version, otherwise a note with the failure reason or, for any other outcome, that
 * this is the latest version.
 */
#include "ui/UpdateLine.h"
#include "ui/PlainText.h"

#include <variant>

namespace quorvane {

UpdateLineText updateLineText(const std::optional<UpdateOutcome>& update) {
    if (!update)
        return {};
    if (const auto* newer = std::get_if<UpdateAvailable>(&*update))
        return {QStringLiteral("Quorvane Ombrel ") + displayText(newer->latest.version, 40) +
                    QStringLiteral(" is available."),
                {}};
    if (const auto* failed = std::get_if<UpdateFailed>(&*update))
        return {{}, displayText(failed->reason)};
    return {{}, QStringLiteral("You have the latest version.")};
}

QString updateButtonText(bool checking) {
    return checking ? QStringLiteral("Checking…") : QStringLiteral("Check for Updates");
}

} // namespace quorvane
