#pragma once

#include "base/Date.h"
#include "base/Machine.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Folders and files that a Linux computer's backup tools keep, read without ever leaving the
// watched machine's root. Paths are the machine's own. Symbolic links on the way to a folder are
// resolved by their text (an absolute target is the machine's own path, ".." stops at its root),
// and the folder is then opened one component at a time without following any link, so nothing
// swapped in between leads elsewhere. Inside an opened folder nothing follows a link at all.

// One opened folder. Move-only; the descriptor is closed once.
class MachineFolder {
public:
    // The folder at `path`, resolved as above. Absent when it is missing or not a folder.
    static std::optional<MachineFolder> open(const Machine& mac, std::string_view path);

    MachineFolder(MachineFolder&& other) noexcept;
    MachineFolder& operator=(MachineFolder&& other) noexcept;
    MachineFolder(const MachineFolder&) = delete;
    MachineFolder& operator=(const MachineFolder&) = delete;
    ~MachineFolder();

    // The entry `name` when it is a real folder (a link to one is not). `name` is one component:
    // empty text, ".", ".." and anything holding "/" give absent.
    std::optional<MachineFolder> child(std::string_view name) const;

    // The regular file `name` (not a link, device or pipe) of at most `max` bytes, decoded as
    // UTF-8 with invalid sequences replaced. Files that report no size (like the kernel's mount
    // table) are read up to `max` bytes too. Absent when larger, empty or unreadable.
    std::optional<std::string> readText(std::string_view name, std::size_t max) const;

    // The last `tail` bytes of the regular file `name`, decoded as readText does.
    std::optional<std::string> readTail(std::string_view name, std::size_t tail) const;

    // True when an entry `name` of any kind exists (a link counts as itself).
    bool has(std::string_view name) const;

    // The last modification time of the entry `name`, without following a link.
    std::optional<Date> modified(std::string_view name) const;

    // Calls `visit` with the name of each real folder in this one ("." and ".." left out), in no
    // particular order. Stops early and returns false once `seconds` of the steady clock have
    // passed or `maxEntries` entries of any kind have been seen; true when the listing finished.
    bool forEachFolder(const std::function<void(std::string_view)>& visit, double seconds,
                       std::size_t maxEntries) const;

private:
    explicit MachineFolder(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace quorvane
