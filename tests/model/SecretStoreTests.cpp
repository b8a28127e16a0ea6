/*
 * Tests a store of named secrets that is kept as one JSON object in a file inside a private
 * folder. Stores are opened, written and reopened to show that values persist and that the folder
 * and file end with owner-only modes. A file that is a link, a folder, truncated, not UTF-8, not
 * an object or oversized reads as empty, and the next set replaces it with a plain file. The last
 * tests cover a store with no folder and one whose folder cannot be created.
 */
#include "platform/SecretStore.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// lstat is used rather than stat, so a symbolic link reports its own mode; the mask keeps
// permission and special bits and drops the file type.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; a missing file gives an empty string because the stream
    // simply fails.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates parent folders first, so a case can write straight into a folder that does not exist
// yet.
void writeFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class SecretStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The state subfolder does not exist at the start of a test, so the store itself has to create
    // it.
    fs::path folder() const { return fs::path(dir.path().toStdString()) / "state"; }
    fs::path file() const { return folder() / "secrets.json"; }
};

TEST_F(SecretStoreTest, StoresOwnerOnlyAndAnEmptyValueRemovesTheName) {
    {
        SecretStore store(folder());
        EXPECT_EQ(store.get("ntfy-topic"), "");
        store.set("ntfy-topic", "quorvane-mac-0123456789abcdef");
        // A quote and a newline check that values are escaped in JSON and come back unchanged.
        store.set("pushover-user", "u\"ser\n");
        EXPECT_EQ(store.get("pushover-user"), "u\"ser\n");
    }
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
    // A second store (the next launch) reads what the first wrote.
    SecretStore again(folder());
    EXPECT_EQ(again.get("ntfy-topic"), "quorvane-mac-0123456789abcdef");
    // Setting an empty value removes the name, so the JSON below holds only the other key.
    again.set("ntfy-topic", "");
    EXPECT_EQ(again.get("ntfy-topic"), "");
    EXPECT_EQ(nlohmann::json::parse(contentsOf(file())),
              nlohmann::json({{"pushover-user", "u\"ser\n"}}));
    // No temporary files are left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(SecretStoreTest, AFileOthersCouldReadIsNarrowedBeforeItIsRead) {
    writeFile(file(), R"({"pushover-token": "secret"})");
    // Mode 0644 lets group and others read; the store must still return the value and leave the
    // file at 0600.
    fs::permissions(file(), fs::perms(0644));
    SecretStore store(folder());
    EXPECT_EQ(store.get("pushover-token"), "secret");
    EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(SecretStoreTest, HostileFilesReadAsEmptyAndTheNextSetReplacesThem) {
    const fs::path elsewhere = fs::path(dir.path().toStdString()) / "elsewhere.json";
    const std::string elsewhereText = R"({"ntfy-topic": "not-mine"})";
    // Each case removes the folder and builds one bad file from scratch. The store must read
    // nothing from it, and its first set must leave a regular 0600 file that holds only the new
    // key.
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"symbolic link",
         [&] {
             writeFile(elsewhere, elsewhereText);
             fs::create_directories(folder());
             fs::create_symlink(elsewhere, file());
         }},
        {"folder", [&] { fs::create_directories(file() / "inside"); }},
        {"truncated", [&] { writeFile(file(), R"({"ntfy-topic": "abc)"); }},
        {"not UTF-8", [&] { writeFile(file(), "{\"ntfy-topic\": \"ab\xFF\xFE\"}"); }},
        {"not an object", [&] { writeFile(file(), R"(["ntfy-topic", "abc"])"); }},
        {"100 MB",
         [&] {
             writeFile(file(), R"({"ntfy-topic": "abc"})");
             // resize_file pads the valid object with zero bytes up to 100 MB, so the file is both
             // far larger than its content and no longer a single JSON document.
             fs::resize_file(file(), 100u * 1024 * 1024);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        c.make();
        SecretStore store(folder());
        EXPECT_EQ(store.get("ntfy-topic"), "");
        store.set("pushover-user", "key");
        // symlink_status looks at the link itself, so this fails if the set wrote through the link
        // instead of replacing it.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
        EXPECT_EQ(modeOf(file()), 0600u);
        EXPECT_EQ(nlohmann::json::parse(contentsOf(file())),
                  nlohmann::json({{"pushover-user", "key"}}));
        // A fresh store reading the key shows the replacement reached disk.
        EXPECT_EQ(SecretStore(folder()).get("pushover-user"), "key");
    }
    // What the link pointed at was neither read into the store nor changed.
    EXPECT_EQ(contentsOf(elsewhere), elsewhereText);
}

TEST_F(SecretStoreTest, WithoutAFolderNothingIsKept) {
    // Built with no folder, the store accepts set calls but keeps nothing, so get stays empty.
    SecretStore store(std::nullopt);
    store.set("ntfy-topic", "abc");
    EXPECT_EQ(store.get("ntfy-topic"), "");
}

TEST_F(SecretStoreTest, AFailedWriteIsSilentAndKeepsNothing) {
    // A file where the folder should be: nothing can be created under it.
    writeFile(folder(), "not a folder");
    SecretStore store(folder());
    store.set("ntfy-topic", "abc");
    EXPECT_EQ(store.get("ntfy-topic"), "");
    // The blocking file is still a regular file, so the failed set neither removed nor replaced
    // it.
    EXPECT_TRUE(fs::is_regular_file(folder()));
}

} // namespace
} // namespace quorvane
