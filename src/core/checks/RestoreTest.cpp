/*
 * Runs the guided restore test on disk. startRestoreTest writes a test file with a random code
 * into a fixed folder under the home folder and records its SHA-256. Once a destination finishes a
 * backup more than 30 seconds later, advanceRestoreTest overwrites that file, so only a restore
 * can bring the original back. checkRestoreTest then scans the folder for any regular file whose
 * hash matches, and the phase moves from waitingForBackup to readyToRestore to passed; advance and
 * check do nothing outside their phase. Writes go through openTestFolder and writeAtomically,
 * which use O_NOFOLLOW and folder-relative calls so a link at the folder or file name is not
 * followed.
 */
#include "checks/RestoreTest.h"

#include "base/IsoDate.h"
#include "base/MacPath.h"
#include "timemachine/StatusText.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <utility>

namespace quorvane {

namespace {

// Limit on the folder entries one checkRestoreTest call examines, not counting "." and "..", so a
// folder filled with files cannot make a check run on without end; each examined entry may be read
// up to restoreTestMaxBytes.
constexpr std::size_t maxEntriesChecked = 10'000;

// Owns one file descriptor and closes it on destruction; copying and move-assignment are deleted,
// so each descriptor has one owner, and -1 means none.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The moved-from object is left at -1 so its destructor closes nothing.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
    int get() const { return fd_; }
    // Open calls return -1 on failure, so this doubles as the success test right after ::open or
    // ::openat.
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

// The test folder's path, standardised, so the stored path and every comparison with it agree
// however the home folder is written ("/Users//ann", "/Users/ann/.").
std::string folderPath(std::string_view home) {
    std::string folder = standardisedMacPath(home);
    // Avoids a double slash when home is the root: "/" gives "/" plus the folder name, while
    // "/Users/x" gives "/Users/x/" plus it.
    if (folder != "/")
        folder += '/';
    return folder + std::string(restoreTestFolderName);
}

// Opens our test folder without following a link at its place; creates it when `create`.
Fd openTestFolder(const Machine& mac, bool create, std::error_code& error) {
    // The path opened goes through mac.hostPath, while the state stores the unconverted folderPath
    // form used for comparisons.
    const std::filesystem::path host = mac.hostPath(folderPath(mac.home));
    if (create) {
        // Only the parents come from create_directories; the last step uses mkdir, where EEXIST is
        // accepted because the open below rejects anything at that name that is not a real folder.
        std::filesystem::create_directories(host.parent_path(), error);
        if (error)
            return Fd();
        if (::mkdir(host.c_str(), 0755) != 0 && errno != EEXIST) {
            error = lastError();
            return Fd();
        }
    }
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link, and O_DIRECTORY
    // when it is not a folder, so a link or file at the folder's place yields an error instead of
    // a descriptor.
    Fd fd(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        error = lastError();
    return fd;
}

// Writes `contents` to `name` in the folder through a temporary file and a rename, so the file
// is either the old one or the whole new one. rename replaces a name; it never writes through it.
std::error_code writeAtomically(int folder, std::string_view name, std::string_view contents) {
    std::random_device random;
    // A leading dot and a random number give a hidden temporary name; O_EXCL below fails instead
    // of reusing an entry that already has that name.
    const std::string temporary = "." + std::string(name) + "." + std::to_string(random()) + ".tmp";
    Fd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0644));
    if (!fd)
        return lastError();
    std::size_t written = 0;
    // Loops because write may store fewer bytes than asked; EINTR retries, while any other failure
    // or a zero-byte write removes the temporary file and returns the error.
    while (written < contents.size()) {
        const ssize_t n = ::write(fd.get(), contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            auto error = lastError();
            ::unlinkat(folder, temporary.c_str(), 0);
            return error;
        }
        written += static_cast<std::size_t>(n);
    }
    // fsync runs before renameat so the data is flushed before the name switches to it; if either
    // fails, the temporary file is removed and the old file stays under the name.
    if (::fsync(fd.get()) != 0 ||
        ::renameat(folder, temporary.c_str(), folder, std::string(name).c_str()) != 0) {
        auto error = lastError();
        ::unlinkat(folder, temporary.c_str(), 0);
        return error;
    }
    return {};
}

// Builds a random UUID as upper-case hex in 8-4-4-4-12 groups, using std::random_device for the
// bytes if RAND_bytes fails.
std::string newUUID() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device random;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(random());
    }
    // Sets the version-4 nibble and the variant bits that mark a randomly generated UUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // 36 characters plus the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// The contents of a regular file in the folder of at most the size limit; absent otherwise.
