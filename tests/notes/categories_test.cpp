#include "notes/categories.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_operations.hpp"
#include "notes_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace velm::notes {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

TEST(CategoryNameRule, AcceptsTrimsAndRefuses) {
    std::string bmp255;
    for (int i = 0; i < 85; ++i)
        bmp255 += "字";
    std::string astral128;
    for (int i = 0; i < 128; ++i)
        astral128 += "\U0001F600";
    struct Case {
        std::string name;
        const char* expected; // the trimmed name, or the error code
    };
    const std::vector<Case> cases = {
        {"  Work  ", "Work"},
        {".archive", ".archive"},
        {"COM0", "COM0"},
        {"console", "console"},
        {"con_", "con_"},
        {"a.b", "a.b"},
        {"COM10", "COM10"},
        {std::string(255, 'x'), nullptr},
        {bmp255, nullptr},
        {"", "categoryNameEmpty"},
        {" \u3000 ", "categoryNameEmpty"},
        {".", "categoryNameInvalidChars"},
        {"..", "categoryNameInvalidChars"},
        {"a..b", "categoryNameInvalidChars"},
        {"notes.", "categoryNameInvalidChars"},
        {"CON", "categoryNameInvalidChars"},
        {"con.txt", "categoryNameInvalidChars"},
        {"nul.md", "categoryNameInvalidChars"},
        {"Lpt9", "categoryNameInvalidChars"},
        {"com1", "categoryNameInvalidChars"},
        {"COM\u00B2", "categoryNameInvalidChars"},
        {"a\tb", "categoryNameInvalidChars"},
        {"a\u0085b", "categoryNameInvalidChars"},
        {"a:b", "categoryNameInvalidChars"},
        {"a*b", "categoryNameInvalidChars"},
        {"a/b", "categoryNameInvalidChars"},
        {"../x", "categoryNameInvalidChars"},
        {std::string(256, 'x'), "categoryNameInvalidChars"},
        {astral128, "categoryNameInvalidChars"},
    };
    for (const auto& c : cases) {
        auto result = validate_category_name(c.name, AllowEmpty::no);
        std::string want = c.expected != nullptr ? c.expected : c.name;
        if (result)
            EXPECT_EQ(*result, want) << c.name;
        else
            EXPECT_EQ(result.error().code, want) << c.name;
        if (!result && result.error().code == "categoryNameInvalidChars") {
            EXPECT_EQ(result.error().message, "分类名不能包含特殊字符");
        }
    }
    EXPECT_EQ(validate_category_name("  ", AllowEmpty::yes).value(), "");
}

class Categories : public ::testing::Test {
  protected:
    test::NoteStoreFixture store;
    void folder(const std::string& name) { fs::create_directories(store.notes() / name); }
    Note create(std::string title, std::string category) {
        auto note =
            insert_note(store.paths(), SaveNoteRequest{std::move(title), "text", std::move(category)});
        EXPECT_TRUE(note.has_value()) << (note ? "" : note.error().message);
        return note.value_or(Note{});
    }
};

// The preferences are a few bytes: a sync tool's sparse placeholder at their name reads as no
// preference, as a damaged record does, without its gigabytes in memory first.
TEST_F(Categories, APreferencesFileFarPastItsSizeReadsAsNoPreferenceWithoutBeingReadWhole) {
    fs::create_directories(store.paths().config_dir);
    const fs::path file = store.paths().config_dir / kNotePreferencesFileName;
    write_file(file, R"({"lastNoteCategory":"Work"})");
    ASSERT_EQ(load_note_preferences(store.paths().config_dir)->last_note_category, "Work");
    fs::resize_file(file, std::uintmax_t(4) << 30);
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    auto prefs = load_note_preferences(store.paths().config_dir);
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(prefs.has_value()) << prefs.error().message;
    EXPECT_EQ(prefs->last_note_category, "");
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB more at the peak";
    EXPECT_EQ(fs::file_size(file), std::uintmax_t(4) << 30) << "the file stays as it is";
}

