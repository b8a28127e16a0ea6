/*
 * Works out display texts from values the app already holds, each as a pure function of its
 * arguments: the menu-bar icon's screen-reader label, the Photos coverage line, and the label of
 * the latest completed backup's destination. The Photos line standardises both the library path
 * and each excluded path before comparing them as text.
 */
#include "cycle/Published.h"

#include "base/MacPath.h"
#include "history/Reassurance.h"
#include "timemachine/StatusText.h"

#include <algorithm>

namespace quorvane {

// Green splits on whether a backup is running and unknown on whether any check was folded in;
// amber and red each have one fixed text.
std::string iconAccessibilityLabel(HealthLevel level, bool backingUp, bool checked) {
    switch (level) {
    case HealthLevel::green:
        return backingUp ? "Quorvane Ombrel: backing up now"
                         : "Quorvane Ombrel: backups look up to date";
    case HealthLevel::unknown:
        return checked ? "Quorvane Ombrel: couldn't check" : "Quorvane Ombrel: nothing checked yet";
    case HealthLevel::amber:
        return "Quorvane Ombrel: a warning";
    case HealthLevel::red:
        return "Quorvane Ombrel: a backup needs attention";
    }
    // Reached only for a level outside the four enumerators.
    return "Quorvane Ombrel";
}

std::optional<std::string> photosLine(const std::optional<TimeMachineSettings>& settings,
                                      bool libraryExists, std::string_view home) {
    if (settings) {
        // Both sides are standardised so the prefix and containment tests compare like with like;
        // a "~" in an excluded path is expanded against `home` first.
        const std::string library = standardisedMacPath(photosLibraryPath(home));
        const bool excluded =
            std::any_of(settings->excludedPaths.begin(), settings->excludedPaths.end(),
                        [&](const std::string& path) {
                            const std::string expanded =
                                standardisedMacPath(expandTilde(path, home));
                            // The library itself, something inside it, or a folder around it.
                            return expanded.starts_with(library) || pathIsWithin(library, expanded);
                        });
        if (excluded)
            return photosCoverageLine(libraryExists, true);
    }
    // Both absent settings and no matching exclusion end here, as not excluded.
    return photosCoverageLine(libraryExists, false);
}

std::optional<std::string>
restoreTestDestination(const std::optional<TimeMachineSettings>& settings) {
    // None when the settings are absent or report no completed backup.
    if (settings)
        if (const auto last = settings->lastCompleted())
            return destinationLabel(last->destination);
    return std::nullopt;
}

} // namespace quorvane
