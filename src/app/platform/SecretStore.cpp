#include "platform/SecretStore.h"

#include "history/JSONFileStore.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quorvane {

namespace {

std::map<std::string, std::string> readSecrets(const std::filesystem::path& file) {
    std::map<std::string, std::string> values;
    std::string bytes;
    if (file.empty() || storefile::readPrivateFile(file, bytes, maxSecretsFileBytes) !=
                            storefile::ReadOutcome::read)
        return values;
    const auto json = storefile::parse(bytes);
    if (!json || !json->is_object())
        return values;
    for (const auto& [name, value] : json->items())
        if (value.is_string())
            values.emplace(name, value.get<std::string>());
    return values;
}

// The folder exists, is ours, and only we may enter it. A link to a folder of ours is followed,
// as the other state files are written through it too.
bool preparePrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) != 0)
        ::chmod(folder.c_str(), S_IRWXU);
    return true;
}

} // namespace

SecretStore::SecretStore(std::optional<std::filesystem::path> folder)
    : file_(folder ? *folder / secretsFileName : std::filesystem::path()) {}

const std::map<std::string, std::string>& SecretStore::values() {
    if (!values_)
        values_ = readSecrets(file_);
    return *values_;
}

std::string SecretStore::get(const std::string& name) {
    const auto& all = values();
    const auto found = all.find(name);
    return found == all.end() ? std::string() : found->second;
}

void SecretStore::set(const std::string& name, const std::string& value) {
    // The file as it is now, not as it was cached: nothing another copy of the program stored
    // is lost.
    std::map<std::string, std::string> all = readSecrets(file_);
    if (value.empty())
        all.erase(name);
    else
        all[name] = value;
    // Until a write succeeds, the next read asks the file again: what get returns is what is
    // kept.
    values_.reset();
    if (file_.empty() || !preparePrivateFolder(file_.parent_path()))
        return;
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [key, text] : all)
        json[key] = text;
    // A folder or anything else in the file's place would block the rename; the file is ours
    // and holds nothing worth keeping if it can't be read.
    struct stat info {};
    if (::lstat(file_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::error_code ignored;
        std::filesystem::remove_all(file_, ignored);
    }
    // The temporary file is created with owner-only permissions before any byte is written.
    if (storefile::writeAtomically(file_, storefile::dump(json)))
        values_ = std::move(all);
}

} // namespace quorvane
