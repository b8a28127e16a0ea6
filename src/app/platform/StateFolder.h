#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane {

// Why the state folder must not be used, as the end of a sentence that begins with the folder
// ("belongs to another user"); none when it may be. The same rule holds for all three stores
// (preferences, history, secrets): a symbolic link to a folder is judged by that folder, so a
// link to a folder of this user's is followed; a folder that belongs to another user, or that
// other users may write into, is not used at all, as it could be read or changed by them. A
// folder that does not exist yet is fine: it is made when something is first saved.
std::optional<std::string> stateFolderProblem(const std::filesystem::path& folder);

} // namespace quorvane
