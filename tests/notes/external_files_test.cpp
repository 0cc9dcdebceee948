#include "notes/external_files.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_operations.hpp"
#include "notes_fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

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
