/*
 * Opens a folder on the machine one path component at a time through directory descriptors, and
 * reads names inside it without following symbolic links. open starts from the machine's root
 * descriptor and walks the resolved components with child, where each step uses O_NOFOLLOW, so a
 * link anywhere on the path makes the open fail. Each MachineFolder owns one descriptor; moving it
 * leaves the source at -1, and the destructor closes it. readText, readTail, has and modified act
 * only on single names inside the folder, and forEachFolder lists it through a separate descriptor
 * under an entry cap and a time limit.
 */
#include "othertools/MachineFolder.h"

#include "othertools/ForeignText.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

// True for a name that stays inside its folder.
bool singleComponent(std::string_view name) {
    // An empty name, a dot name or a slash could point outside the folder. A NUL would cut the
    // name short once passed through c_str.
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Reads from `fd` until the end, refusing more than `max` bytes.
std::optional<std::string> readAll(int fd, std::size_t max) {
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // Reads interrupted by a signal are retried. The limit is checked before appending, so at
        // most `max` bytes are ever held.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (bytes.size() + static_cast<std::size_t>(n) > max)
            return std::nullopt;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // An empty read gives absent, the same as a failed one, so an empty file cannot be read as
    // text.
    if (bytes.empty())
        return std::nullopt;
    return bytes;
}

} // namespace

std::optional<MachineFolder> MachineFolder::open(const Machine& mac, std::string_view path) {
    const std::optional<std::string> resolved = resolvedMachinePath(mac, path);
    if (!resolved)
        return std::nullopt;
    // An empty root stands for the live system's "/".
    const std::string root = mac.root.empty() ? "/" : mac.root;
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return std::nullopt;
    MachineFolder folder(rootFd);
    // Each component is opened relative to the previous descriptor, and the move assignment closes
    // the descriptor it replaces.
    for (const std::string& part : machinePathComponents(*resolved)) {
        std::optional<MachineFolder> next = folder.child(part);
        if (!next)
            return std::nullopt;
        folder = std::move(*next);
    }
    return folder;
}

// Leaving the source at -1 stops its destructor from closing the descriptor now owned here.
MachineFolder::MachineFolder(MachineFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

MachineFolder& MachineFolder::operator=(MachineFolder&& other) noexcept {
    if (this != &other) {
        // The self-move check prevents closing the very descriptor that would be kept.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

MachineFolder::~MachineFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<MachineFolder> MachineFolder::child(std::string_view name) const {
    if (!singleComponent(name))
        return std::nullopt;
    const std::string entry(name);
    // O_DIRECTORY refuses anything that is not a folder, and O_NOFOLLOW refuses a symbolic link as
    // the name itself.
    const int fd =
        ::openat(fd_, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return MachineFolder(fd);
}

namespace {

// The regular file `name` in the folder `fd`, whole (refused above `max` bytes) or, with `tail`,
// its last `max` bytes; decoded as UTF-8 with invalid sequences replaced.
std::optional<std::string> readRegular(int folder, std::string_view name, std::size_t max,
                                       bool tail) {
    if (!singleComponent(name))
        return std::nullopt;
    const std::string entry(name);
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer; the S_ISREG check below then
    // refuses it.
    const int fd = ::openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
        const off_t size = info.st_size;
        // With tail and max 1000, a 5000-byte file is read from offset 4000. Without tail, that
        // same file is refused before any read; readAll still caps a file that grows meanwhile.
        const off_t from =
            tail && size > static_cast<off_t>(max) ? size - static_cast<off_t>(max) : 0;
        if ((tail || static_cast<std::uintmax_t>(size) <= max) &&
            ::lseek(fd, from, SEEK_SET) == from)
            bytes = readAll(fd, max);
    }
    ::close(fd);
    if (!bytes)
        return std::nullopt;
    // A tail may begin inside a multibyte sequence; the repair turns those leading bytes into
    // U+FFFD.
    return repairedUTF8(*bytes);
}

} // namespace

std::optional<std::string> MachineFolder::readText(std::string_view name, std::size_t max) const {
    return readRegular(fd_, name, max, false);
}

std::optional<std::string> MachineFolder::readTail(std::string_view name, std::size_t tail) const {
    return readRegular(fd_, name, tail, true);
}

bool MachineFolder::has(std::string_view name) const {
    if (!singleComponent(name))
        return false;
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW makes a symbolic link count as present even when its target is missing.
    return ::fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<Date> MachineFolder::modified(std::string_view name) const {
    if (!singleComponent(name))
        return std::nullopt;
    struct stat info {};
    if (::fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return dateFromUnix(static_cast<double>(info.st_mtim.tv_sec) +
                        static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
}

bool MachineFolder::forEachFolder(const std::function<void(std::string_view)>& visit,
                                  double seconds, std::size_t maxEntries) const {
    // A second descriptor for the listing, so this folder's own stays free for the caller.
    const int listFd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return false;
    // fdopendir takes over listFd only on success, so the failure branch closes it by hand.
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(listFd), &::closedir);
    if (!folder) {
        ::close(listFd);
        return false;
    }
    // The clock is read only every 1024 entries. Running past either the time limit or the entry
    // cap returns false after earlier names were already visited.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    std::size_t seen = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        // The count includes "." and "..". With a maxEntries of 3, a listing of ".", ".." and "a"
        // passes, and a fourth entry returns false.
        if (++seen > maxEntries ||
            (seen % 1024 == 0 && std::chrono::steady_clock::now() > deadline))
            return false;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems report no type, so the entry is checked without following links; a
        // link to a folder is therefore never visited, just as DT_DIR never marks a link.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isFolder = ::fstatat(fd_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(info.st_mode);
        }
        if (isFolder)
            visit(name);
    }
    return true;
}

} // namespace quorvane
