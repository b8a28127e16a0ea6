/*
 * Gives each usage profile its stored text, its label and its overdue days, turns a user's list of
 * backup units into checked unit names, and converts the preference types to and from JSON. The
 * to_json and from_json pairs are found by nlohmann's lookup and must use the same key names. The
 * WatchPreferences and PreviousObservation decoders fill a fresh default object and assign it only
 * at the end, so a throw from any key leaves the target unchanged.
 */
#include "health/Preferences.h"

#include "history/JSONCoding.h"

#include <algorithm>
#include <array>

namespace quorvane {

std::string_view toText(UsageProfile profile) {
    switch (profile) {
    case UsageProfile::desktop:
        return "desktop";
    case UsageProfile::laptop:
        return "laptop";
    case UsageProfile::weekly:
        return "weekly";
    }
    // Reached only for a value outside the three enumerators.
    return "desktop";
}

std::optional<UsageProfile> usageProfileFromText(std::string_view raw) {
    // Matching runs through toText, so the two always round-trip; the comparison is exact, and
    // "Desktop" matches nothing.
    for (UsageProfile profile : allUsageProfiles)
        if (toText(profile) == raw)
            return profile;
    return std::nullopt;
}

std::string_view label(UsageProfile profile) {
    switch (profile) {
    case UsageProfile::desktop:
        return "Desktop Mac, disk always connected";
    case UsageProfile::laptop:
        return "Laptop, often away from its disk";
    case UsageProfile::weekly:
        return "I back up about once a week";
    }
    return "";
}

int overdueDays(UsageProfile profile) {
    switch (profile) {
    case UsageProfile::desktop:
        return 2;
    case UsageProfile::laptop:
        return 7;
    case UsageProfile::weekly:
        return 10;
    }
    // A value outside the enumerators gets 3 days, not desktop's 2.
    return 3;
}

} // namespace quorvane

