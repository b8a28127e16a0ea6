#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quorvane {

// The phone-alert topic and keys, kept out of the preferences: "secrets.json" in the state
// folder, a JSON object of names to texts that only its owner can read, from the moment it
// exists. Reads are cached; every write goes to the file at once. Failures read as empty
// values and writes that fail are dropped: a missing secret only means nothing is sent.
class SecretStore {
public:
    // No folder: nothing is kept, and every secret is empty.
    explicit SecretStore(std::optional<std::filesystem::path> folder);

    // The stored value, or empty text.
    std::string get(const std::string& name);
    // Stores `value`; an empty value removes the name.
    void set(const std::string& name, const std::string& value);

    // The file; empty when there is no folder.
    const std::filesystem::path& file() const { return file_; }

private:
    const std::map<std::string, std::string>& values();

    std::filesystem::path file_;
    std::optional<std::map<std::string, std::string>> values_;
};

// The secrets file's name and the most it may hold.
inline constexpr const char* secretsFileName = "secrets.json";
inline constexpr std::uintmax_t maxSecretsFileBytes = 64 * 1024;

// The names of the secrets.
inline constexpr const char* ntfyTopicSecret = "ntfy-topic";
inline constexpr const char* pushoverUserSecret = "pushover-user";
inline constexpr const char* pushoverTokenSecret = "pushover-token";
inline constexpr const char* heartbeatURLSecret = "heartbeat-url";

} // namespace quorvane
