#include "core/path_ops.hpp"
#include "core/test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velm {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

TEST(PathRules, StripVerbatimPrefix) {
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\Data"), fs::path("C:\\Data"));
    EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share\\x"), fs::path("\\\\server\\share\\x"));
    EXPECT_EQ(strip_verbatim_prefix("/home/me"), fs::path("/home/me"));
}

TEST(PathRules, EqualityAndInside) {
    const std::tuple<const char*, const char*, bool, bool> cases[] = {
        // a, b, a equals b, a lies inside b
        {"/a/b", "/a/b/", true, true},
        {"/a//b/./", "/a/b", true, true},
        {"/a/b/c", "/a/b", false, true},
        {"/a/bc", "/a/b", false, false},
        {"/a/B", "/a/b", false, false},
        {"/a", "/a/b", false, false},
        {"rel/x", "rel", false, true},
    };
    for (const auto& [a, b, equal, inside] : cases) {
        EXPECT_EQ(paths_equal(a, b), equal) << a << " " << b;
        EXPECT_EQ(path_lies_inside(a, b), inside) << a << " " << b;
    }
}

TEST(PathRules, IdentityOfExistingAndNewPaths) {
    test::TempDir dir;
    fs::create_directories(dir / "real" / "sub");
    fs::create_symlink(dir / "real", dir / "link");
    fs::path real = fs::canonical(dir / "real");
    EXPECT_EQ(path_identity(dir / "real/"), real);
    EXPECT_EQ(path_identity(dir / "link"), real);
    EXPECT_EQ(path_identity(dir / "real" / "." / "sub" / ".."), real);
    EXPECT_EQ(path_identity(dir / "link" / "new"), real / "new");
    EXPECT_EQ(path_identity(dir / "link" / "new/"), real / "new");
    EXPECT_EQ(path_identity(dir / "missing" / "new"), dir / "missing" / "new");
    EXPECT_EQ(path_identity("relative-nothing"), fs::path("relative-nothing"));
}

TEST(PathRules, CanonicalInsideGuards) {
    test::TempDir dir;
    fs::create_directories(dir / "data" / "backgrounds");
    write_text(dir / "data" / "metadata.json", "{}");
    write_text(dir / "outside.png", "x");
    fs::create_symlink(dir / "outside.png", dir / "data" / "backgrounds" / "escape.png");
    const fs::path root = dir / "data" / "backgrounds";
    const std::pair<fs::path, bool> cases[] = {
        {root / "bg.png", true},
        {root / "new" / "x.png", true},
        {root, true},
        {root / ".." / "metadata.json", false},
        {root / "x" / ".." / ".." / "metadata.json", false},
        {root / "escape.png", false},
        {dir / "data" / "metadata.json", false},
    };
    for (const auto& [path, inside] : cases)
        EXPECT_EQ(path_lies_inside_canonical(path, root), inside) << path;
}

TEST(PathRules, RebasePath) {
    const std::tuple<const char*, const char*> cases[] = {
        {"/old/backgrounds/bg.png", "/new/backgrounds/bg.png"},
        {"/old", "/new"},
        {"/old//backgrounds/./x.png", "/new/backgrounds/x.png"},
        {"/older/bg.png", "/older/bg.png"},
        {"/elsewhere/bg.png", "/elsewhere/bg.png"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(rebase_path(in, "/old", "/new"), out) << in;
}

class FolderCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        write_text(m_dir / "src" / "a.md", "a");
        write_text(m_dir / "src" / "Work" / "b.md", "b");
        write_text(m_dir / "src" / "Work" / "deep" / "c.md", "c");
        fs::create_directories(m_dir / "src" / "empty");
        fs::create_symlink("a.md", m_dir / "src" / "link.md");
    }
    test::TempDir m_dir;
};

TEST_F(FolderCopy, CopiesTheWholeTree) {
    ASSERT_TRUE(copy_dir_recursive(m_dir / "src", m_dir / "out" / "deeper"));
    fs::path out = m_dir / "out" / "deeper";
    EXPECT_EQ(read_text(out / "Work" / "deep" / "c.md"), "c");
    EXPECT_TRUE(fs::is_directory(out / "empty"));
    EXPECT_TRUE(fs::is_symlink(out / "link.md"));
    EXPECT_EQ(read_text(out / "link.md"), "a");
    // Copying onto itself passes the inside test (and leaves the files as they were).
    EXPECT_TRUE(copy_dir_recursive(m_dir / "src", m_dir / "src"));
    EXPECT_EQ(read_text(m_dir / "src" / "a.md"), "a");
}

TEST_F(FolderCopy, DestinationInsideSourceIsRefusedBeforeAnything) {
    auto r = copy_dir_recursive(m_dir / "src", m_dir / "src" / "Work" / "copy");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "unsafePath");
    EXPECT_EQ(r.error().message, "目标目录不能位于源目录内部");
    EXPECT_FALSE(fs::exists(m_dir / "src" / "Work" / "copy"));
}

