#include "notes/external_files.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_operations.hpp"
#include "notes_fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velm::notes {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

class ExternalFiles : public ::testing::Test {
  protected:
    test::NoteStoreFixture store;
    fs::path outside(const std::string& name) const { return store.root() / "outside" / name; }
};

TEST_F(ExternalFiles, ReadKeepsEveryByteAndRefusesBadText) {
    const std::string text = "\xEF\xBB\xBF# Title\r\nline\r\n";
    write_file(outside("bom.md"), text);
    EXPECT_EQ(read_external_file(outside("bom.md")).value(), text);

    write_file(outside("bad.txt"), std::string("ok\xff", 3));
    auto bad = read_external_file(outside("bad.txt"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, "io");
    EXPECT_EQ(bad.error().message, "stream did not contain valid UTF-8");
    EXPECT_EQ(read_external_file(outside("missing.md")).error().code, "io");
    EXPECT_EQ(read_external_file(store.root()).error().code, "io");
}

TEST_F(ExternalFiles, SaveWritesExactBytesInPlaceAndKeepsTheFileTheUsers) {
    fs::path file = outside("deep/er/note.md");
    ASSERT_TRUE(save_external_file(file, "a\r\nb\n").has_value());
    EXPECT_EQ(read_file(file), "a\r\nb\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(save_external_file(file, "").has_value());
    EXPECT_EQ(read_file(file), "");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Only the file itself is in the folder: no temporary sibling is left.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);

    // Through a link, the file it names is rewritten and the link stays a link.
    fs::path link = outside("link.md");
    fs::create_symlink(file, link);
    ASSERT_TRUE(save_external_file(link, "via link").has_value());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(file), "via link");
}

ino_t inode_of(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_ino;
}

fs::path outside_saves() {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "com.velm.jotleaf" / "outside-saves";
}

bool no_copy_left() {
    std::error_code ec;
    return !fs::exists(outside_saves(), ec) || fs::is_empty(outside_saves(), ec);
}

TEST(OutsideSaveMethod, ReplacesOnlyAFileOfOneNameOurOwnInAFolderThatTakesNewFiles) {
    struct Case {
        nlink_t links;
        uid_t owner;
        bool folder_writable;
        uid_t writer;
        OutsideSaveMethod expected;
    };
    const auto replace = OutsideSaveMethod::replace_through_sibling;
    const auto in_place = OutsideSaveMethod::in_place_after_copy;
    const Case cases[] = {
        {1, 1000, true, 1000, replace},  {2, 1000, true, 1000, in_place}, {1, 1000, false, 1000, in_place},
        {1, 1001, true, 1000, in_place}, {1, 1001, true, 0, replace},     {3, 0, true, 0, in_place},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outside_save_method(c.links, c.owner, c.folder_writable, c.writer), c.expected)
            << c.links << " " << c.owner << " " << c.folder_writable << " " << c.writer;
}

// A second name of the file (a hard link) stays the file's: the save writes over the same inode,
// after a copy of the old bytes was safe, and the copy is gone once the save is through.
TEST_F(ExternalFiles, SaveOfAHardLinkedFileKeepsEveryNameOnOneFile) {
    fs::path file = outside("linked.md");
    fs::path other = outside("other-name.md");
    write_file(file, "old text that is longer than the new one\n");
    fs::create_hard_link(file, other);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const ino_t inode = inode_of(file);
    for (const std::string& text : std::vector<std::string>{"short\n", std::string(200000, 'z') + "\n", ""}) {
        ASSERT_TRUE(save_external_file(file, text).has_value());
        EXPECT_EQ(read_file(file), text);
        EXPECT_EQ(read_file(other), text);
        EXPECT_EQ(inode_of(file), inode);
        EXPECT_EQ(fs::hard_link_count(file), 2u);
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_TRUE(no_copy_left());
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 2u) << "no sibling left beside the file";
}

