#include "platform/StateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

std::optional<std::string> stateFolderProblem(const std::filesystem::path& folder) {
    struct stat info {};
    // Followed, so a link is judged by what it leads to. Nothing there (or a file on the way):
    // saving fails on its own, and nothing can be read from there either.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    if (info.st_uid != ::getuid())
        return "belongs to another user";
    if ((info.st_mode & S_IWOTH) != 0)
        return "can be changed by other users";
    return std::nullopt;
}

} // namespace quorvane