std::optional<std::string> readEntry(int folder, const char* name) {
    // The first fstatat, which does not follow links, filters by type and size before opening; the
    // fstat on the open descriptor repeats the type check, since the entry can be swapped between
    // the two calls.
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > static_cast<off_t>(restoreTestMaxBytes))
        return std::nullopt;
    // O_NONBLOCK keeps an open of a FIFO swapped in at this name from blocking; the S_ISREG check
    // after it then rejects it.
    Fd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string contents;
    char buffer[65536];
    // Stops at restoreTestMaxBytes even if the file grew after the size check.
    while (contents.size() < restoreTestMaxBytes) {
        const ssize_t n = ::read(fd.get(), buffer,
                                 std::min(sizeof buffer, restoreTestMaxBytes - contents.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    return contents;
}

} // namespace

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return "";
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    // Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

std::optional<RestoreTestState> startRestoreTest(const Machine& mac,
                                                 const std::optional<RestoreTestState>& previous,
                                                 Date now, std::error_code& error) {
    // Cleared first so a success leaves no error from an earlier call in the caller's variable.
    error.clear();
    Fd folder = openTestFolder(mac, true, error);
    if (!folder)
        return std::nullopt;
    // The new UUID makes each test's contents, and so originalHash, differ from any earlier test
    // file, so a copy left from a previous test cannot pass this one.
    const std::string contents =
        "Quorvane Ombrel restore test\nMade " + isoDateText(now) + "\nCode " + newUUID() +
        "\n\nQuorvane Ombrel made this file to check that Time Machine can restore it.\nYou can "
        "delete this folder at any time.\n";
    // The assignment stores the error and tests it in one step; a non-zero error_code converts to
    // true.
    if ((error = writeAtomically(folder.get(), restoreTestFileName, contents)))
        return std::nullopt;
    RestoreTestState state;
    state.phase = RestoreTestState::Phase::waitingForBackup;
    state.started = now;
    // Kept in the standardised Mac form that restoreTestPathIsOurs compares against later.
    state.folder = folderPath(mac.home);
    state.fileName = std::string(restoreTestFileName);
    // The hash of exactly the bytes written is what checkRestoreTest searches the folder for.
    state.originalHash = sha256Hex(contents);
    // Earlier results carry over so restoreTestDue still sees past passes after a new start.
    if (previous)
        state.results = previous->results;
    return state;
}

bool restoreTestPathIsOurs(const RestoreTestState& state, std::string_view home) {
    // The stored folder is standardised again before the comparison, so an edited but equivalent
    // spelling of the same folder still matches.
    return standardisedMacPath(state.folder) == folderPath(home) &&
           state.fileName == restoreTestFileName;
}

bool restoreTestExcluded(const RestoreTestState& state, const TimeMachineSettings& settings,
                         std::string_view home) {
    const std::string folder = standardisedMacPath(state.folder);
    return std::any_of(settings.excludedPaths.begin(), settings.excludedPaths.end(),
                       [&](const std::string& excluded) {
                           // Each excluded entry has its tilde expanded against home and is
                           // standardised before pathIsWithin compares it with the test folder.
                           return pathIsWithin(folder,
                                               standardisedMacPath(expandTilde(excluded, home)));
                       });
}

void advanceRestoreTest(RestoreTestState& state, const TimeMachineSettings& settings, Date now,
                        const Machine& mac) {
    // Any other phase, or a path not produced for this home, leaves the state untouched, which
    // advancedRestoreTest detects by comparing it with a copy.
    if (state.phase != RestoreTestState::Phase::waitingForBackup ||
        !restoreTestPathIsOurs(state, mac.home))
        return;
    for (const BackupDestination& destination : settings.destinations) {
        const auto last = destination.lastCompleted();
        // Destinations with no completed backup are skipped. With the start at t, a backup
        // completed at t+20s is skipped, while one completed at t+45s qualifies.
        if (!last || secondsBetween(state.started, *last) <= 30)
            continue;
        std::error_code error;
        // A missing or unusable test folder ends this call without changing the state, so a later
        // check tries again.
        Fd folder = openTestFolder(mac, false, error);
        if (!folder)
            return;
        struct stat info {};
        // A missing file passes this test, so writeAtomically then creates the changed version
        // under the name.
        if (::fstatat(folder.get(), state.fileName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(info.st_mode))
            return; // replaced by a link or a folder: never write through or over it
        // writeAtomically returns an empty error_code on success, so the negation means the write
        // worked; only then does the phase advance, and on failure the test stays waiting.
        if (!writeAtomically(folder.get(), state.fileName,
                             "This copy was changed by Quorvane Ombrel.\nRestore the earlier "
                             "version from Time Machine to finish the test.\n")) {
            state.phase = RestoreTestState::Phase::readyToRestore;
            state.changedAt = now;
        }
        // Stops at the first qualifying destination, whether or not the write succeeded.
        return;
    }
}

bool checkRestoreTest(RestoreTestState& state, const std::optional<std::string>& destination,
                      Date now, const Machine& mac) {
    // Outside readyToRestore nothing is read: a passed test reports true again, and any other
    // phase reports false.
    if (state.phase != RestoreTestState::Phase::readyToRestore)
        return state.phase == RestoreTestState::Phase::passed;
    if (!restoreTestPathIsOurs(state, mac.home))
        return false;
    std::error_code error;
    Fd folder = openTestFolder(mac, false, error);
    bool found = false;
    if (folder) {
        // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate
        // is listed while the Fd keeps its own descriptor for readEntry's openat calls.
        const int listing = ::dup(folder.get());
        if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr) {
            std::size_t examined = 0;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                // After maxEntriesChecked entries the scan stops, and the test counts as not found
                // this time.
                if (++examined > maxEntriesChecked)
                    break;
                // Any regular file with the original contents counts, whatever its name, so a
                // restored copy under another name, as Keep Both gives, also passes.
                if (auto contents = readEntry(folder.get(), entry->d_name);
                    contents && sha256Hex(*contents) == state.originalHash) {
                    found = true;
                    break;
                }
            }
            ::closedir(dir);
        } else if (listing >= 0) {
            ::close(listing);
        }
    }
    // A pass records finishedAt, clears the note and appends a result; later calls return at the
    // phase test, so one pass adds one result.
    if (found) {
        state.phase = RestoreTestState::Phase::passed;
        state.finishedAt = now;
        state.note.reset();
        state.results.push_back({now, true, destination});
        return true;
    }
    // A miss keeps the phase at readyToRestore and only sets a note naming when the file was
    // changed, so the user can restore and check again.
    state.note = "The restored file isn't there yet. Restore \"" + state.fileName +
                 "\" from a backup made before " + shortDate(state.changedAt.value_or(now), now) +
                 ", then check again.";
    return false;
}

