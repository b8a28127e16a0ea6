/*
 * Builds the answer to what could be recovered if this machine stopped now. collectCopies gathers
 * every completed backup, Time Machine destinations first and then readable tool statuses, and
 * sorts them newest first. recoveryAnswer puts the newest one in the headline and lists up to
 * three more. When a Time Machine copy is among them, it adds what Time Machine's exclusions leave
 * out, and on a Mac it adds the last restore test. agoText phrases the elapsed time shown in the
 * headline.
 */
#include "checks/RecoveryAnswer.h"

#include "base/MacPath.h"
#include "health/Exclusions.h"
#include "timemachine/StatusText.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// One completed backup: when it finished, where it is (already phrased for the user), and whether
// Time Machine made it, which decides whether exclusions are reported.
struct Copy {
    Date date;
    std::string place;
    bool timeMachine = false;
};

// Leaves out destinations with no completed backup and tool statuses that are unreadable or have
// no last success; an unnamed destination is called "your backup disk".
std::vector<Copy> collectCopies(const std::optional<TimeMachineSettings>& settings,
                                const std::vector<ToolStatus>& tools) {
    std::vector<Copy> copies;
    if (settings) {
        for (const BackupDestination& destination : settings->destinations) {
            if (auto last = destination.lastCompleted())
                copies.push_back({*last, destination.name.value_or("your backup disk"), true});
        }
    }
    for (const ToolStatus& status : tools) {
        if (status.unreadable || !status.lastSuccess)
            continue;
        // Place wording by precedence: the label with its destination, else the tool name with its
        // own name, else the tool name alone.
        std::string place;
        if (status.destination)
            place = status.label() + " (" + *status.destination + ")";
        else if (status.name)
            place = std::string(toText(status.tool)) + ": " + *status.name;
        else
            place = std::string(toText(status.tool));
        copies.push_back({*status.lastSuccess, std::move(place), false});
    }
    // Stable, so on equal dates Time Machine (collected first) stays ahead.
    std::stable_sort(copies.begin(), copies.end(),
                     [](const Copy& a, const Copy& b) { return a.date > b.date; });
    return copies;
}

// Treats the last element of results as the newest test; an absent state or an empty list reads as
// never tested.
std::string restoreTestText(const std::optional<RestoreTestState>& state, Date now) {
    if (state && !state->results.empty()) {
        const RestoreTestResult& last = state->results.back();
        return "Restore last tested " + dayMonth(last.date, now) +
               (last.passed ? ": the file came back." : ": the file did not come back.");
    }
    return "Restore last tested: never. A restore test checks a file really comes back.";
}

std::optional<std::string> notIncludedText(const TimeMachineSettings& settings,
                                           std::string_view home) {
    std::vector<std::string> items;
    // Time Machine keeps paths in the home folder as "~/..."; the folder rules need them whole.
    std::vector<std::string> excluded;
    excluded.reserve(settings.excludedPaths.size());
    for (const std::string& path : settings.excludedPaths)
        excluded.push_back(standardisedMacPath(expandTilde(path, home)));
    const auto own = excludedOwnFolders(excluded);
    if (auto phrase = ownFoldersPhrase(own))
        items.push_back(*phrase);
    // When Pictures or the whole home folder is already named, a Photos library phrase would only
    // repeat what is already said.
    const bool photosAlreadyCovered =
        std::find(own.begin(), own.end(), "Pictures") != own.end() ||
        std::find(own.begin(), own.end(), wholeHomeFolder) != own.end();
    if (!photosAlreadyCovered) {
        // Excluding the library itself counts as well as excluding a folder above it; the match
        // is by whole components, so "~/Pictures/Photos" does not match "Photos Library...".
        const std::string library =
            standardisedMacPath(std::string(home) + "/Pictures/Photos Library.photoslibrary");
        const bool photosExcluded =
            std::any_of(excluded.begin(), excluded.end(),
                        [&](const std::string& path) { return pathIsWithin(library, path); });
        if (photosExcluded)
            items.push_back("your Photos library");
    }
    if (items.empty())
        return std::nullopt;
    // Items are joined with "; ", so two items A and B give "Not in Time Machine's backup: A; B.".
    std::string joined;
    for (const std::string& item : items)
        joined += (joined.empty() ? "" : "; ") + item;
    return "Not in Time Machine's backup: " + joined + ".";
}

} // namespace

std::string agoText(Date date, Date now) {
    // Whole hours are truncated: 90 minutes gives 1.5, so "1 hour ago", and 23.9 hours gives "23
    // hours ago". A date after now gives negative hours, which read as "less than an hour ago".
    const double hours = secondsBetween(date, now) / 3600.0;
    if (!std::isfinite(hours))
        return "";
    if (hours < 1)
        return "less than an hour ago";
    if (hours < 24) {
        const int n = static_cast<int>(hours);
        return n == 1 ? "1 hour ago" : std::to_string(n) + " hours ago";
    }
    return relativeDays(date, now);
}

RecoveryAnswer recoveryAnswer(const std::optional<TimeMachineSettings>& settings,
                              const std::vector<ToolStatus>& tools,
                              const std::optional<RestoreTestState>& restoreTest, Date now,
                              std::string_view home, Machine::Kind kind) {
    const auto copies = collectCopies(settings, tools);
    // Shared opening for both headline forms, so the text with no backup and the text with one
    // start the same way.
    const std::string ifStopped = "If " + thisMachine(kind) + " stopped working now, ";
    // With no copies, nothingToRestore is true and every optional line is absent.
    if (copies.empty())
        return {ifStopped + "there's no completed backup to get your files back from.",
                std::nullopt, std::nullopt, std::nullopt, true};

    const Copy& best = copies.front();
    RecoveryAnswer answer;
    answer.headline = ifStopped + "you could get your files back as they were on " +
                      shortDate(best.date, now) + " (" + agoText(best.date, now) + "), from " +
                      best.place + ".";
    if (copies.size() >= 2) {
        std::string others;
        // Indexes 1 to 3 only, so with five copies the fifth is not listed.
        for (std::size_t i = 1; i < copies.size() && i <= 3; ++i)
            others +=
                (i > 1 ? ", " : "") + copies[i].place + " (" + dayMonth(copies[i].date, now) + ")";
        answer.otherCopies = "Also on: " + others + ".";
    }
    const bool anyTimeMachine =
        std::any_of(copies.begin(), copies.end(), [](const Copy& c) { return c.timeMachine; });
    // The exclusions matter only when some copy came from Time Machine, and the settings are
    // needed to read them.
    if (anyTimeMachine && settings)
        answer.notIncluded = notIncludedText(*settings, home);
    if (kind == Machine::Kind::mac)
        answer.restoreTest = restoreTestText(restoreTest, now);
    answer.nothingToRestore = false;
    return answer;
}

} // namespace quorvane