namespace quorvane {

using jsoncoding::readKey;
using jsoncoding::requireObject;
using jsoncoding::writeKey;

// Example: "backup, nightly.timer ,.hidden x/y" gives ["backup.service", "nightly.timer"];
// ".hidden" starts with a dot and "x/y" holds a character outside the allowed set.
std::vector<std::string> parseBackupUnits(std::string_view text) {
    constexpr std::size_t maxUnits = 64;
    constexpr std::size_t maxLength = 256;
    const auto separator = [](char c) {
        return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == ':' || c == '-' || c == '_' || c == '.' || c == '@' || c == '\\';
    };
    std::vector<std::string> units;
    std::size_t at = 0;
    // Text after the 64th accepted unit is ignored; trailing separators leave an empty piece that
    // is skipped.
    while (at < text.size() && units.size() < maxUnits) {
        while (at < text.size() && separator(text[at]))
            ++at;
        std::size_t end = at;
        while (end < text.size() && !separator(text[end]))
            ++end;
        std::string unit(text.substr(at, end - at));
        at = end;
        if (unit.empty() || unit.front() == '.' || !std::all_of(unit.begin(), unit.end(), allowed))
            continue;
        static constexpr std::array types{".service", ".timer", ".target", ".socket"};
        // A name without one of the four suffixes gets ".service", so "a" and "a.service" end up
        // as the same entry.
        if (std::none_of(types.begin(), types.end(),
                         [&](std::string_view type) { return unit.ends_with(type); }))
            unit += ".service";
        // The length is checked after the suffix: a 250-character name becomes 258 and is dropped.
        // Duplicates are compared after the suffix too.
        if (unit.size() <= maxLength && std::find(units.begin(), units.end(), unit) == units.end())
            units.push_back(std::move(unit));
    }
    return units;
}

void to_json(nlohmann::json& j, const NtfyChannel& value) {
    j = nlohmann::json::object();
    writeKey(j, "server", value.server);
    writeKey(j, "topic", value.topic);
    writeKey(j, "on", value.on);
}

// requireObject rejects anything that is not a JSON object before any key is read.
void from_json(const nlohmann::json& j, NtfyChannel& value) {
    requireObject(j);
    readKey(j, "server", value.server);
    readKey(j, "topic", value.topic);
    readKey(j, "on", value.on);
}

// The profile's JSON form is its text; an unknown text fails the whole file.
void to_json(nlohmann::json& j, const UsageProfile& value) {
    j = std::string(toText(value));
}

// Any text that usageProfileFromText does not match throws instead of falling back to a default
// profile.
void from_json(const nlohmann::json& j, UsageProfile& value) {
    std::string text;
    jsoncoding::decodeValue(j, text);
    auto profile = usageProfileFromText(text);
    if (!profile)
        throw jsoncoding::DecodeError("unknown usage profile");
    value = *profile;
}

// Every field is written on each save, in the same order and under the same names that from_json
// reads.
void to_json(nlohmann::json& j, const WatchPreferences& value) {
    j = nlohmann::json::object();
    writeKey(j, "overdueDays", value.overdueDays);
    writeKey(j, "nearlyFull", value.nearlyFull);
    writeKey(j, "awayUntil", value.awayUntil);
    writeKey(j, "snoozedUntil", value.snoozedUntil);
    writeKey(j, "repeatHours", value.repeatHours);
    writeKey(j, "dailyDigest", value.dailyDigest);
    writeKey(j, "alertsOn", value.alertsOn);
    writeKey(j, "nasCheckOn", value.nasCheckOn);
    writeKey(j, "coverageFolders", value.coverageFolders);
    writeKey(j, "stuckHours", value.stuckHours);
    writeKey(j, "profile", value.profile);
    writeKey(j, "quietFrom", value.quietFrom);
    writeKey(j, "quietTo", value.quietTo);
    writeKey(j, "notifyWhenFixed", value.notifyWhenFixed);
    writeKey(j, "weeklySummaryOn", value.weeklySummaryOn);
    writeKey(j, "ntfy", value.ntfy);
    writeKey(j, "pushoverOn", value.pushoverOn);
    writeKey(j, "onPurpose", value.onPurpose);
    writeKey(j, "offMacIncludeNames", value.offMacIncludeNames);
    writeKey(j, "heartbeatOn", value.heartbeatOn);
    writeKey(j, "autoCheckUpdates", value.autoCheckUpdates);
    writeKey(j, "lastUpdateCheck", value.lastUpdateCheck);
    writeKey(j, "localModelURL", value.localModelURL);
    writeKey(j, "localModelName", value.localModelName);
    writeKey(j, "backupUnits", value.backupUnits);
    writeKey(j, "metricsFile", value.metricsFile);
}

void from_json(const nlohmann::json& j, WatchPreferences& value) {
    requireObject(j);
    // Decoded into a default value and moved in at the end, so a DecodeError, for example from an
    // unknown profile, leaves `value` as it was.
    WatchPreferences read;
    readKey(j, "overdueDays", read.overdueDays);
    readKey(j, "nearlyFull", read.nearlyFull);
    readKey(j, "awayUntil", read.awayUntil);
    readKey(j, "snoozedUntil", read.snoozedUntil);
    readKey(j, "repeatHours", read.repeatHours);
    readKey(j, "dailyDigest", read.dailyDigest);
    readKey(j, "alertsOn", read.alertsOn);
    readKey(j, "nasCheckOn", read.nasCheckOn);
    readKey(j, "coverageFolders", read.coverageFolders);
    readKey(j, "stuckHours", read.stuckHours);
    readKey(j, "profile", read.profile);
    readKey(j, "quietFrom", read.quietFrom);
    readKey(j, "quietTo", read.quietTo);
    readKey(j, "notifyWhenFixed", read.notifyWhenFixed);
    readKey(j, "weeklySummaryOn", read.weeklySummaryOn);
    readKey(j, "ntfy", read.ntfy);
    readKey(j, "pushoverOn", read.pushoverOn);
    readKey(j, "onPurpose", read.onPurpose);
    readKey(j, "offMacIncludeNames", read.offMacIncludeNames);
    readKey(j, "heartbeatOn", read.heartbeatOn);
    readKey(j, "autoCheckUpdates", read.autoCheckUpdates);
    readKey(j, "lastUpdateCheck", read.lastUpdateCheck);
    readKey(j, "localModelURL", read.localModelURL);
    readKey(j, "localModelName", read.localModelName);
    readKey(j, "backupUnits", read.backupUnits);
    readKey(j, "metricsFile", read.metricsFile);
    value = std::move(read);
}

void to_json(nlohmann::json& j, const PreviousObservation& value) {
    j = nlohmann::json::object();
    writeKey(j, "oldest", value.oldest);
    writeKey(j, "count", value.count);
    writeKey(j, "checkedAt", value.checkedAt);
    writeKey(j, "maxRetentionDays", value.maxRetentionDays);
}

void from_json(const nlohmann::json& j, PreviousObservation& value) {
    requireObject(j);
    // Decoded into a fresh default value and moved in only after every key is read.
    PreviousObservation read;
    readKey(j, "oldest", read.oldest);
    readKey(j, "count", read.count);
    readKey(j, "checkedAt", read.checkedAt);
    readKey(j, "maxRetentionDays", read.maxRetentionDays);
    value = std::move(read);
}

} // namespace quorvane