TEST_F(FolderCopy, FailedCopyRemovesWhatItMadeAndKeepsWhatWasThere) {
    ASSERT_EQ(::mkfifo((m_dir / "src" / "Work" / "zz-pipe").c_str(), 0600), 0);
    write_text(m_dir / "out" / "theirs.txt", "theirs");
    auto r = copy_dir_recursive(m_dir / "src", m_dir / "out");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "io");
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir / "out"))
        left.push_back(fs::relative(entry.path(), m_dir / "out").string());
    EXPECT_EQ(left, std::vector<std::string>{"theirs.txt"});
    EXPECT_EQ(read_text(m_dir / "src" / "Work" / "deep" / "c.md"), "c");
}

// A copy killed half-way leaves its temporary beside the file it was making. Copied along, the
// next killed copy of it made a longer name again, until a data-folder move failed for good with
// "File name too long".
TEST_F(FolderCopy, AKilledCopysTemporaryIsLeftBehindAndRemoved) {
    const std::vector<std::pair<std::string, bool>> names = {
        {".a.md.0123456789ab.copy", true},
        {".Plan.md.ffffffffffff.copy", true},
        {"..md.0123456789ab.copy.0123456789ab.copy", true},
        {".a.md.0123456789AB.copy", false}, // the tag is lower-case hex
        {".a.md.0123456789a.copy", false},  // eleven digits
        {"a.md.0123456789ab.copy", false},  // no leading dot
        {".a.md0123456789ab.copy", false},
        {".a.md.0123456789ab.copy.md", false},
    };
    for (const auto& [name, temporary] : names)
        write_text(m_dir / "src" / "Work" / name, name);
    ASSERT_TRUE(copy_dir_recursive(m_dir / "src", m_dir / "out"));
    for (const auto& [name, temporary] : names) {
        EXPECT_EQ(fs::exists(m_dir / "out" / "Work" / name), !temporary) << name;
        EXPECT_EQ(fs::exists(m_dir / "src" / "Work" / name), !temporary) << name;
    }
    EXPECT_EQ(read_text(m_dir / "out" / "Work" / "b.md"), "b");
}

TEST_F(FolderCopy, MovePathRenamesOrCopies) {
    ASSERT_TRUE(move_path(m_dir / "src" / "Work", m_dir / "moved" / "Work"));
    EXPECT_EQ(read_text(m_dir / "moved" / "Work" / "deep" / "c.md"), "c");
    EXPECT_FALSE(fs::exists(m_dir / "src" / "Work"));
    ASSERT_TRUE(move_path(m_dir / "src" / "a.md", m_dir / "moved" / "files" / "a.md"));
    EXPECT_EQ(read_text(m_dir / "moved" / "files" / "a.md"), "a");
    EXPECT_FALSE(fs::exists(m_dir / "src" / "a.md"));
}

TEST_F(FolderCopy, CopyFileKeepsTimeAndReplacesWhole) {
    auto when = fs::file_time_type(std::chrono::hours(420000));
    fs::last_write_time(m_dir / "src" / "a.md", when);
    write_text(m_dir / "out" / "a.md", "old and longer");
    ASSERT_TRUE(copy_file_with_attributes(m_dir / "src" / "a.md", m_dir / "out" / "a.md"));
    EXPECT_EQ(read_text(m_dir / "out" / "a.md"), "a");
    EXPECT_EQ(fs::last_write_time(m_dir / "out" / "a.md"), when);
    auto missing = copy_file_with_attributes(m_dir / "src" / "none.md", m_dir / "out" / "a.md");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(read_text(m_dir / "out" / "a.md"), "a");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "out"), fs::directory_iterator()), 1);
}

// Renames cannot cross file systems, so these moves take the copy-and-delete path.
TEST_F(FolderCopy, MovePathAcrossFileSystems) {
    struct stat here {}, shm {};
    if (::stat(m_dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system";
    fs::path other = fs::path("/dev/shm") / ("velm-move-" + std::to_string(::getpid()));
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{other};

    ASSERT_TRUE(move_path(m_dir / "src" / "Work", other / "Work"));
    EXPECT_EQ(read_text(other / "Work" / "deep" / "c.md"), "c");
    EXPECT_FALSE(fs::exists(m_dir / "src" / "Work"));

    // A tree that cannot be copied whole stays whole at its source, and nothing of it arrives.
    write_text(m_dir / "src2" / "a.md", "a");
    write_text(m_dir / "src2" / "sub" / "b.md", "b");
    ASSERT_EQ(::mkfifo((m_dir / "src2" / "sub" / "pipe").c_str(), 0600), 0);
    auto failed = move_path(m_dir / "src2", other / "src2");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "io");
    EXPECT_FALSE(fs::exists(other / "src2"));
    EXPECT_EQ(read_text(m_dir / "src2" / "sub" / "b.md"), "b");
    EXPECT_EQ(read_text(m_dir / "src2" / "a.md"), "a");
}

} // namespace
} // namespace velm
