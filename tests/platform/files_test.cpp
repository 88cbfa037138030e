#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Files.h"

namespace fs = std::filesystem;

namespace {

fs::path TempDir(const char* name) {
    fs::path dir = fs::path(TOLVEX_TEST_TMP) / (std::string(name) + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(Files, ReplacesOnlyWithACompleteFile) {
    fs::path dir = TempDir("files-");
    fs::path file = dir / "a.bin";
    std::vector<uint8_t> first{1, 2, 3}, second(100000, 7), read;
    ASSERT_TRUE(platform::WriteFileReplacing(file, first.data(), first.size()));
    ASSERT_TRUE(platform::ReadWholeFile(file, &read, 1 << 20));
    EXPECT_EQ(read, first);
    ASSERT_TRUE(platform::WriteFileReplacing(file, second.data(), second.size()));
    ASSERT_TRUE(platform::ReadWholeFile(file, &read, 1 << 20));
    EXPECT_EQ(read, second);

    // A target that cannot be replaced (a folder) fails and leaves no temporary file.
    fs::create_directories(dir / "folder" / "inside");
    EXPECT_FALSE(platform::WriteFileReplacing(dir / "folder", first.data(), first.size()));
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside"));
    // A missing parent folder fails too.
    EXPECT_FALSE(platform::WriteFileReplacing(dir / "none" / "a.bin", first.data(), first.size()));
    // A new file that its check refuses leaves the old one; the check sees the new bytes.
    std::vector<uint8_t> checked;
    EXPECT_FALSE(platform::WriteFileReplacing(file, first.data(), first.size(), [&](const fs::path& temp) {
        EXPECT_NE(temp, file);
        return platform::ReadWholeFile(temp, &checked, 1 << 20) && false;
    }));
    EXPECT_EQ(checked, first);
    ASSERT_TRUE(platform::ReadWholeFile(file, &read, 1 << 20));
    EXPECT_EQ(read, second);
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(dir)) entries += e.path().filename().string().find(".part") != std::string::npos;
    EXPECT_EQ(entries, 0u);

    // Reading: a missing file, a file above the limit.
    EXPECT_FALSE(platform::ReadWholeFile(dir / "missing", &read, 100));
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(platform::ReadWholeFile(file, &read, second.size() - 1));
    EXPECT_FALSE(platform::ReadWholeFile(dir, &read, 100));
    fs::remove_all(dir);
}

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file holding a secret is its owner's alone from the moment it exists, whatever the umask
// and whatever file it replaces; a planted link at the temporary name is not written through.
TEST(Files, OwnerOnlyFilesAreCreatedAndRewrittenPrivate) {
    fs::path dir = TempDir("files-private-");
    fs::path file = dir / "secret.dat";
    const std::vector<uint8_t> bytes{1, 2, 3};
    const mode_t umaskBefore = umask(0);
    for (mode_t mask : {mode_t(0), mode_t(022)}) {
        SCOPED_TRACE(mask);
        umask(mask);
        fs::remove(file);
        { std::ofstream(file) << "old"; }
        chmod(file.c_str(), 0644);
        mode_t tempMode = 0;
        ASSERT_TRUE(platform::WriteFileReplacing(
            file, bytes.data(), bytes.size(), [&](const fs::path& temp) { return (tempMode = ModeOf(temp)) != 0; },
            platform::FileAccess::OwnerOnly));
        EXPECT_EQ(tempMode, 0600u);
        EXPECT_EQ(ModeOf(file), 0600u);
        // Shared files keep what the umask allows.
        ASSERT_TRUE(platform::WriteFileReplacing(dir / "shared.dat", bytes.data(), bytes.size()));
        EXPECT_EQ(ModeOf(dir / "shared.dat"), 0666u & ~mask);
    }
    umask(umaskBefore);

    fs::path temp = file;
    temp += ".part" + std::to_string(getpid());
    const fs::path victim = dir / "victim";
    { std::ofstream(victim) << "untouched"; }
    fs::create_symlink(victim, temp);
    ASSERT_TRUE(platform::WriteFileReplacing(file, bytes.data(), bytes.size(), nullptr,
                                             platform::FileAccess::OwnerOnly));
    std::vector<uint8_t> read;
    ASSERT_TRUE(platform::ReadWholeFile(victim, &read, 100));
    EXPECT_EQ(std::string(read.begin(), read.end()), "untouched");
    EXPECT_EQ(ModeOf(file), 0600u);
    fs::remove_all(dir);
}

}  // namespace
