#include "platform/trash.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velm::platform {
namespace {

namespace fs = std::filesystem;

fs::path unique_dir(const fs::path& parent, const char* prefix) {
    fs::create_directories(parent);
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    return ::mkdtemp(pattern.data());
}

// Runs in a child process so that GLib reads a private XDG_DATA_HOME and the user's own trash is
// never touched.
TEST(Trash, FilesAndFoldersOnTheHomeVolumeGoToTheTrash) {
    EXPECT_EXIT(
        {
            const char* home = std::getenv("HOME");
            fs::path root =
                unique_dir(fs::path(home ? home : "/tmp") / ".cache" / "velm-tests", "trash-test-");
            ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
            std::ofstream(root / "note.md") << "keep me";
            fs::create_directories(root / "folder" / "inner");
            bool ok = move_to_trash(root / "note.md").has_value() &&
                      move_to_trash(root / "folder").has_value() && !fs::exists(root / "note.md") &&
                      !fs::exists(root / "folder") &&
                      fs::exists(root / "xdg" / "Trash" / "files" / "note.md") &&
                      fs::exists(root / "xdg" / "Trash" / "info" / "note.md.trashinfo") &&
                      fs::exists(root / "xdg" / "Trash" / "files" / "folder" / "inner");
            fs::remove_all(root);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Trash, AVolumeWithoutTrashIsRefusedAndNothingIsDeleted) {
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    fs::path root = unique_dir("/dev/shm", "velm-trash-");
    std::ofstream(root / "note.md") << "keep me";
    auto result = move_to_trash(root / "note.md");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "trash");
    EXPECT_TRUE(result.error().message.starts_with("移入回收站失败: ")) << result.error().message;
    EXPECT_GT(result.error().message.size(), std::string("移入回收站失败: ").size());
    EXPECT_EQ(result.error().details.at("path"), (root / "note.md").string());
    EXPECT_TRUE(fs::exists(root / "note.md"));
    auto missing = move_to_trash(root / "missing.md");
    EXPECT_EQ(missing.error().code, "trash");
    fs::remove_all(root);
}

} // namespace
} // namespace velm::platform