TEST_F(Categories, ListIsSortedBytewiseAndCreatesTheNotesFolder) {
    auto empty = read_category_list(store.paths());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(fs::is_directory(store.notes()));
    for (const char* name : {"Ärger", "Zeta", "alpha", ".hidden", "a..b"})
        folder(name);
    write_file(store.notes() / "loose.md", "x");
    EXPECT_EQ(*read_category_list(store.paths()),
              (std::vector<std::string>{".hidden", "Zeta", "a..b", "alpha", "Ärger"}));
}

TEST_F(Categories, ResolveTakesTheExactFolderFirstThenOneDifferingInCase) {
    folder("work");
    EXPECT_EQ(resolve_category(store.data(), "WORK").value(), "work");
    EXPECT_EQ(resolve_category(store.data(), " work ").value(), "work");
    folder("Work");
    EXPECT_EQ(resolve_category(store.data(), "Work").value(), "Work");
    EXPECT_EQ(resolve_category(store.data(), "work").value(), "work");
    EXPECT_EQ(resolve_category(store.data(), "WORK").value(), "Work");
    EXPECT_EQ(resolve_category(store.data(), "").value(), "");

    auto missing = resolve_category(store.data(), "Gone");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "categoryNotFound");
    EXPECT_EQ(missing.error().message, "分类「Gone」不存在");
    EXPECT_EQ(missing.error().details.at("category"), "Gone");

    write_file(store.notes() / "file", "x");
    EXPECT_EQ(resolve_category(store.data(), "file").error().code, "categoryNotFound");

    // A folder that is a link out of the notes folder is refused.
    fs::create_directories(store.root() / "outside");
    fs::create_directory_symlink(store.root() / "outside", store.notes() / "escape");
    EXPECT_EQ(resolve_category(store.data(), "escape").error().code, "categoryNameInvalidChars");
    folder(" padded");
    EXPECT_EQ(resolve_category(store.data(), " padded").error().code, "categoryNotFound");
}

TEST_F(Categories, CreateTrimsAcceptsExistingAndRefusesFiles) {
    ASSERT_TRUE(insert_category(store.paths(), "  New  ").has_value());
    EXPECT_TRUE(fs::is_directory(store.notes() / "New"));
    EXPECT_TRUE(insert_category(store.paths(), "New").has_value());
    EXPECT_EQ(insert_category(store.paths(), " ").error().code, "categoryNameEmpty");
    write_file(store.notes() / "taken", "x");
    EXPECT_EQ(insert_category(store.paths(), "taken").error().code, "categoryNotFound");
}

TEST_F(Categories, RenameMovesTheFolderAndFollowsInIndexAndPreferences) {
    folder("Work");
    Note note = create("n", "Work");
    ASSERT_TRUE(write_last_category(store.paths(), "Work").has_value());
    ASSERT_TRUE(rename_category(store.paths(), "Work", "  Home  ").has_value());
    EXPECT_FALSE(fs::exists(store.notes() / "Work"));
    EXPECT_TRUE(fs::exists(store.notes() / "Home" / note.file_name));
    auto index = load_metadata(store.data());
    EXPECT_EQ(index->notes[0].category, "Home");
    EXPECT_EQ(index->notes[0].updated_at, note.updated_at);
    EXPECT_EQ(read_last_category(store.paths()).value(), "Home");
    // The same name is no change; letter case alone is a rename here.
    EXPECT_TRUE(rename_category(store.paths(), "Home", "Home").has_value());
    ASSERT_TRUE(rename_category(store.paths(), "Home", "home").has_value());
    EXPECT_TRUE(fs::is_directory(store.notes() / "home"));
}

TEST_F(Categories, RenameOntoAnExistingCategoryChangesNothing) {
    folder("A");
    folder("B");
    write_file(store.notes() / "B" / "keep.md", "b");
    auto result = rename_category(store.paths(), "A", "B");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "categoryAlreadyExists");
    EXPECT_EQ(result.error().message, "分类「B」已存在");
    EXPECT_TRUE(fs::is_directory(store.notes() / "A"));
    EXPECT_EQ(read_file(store.notes() / "B" / "keep.md"), "b");
    EXPECT_EQ(rename_category(store.paths(), "Gone", "C").error().code, "categoryNotFound");
}

