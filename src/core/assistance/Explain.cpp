#include "assistance/Explain.h"

#include "othertools/ForeignText.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace quorvane {

namespace {

constexpr std::string_view dataOpen = "<data>";
constexpr std::string_view dataClose = "</data>";
constexpr std::size_t fencedLimit = 600;
constexpr std::size_t rawLineLimit = 300;

// `text` between the data markers, with no marker left inside: a marker is dropped as soon as
// its last character arrives, so one that forms only once another is gone ("<da<data>ta>") is
// dropped too. Then cut to `limit` user-perceived characters (a cut cannot form a marker).
std::string fenced(std::string_view text, std::size_t limit) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        kept += c;
        if (c != '>')
            continue;
        if (kept.ends_with(dataOpen))
            kept.resize(kept.size() - dataOpen.size());
        else if (kept.ends_with(dataClose))
            kept.resize(kept.size() - dataClose.size());
    }
    std::string out(dataOpen);
    out += firstCharacters(kept, limit);
    out += dataClose;
    return out;
}

} // namespace

std::optional<std::string> aiUnavailableText(AIAvailability availability) {
    switch (availability) {
    case AIAvailability::available:
        return std::nullopt;
    case AIAvailability::needsMacOS26:
        return "AI explanations need macOS 26 or later.";
    case AIAvailability::turnedOff:
        return "AI explanations need Apple Intelligence, which is turned off in System Settings.";
    case AIAvailability::preparing:
        return "Apple Intelligence is still getting ready on this Mac. Try again later.";
    case AIAvailability::notEligible:
        return "This Mac can't run Apple Intelligence.";
    case AIAvailability::needsLocalModel:
        return "AI explanations on this computer need a language model server. Add one in "
               "Settings, Checks.";
    }
    return std::nullopt;
}

std::string aiFallbackText(AIAvailability availability) {
    return aiUnavailableText(availability)
        .value_or("The AI explanation didn't work this time. The details above still apply.");
}

std::string explainPrompt(const Issue& issue, const std::optional<FailureReason>& reason) {
    std::string prompt = "Problem: " + fenced(issue.title, fencedLimit) + "\n";
    if (issue.detail)
        prompt += "Details: " + fenced(*issue.detail, fencedLimit) + "\n";
    if (issue.check)
        prompt += "Suggested check: " + *issue.check + "\n";
    if (reason)
        prompt += "Time Machine's log says: " + reason->title + " (raw line: " +
                  fenced(firstCharacters(reason->line, rawLineLimit), fencedLimit) + ")\n";
    prompt += "Explain this to the user.";
    return prompt;
}

std::string comparableText(std::string_view text) {
    const icu::UnicodeString decoded = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    icu::UnicodeString kept;
    for (std::int32_t i = 0; i < decoded.length();) {
        UChar32 c = decoded.char32At(i);
        i += U16_LENGTH(c);
        // Invisible characters (zero-width space, soft hyphen, joiners) would split a phrase
        // without showing; any other space separates words as a space does.
        if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            continue;
        kept.append(u_isUWhiteSpace(c) ? UChar32(' ') : c);
    }
    // Unicode case folding, not ASCII: the Kelvin sign folds to "k", as in "diskutil".
    std::string folded;
    kept.foldCase().toUTF8String(folded);
    return folded;
}

bool explanationIsAcceptable(std::string_view text) {
    const std::string comparable = comparableText(text);
    for (std::string_view phrase : forbiddenPhrases)
        if (comparable.find(phrase) != std::string::npos)
            return false;
    return true;
}

} // namespace quorvane