std::string restoreTestLine(const std::optional<RestoreTestState>& state, Date now) {
    if (!state)
        return "Restore test: not done yet.";
    switch (state->phase) {
    case RestoreTestState::Phase::waitingForBackup:
        return "Restore test: waiting for Time Machine to back up the test file (made " +
               shortDate(state->started, now) + ").";
    case RestoreTestState::Phase::readyToRestore:
        return "Restore test: ready. Restore \"" + state->fileName +
               "\" from Time Machine, then check.";
    case RestoreTestState::Phase::passed:
        return "Restore test passed " + relativeDays(state->finishedAt.value_or(now), now) +
               ": one test file came back from Time Machine unchanged. That doesn't prove every "
               "file can be restored.";
    case RestoreTestState::Phase::failed:
        // A failed test shows its note after a colon when it has one, and otherwise ends with a
        // full stop.
        return "Restore test didn't pass" + (state->note ? ": " + *state->note : std::string("."));
    }
    return "Restore test: not done yet.";
}

// Searches from the newest result for the last pass; results are appended in time order. With days
// 30 the test is due once that pass is more than 2,592,000 seconds old, and failures after it do
// not change this.
bool restoreTestDue(const std::optional<RestoreTestState>& state, Date now, int days) {
    if (!state)
        return true;
    for (auto result = state->results.rbegin(); result != state->results.rend(); ++result) {
        if (result->passed)
            return secondsBetween(result->date, now) > days * 86400.0;
    }
    return true;
}

} // namespace quorvane
