#pragma once

#include "base/Date.h"
#include "health/Preferences.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvane {

// The newest version as the update feed describes it. Decoded from a JSON object with the keys
// "version" and "download_url" (required texts) and "notes" and "notes_url" (optional texts);
// other keys are ignored.
struct Latest {
    std::string version; // dotted numbers, "1.4.2"
    std::optional<std::string> notes;
    std::optional<std::string> notesURL; // "notes_url"
    std::string downloadURL;             // "download_url"

    bool operator==(const Latest&) const = default;
};

// A missing required key or a value of another type throws, so the feed is malformed.
void from_json(const nlohmann::json& json, Latest& latest);

// What a check found, in case order: a newer version, a failure (its text is shown as it
// stands), or nothing newer.
struct UpdateAvailable {
    Latest latest;
    bool operator==(const UpdateAvailable&) const = default;
};
struct UpdateFailed {
    std::string reason;
    bool operator==(const UpdateFailed&) const = default;
};
struct UpToDate {
    bool operator==(const UpToDate&) const = default;
};
using UpdateOutcome = std::variant<UpdateAvailable, UpdateFailed, UpToDate>;

// What the feed's signature says, in case order.
struct FeedRejected {
    std::string why; // completes "The update information didn't verify (...)"
    bool operator==(const FeedRejected&) const = default;
};
struct FeedVerified {
    bool operator==(const FeedVerified&) const = default;
};
// The build has no key, so nothing can be verified; no download is offered either.
struct FeedUnsignedButAllowed {
    bool operator==(const FeedUnsignedButAllowed&) const = default;
};
using FeedVerdict = std::variant<FeedRejected, FeedVerified, FeedUnsignedButAllowed>;

// A feed longer than this is not looked at.
inline constexpr std::size_t maxFeedBytes = 65536;

// Whether `feed` carries a valid Ed25519 signature under `publicKeyBase64` (32 raw key bytes
// as 44 Base64 characters; empty when the build has no key). Checks the exact bytes.
FeedVerdict verifyFeed(std::string_view feed, std::optional<std::string_view> signature,
                       std::string_view publicKeyBase64);

// Whether version `a` is newer than `b`, comparing dot-separated numbers position by position
// (a missing or non-numeric piece counts as 0): 1.10 > 1.9, 1.2 == 1.2.0, 2.0-beta == 2.0.
bool isNewerVersion(std::string_view a, std::string_view than);

// `text` as a URL fit to open in the browser: https with a host, and no user name or password
// (which could make the address look like another host's). Absent otherwise.
std::optional<std::string> safeWebURL(std::optional<std::string_view> text);

// The whole check from the downloaded bytes: `feed` (absent when the download failed),
// `signatureText` (the ".sig" file's bytes, Base64), the running version and the build's key.
UpdateOutcome updateOutcome(std::optional<std::string_view> feed,
                            std::optional<std::string_view> signatureText,
                            std::string_view currentVersion, std::string_view publicKeyBase64);

// An automatic check runs at most this often (a day).
inline constexpr double updateCheckInterval = 86400;

// Whether the automatic update check is due: the terms are accepted, automatic checks are on
// (absent counts as on), and the last check, if any, is at least a day before `now`.
bool updateCheckDue(bool termsAccepted, const WatchPreferences& prefs, Date now);

// Whether a check's outcome is shown: always after a manual check; after an automatic one only
// when an update is available (an automatic failure or "up to date" stays silent).
bool showsUpdateOutcome(bool manual, const UpdateOutcome& outcome);

} // namespace quorvane