// A writable file in a folder its user cannot write in. Root writes in any folder, so the case runs
// as uid 65534 in a child process, which needs root to become; skipped otherwise.
TEST_F(ExternalFiles, SaveInAFolderTheUserCannotWriteInWritesInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the save as another user";
    // Below the system's temporary folder, which every user may pass through.
    const fs::path scratch = test::make_unique_dir(fs::temp_directory_path(), "velm-locked-");
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{scratch};
    ::chmod(scratch.c_str(), 0755);
    const fs::path folder = scratch / "locked";
    const fs::path file = folder / "note.md";
    const fs::path data_home = scratch / "nobody-data";
    write_file(file, "old\n");
    fs::create_directories(data_home);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(data_home.c_str(), 65534, 65534), 0);
    ::chmod(folder.c_str(), 0755);
    const ino_t inode = inode_of(file);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        if (::access(folder.c_str(), W_OK) == 0)
            ::_exit(4); // the folder must refuse this user
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        auto saved = save_external_file(file, "new\r\ntext\n");
        if (!saved) {
            std::fprintf(stderr, "%s\n", to_string(saved.error()).c_str());
            ::_exit(5);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(file), "new\r\ntext\n");
    EXPECT_EQ(inode_of(file), inode);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_TRUE(fs::is_empty(data_home / "com.velm.jotleaf" / "outside-saves"));
}

TEST_F(ExternalFiles, ModifiedTimeKeepsTheSubMillisecondPart) {
    fs::path file = outside("t.md");
    write_file(file, "x");
    struct timespec times[2] = {{1'700'000'000, 123'400'100}, {1'700'000'000, 123'400'100}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto ms = get_file_modified_time(file);
    ASSERT_TRUE(ms.has_value());
    EXPECT_NEAR(*ms, 1'700'000'000'123.4001, 1e-3);
    EXPECT_GT(*ms - 1'700'000'000'123.4, 0.00005);
    EXPECT_EQ(get_file_modified_time(outside("none")).error().code, "io");
}

TEST_F(ExternalFiles, ImportTitles) {
    struct Case {
        std::string name;
        std::string content;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"a.md", "# Weekly plan\nbody", "Weekly plan"},
        {"b.md", "   # Weekly plan   \r\nbody", "Weekly plan"},
        {"c.md", "\xEF\xBB\xBF\xEF\xBB\xBF# With marks", "With marks"},
        {"From name.md", "## Not a title", "From name"},
        {"Hash.md", "#NoSpace", "Hash"},
        {"Tab.md", "#\tTab", "Tab"},
        {"Empty heading.md", "#   \nx", "Empty heading"},
        {"   .md", "", "导入笔记"},
        {"upper.MD", "text", "upper"},
    };
    for (const auto& c : cases) {
        write_file(outside(c.name), c.content);
        auto note = import_markdown_note(store.paths(), outside(c.name), "");
        ASSERT_TRUE(note.has_value()) << c.name << ": " << note.error().message;
        EXPECT_EQ(note->title, c.title) << c.name;
        EXPECT_EQ(note->content, c.content) << c.name;
    }
}

TEST_F(ExternalFiles, ImportRefusalsCreateNoNote) {
    write_file(outside("n.markdown"), "x");
    write_file(outside("n.txt"), "x");
    write_file(outside("n.md"), "x");
    for (const char* name : {"n.markdown", "n.txt", "noext"}) {
        auto note = import_markdown_note(store.paths(), outside(name), "");
        ASSERT_FALSE(note.has_value());
        EXPECT_EQ(note.error().code, "unsupportedFile");
        EXPECT_EQ(note.error().message, "只支持导入 .md 文件");
    }
    EXPECT_EQ(import_markdown_note(store.paths(), outside("n.md"), "Gone").error().code, "categoryNotFound");
    EXPECT_TRUE(load_metadata(store.data())->notes.empty());
}

TEST_F(ExternalFiles, ExportWritesTheStoredTextExactly) {
    auto note = insert_note(store.paths(), SaveNoteRequest{"Title", "body\r\nonly", ""}).value();
    fs::path target = outside("sub/out.anything");
    ASSERT_TRUE(export_note_markdown(store.paths(), note.id, target).has_value());
    EXPECT_EQ(read_file(target), "body\r\nonly");
    auto missing = export_note_markdown(store.paths(), "nope", outside("never.md"));
    EXPECT_EQ(missing.error().code, "noteNotFound");
    EXPECT_FALSE(fs::exists(outside("never.md")));
}

} // namespace
} // namespace velm::notes