TEST_F(Categories, RenameWhoseIndexCannotBeSavedPutsTheFolderBack) {
    folder("Work");
    Note note = create("n", "Work");
    fs::create_directories(store.data() / "metadata.json.tmp" / "x");
    auto result = rename_category(store.paths(), "Work", "Home");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(fs::exists(store.notes() / "Work" / note.file_name));
    EXPECT_FALSE(fs::exists(store.notes() / "Home"));
}

TEST_F(Categories, DeleteMovesNotesUpTrashesTheFolderAndClearsTheLastCategory) {
    folder("Work");
    Note note = create("n", "Work");
    write_file(store.notes() / "Work" / "stray.txt", "stray");
    ASSERT_TRUE(write_last_category(store.paths(), "Work").has_value());
    std::size_t before = test::PrivateTrash::instance().names().size();
    ASSERT_TRUE(delete_category(store.paths(), "work").has_value());
    EXPECT_TRUE(fs::exists(store.notes() / note.file_name));
    EXPECT_FALSE(fs::exists(store.notes() / "Work"));
    EXPECT_EQ(test::PrivateTrash::instance().names().size(), before + 1);
    EXPECT_EQ(load_metadata(store.data())->notes[0].category, "");
    EXPECT_EQ(read_last_category(store.paths()).value(), "");
}

TEST_F(Categories, DeleteNeverReplacesANoteFileOfTheSameName) {
    folder("Work");
    Note note = create("n", "Work");
    write_file(store.notes() / note.file_name, "already here");
    const std::string index_before = read_file(store.metadata());
    auto result = delete_category(store.paths(), "Work");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "noteMoveConflict");
    EXPECT_EQ(read_file(store.notes() / note.file_name), "already here");
    EXPECT_EQ(read_file(store.notes() / "Work" / note.file_name), "text");
    EXPECT_EQ(read_file(store.metadata()), index_before);
}

TEST_F(Categories, DeleteWhoseIndexCannotBeSavedMovesTheNotesBack) {
    folder("Work");
    Note note = create("n", "Work");
    fs::create_directories(store.data() / "metadata.json.tmp" / "x");
    ASSERT_FALSE(delete_category(store.paths(), "Work").has_value());
    EXPECT_TRUE(fs::exists(store.notes() / "Work" / note.file_name));
    EXPECT_FALSE(fs::exists(store.notes() / note.file_name));
}

TEST_F(Categories, DeleteOfAFolderlessNameUncategorisesItsEntries) {
    folder("Work");
    create("n", "Work");
    fs::rename(store.notes() / "Work", store.root() / "moved-away");
    ASSERT_TRUE(delete_category(store.paths(), "Work").has_value());
    EXPECT_EQ(load_metadata(store.data())->notes[0].category, "");
}

TEST_F(Categories, LastCategoryFollowsTheFolders) {
    EXPECT_EQ(read_last_category(store.paths()).value(), "");
    EXPECT_EQ(write_last_category(store.paths(), "Gone").error().code, "categoryNotFound");
    EXPECT_EQ(write_last_category(store.paths(), "  ").value(), "");
    folder("Work");
    EXPECT_EQ(write_last_category(store.paths(), "work").value(), "Work");
    const fs::path prefs = store.paths().config_dir / "note-preferences.json";
    EXPECT_EQ(read_file(prefs), "{\n  \"lastNoteCategory\": \"Work\"\n}\n");

    fs::rename(store.notes() / "Work", store.notes() / "WORK");
    EXPECT_EQ(read_last_category(store.paths()).value(), "WORK");
    EXPECT_EQ(read_file(prefs), "{\n  \"lastNoteCategory\": \"WORK\"\n}\n");
    fs::remove(store.notes() / "WORK");
    EXPECT_EQ(read_last_category(store.paths()).value(), "");
    EXPECT_EQ(read_file(prefs), "{\n  \"lastNoteCategory\": \"\"\n}\n");

    write_file(prefs, "{ corrupt");
    EXPECT_EQ(read_last_category(store.paths()).value(), "");
    EXPECT_EQ(read_file(prefs), "{ corrupt");
}

} // namespace
} // namespace velm::notes
