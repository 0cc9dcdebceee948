#include "notes/metadata_store.hpp"
#include "notes/note_moves.hpp"
#include "notes/note_operations.hpp"
#include "notes/note_order.hpp"
#include "notes_fixture.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace velm::notes {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

class NoteMoves : public ::testing::Test {
  protected:
    test::NoteStoreFixture store;
    Note a, b, c; // a and b in Work, c uncategorised; created a, b, c (c newest)

    void SetUp() override {
        fs::create_directories(store.notes() / "Work");
        fs::create_directories(store.notes() / "Home");
        a = create("a", "Work");
        b = create("b", "Work");
        c = create("c", "");
    }
    Note create(std::string title, std::string category) {
        auto note =
            insert_note(store.paths(), SaveNoteRequest{std::move(title), "text", std::move(category)});
        EXPECT_TRUE(note.has_value());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return note.value_or(Note{});
    }
    std::string titles(const std::vector<NoteMetadata>& list) const {
        std::string out;
        for (const auto& e : list)
            out += e.title;
        return out;
    }
};

TEST_F(NoteMoves, RefusalsChangeNothing) {
    struct Case {
        const char* what;
        std::string id, category;
        std::optional<std::string> anchor;
        std::string placement;
        const char* code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"placement with a capital", a.id, "Work", std::nullopt, "After", "notePositionInvalid",
         "笔记排序位置无效"},
        {"anchor in another category", a.id, "Work", c.id, "before", "notePositionInvalid",
         "目标笔记不属于该分类"},
        {"unknown anchor", a.id, "Work", "zz", "before", "noteNotFound", "Note zz was not found"},
        {"unknown note", "zz", "Work", std::nullopt, "after", "noteNotFound", "Note zz was not found"},
        {"missing category", a.id, "Gone", std::nullopt, "after", "categoryNotFound", "分类「Gone」不存在"},
    };
    const std::string before = read_file(store.metadata());
    for (const auto& k : cases) {
        auto result = reposition_note(store.paths(), k.id, k.category, k.anchor, k.placement);
        ASSERT_FALSE(result.has_value()) << k.what;
        EXPECT_EQ(result.error().code, k.code) << k.what;
        EXPECT_EQ(result.error().message, k.message) << k.what;
    }
    auto placement = reposition_note(store.paths(), a.id, "Work", std::nullopt, "After");
    EXPECT_EQ(placement.error().details.at("placement"), "After");
    auto foreign = reposition_note(store.paths(), a.id, "Work", c.id, "before");
    EXPECT_EQ(foreign.error().details.at("noteId"), c.id);
    EXPECT_EQ(foreign.error().details.at("category"), "Work");
    EXPECT_EQ(read_file(store.metadata()), before);
}

TEST_F(NoteMoves, MoveIntoOwnCategoryWritesNothing) {
    const std::string before = read_file(store.metadata());
    auto entry = move_note_to_category(store.paths(), a.id, "work");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->category, "Work");
    EXPECT_EQ(read_file(store.metadata()), before);
    EXPECT_FALSE(load_metadata(store.data())->note_order.has_value());
}

TEST_F(NoteMoves, MoveToAnotherCategoryMovesTheFileAndWritesTheOrder) {
    auto entry = move_note_to_category(store.paths(), c.id, "WORK");
    ASSERT_TRUE(entry.has_value()) << entry.error().message;
    EXPECT_EQ(entry->category, "Work");
    EXPECT_EQ(entry->updated_at, c.updated_at);
    EXPECT_TRUE(fs::exists(store.notes() / "Work" / c.file_name));
    EXPECT_FALSE(fs::exists(store.notes() / c.file_name));
    // Newest first was c, b, a; c now follows the last note of Work.
    auto index = load_metadata(store.data());
    ASSERT_TRUE(index->note_order.has_value());
    EXPECT_EQ(*index->note_order, (std::vector<std::string>{b.id, a.id, c.id}));
    EXPECT_EQ(titles(*read_note_list(store.paths())), "bac");

    // Into a category with no listed note: last of all; to "" puts the file into "notes".
    ASSERT_TRUE(move_note_to_category(store.paths(), b.id, "Home").has_value());
    EXPECT_EQ(titles(*read_note_list(store.paths())), "acb");
    ASSERT_TRUE(move_note_to_category(store.paths(), b.id, "").has_value());
    EXPECT_TRUE(fs::exists(store.notes() / b.file_name));
}

TEST_F(NoteMoves, RepositionWithinACategoryMovesNoFile) {
    auto list = reposition_note(store.paths(), a.id, "Work", b.id, "before");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(titles(*list), "cab");
    EXPECT_TRUE(fs::exists(store.notes() / "Work" / a.file_name));
    auto after = reposition_note(store.paths(), a.id, "Work", b.id, "after");
    EXPECT_EQ(titles(*after), "cba");
    const std::string before = read_file(store.metadata());
    auto same = reposition_note(store.paths(), a.id, "Work", a.id, "after");
    EXPECT_EQ(titles(*same), "cba");
    EXPECT_EQ(read_file(store.metadata()), before);
}

TEST_F(NoteMoves, ATakenFileNameInTheTargetFolderIsAConflict) {
    write_file(store.notes() / "Home" / a.file_name, "someone else");
    const std::string before = read_file(store.metadata());
    auto result = move_note_to_category(store.paths(), a.id, "Home");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "noteMoveConflict");
    EXPECT_EQ(result.error().message, "目标分类已有同名笔记文件");
    EXPECT_EQ(read_file(store.notes() / "Home" / a.file_name), "someone else");
    EXPECT_TRUE(fs::exists(store.notes() / "Work" / a.file_name));
    EXPECT_EQ(read_file(store.metadata()), before);
}

TEST_F(NoteMoves, FailedIndexWritePutsTheFileBack) {
    const std::string before = read_file(store.metadata());
    fs::create_directories(store.data() / "metadata.json.tmp" / "x");
    auto result = move_note_to_category(store.paths(), a.id, "Home");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "io");
    EXPECT_TRUE(fs::exists(store.notes() / "Work" / a.file_name));
    EXPECT_FALSE(fs::exists(store.notes() / "Home" / a.file_name));
    EXPECT_EQ(read_file(store.metadata()), before);
}

TEST_F(NoteMoves, NotesWithoutFilesLeaveTheOrder) {
    ASSERT_TRUE(initialize_note_order(store.paths()).has_value());
    fs::remove(store.notes() / "Work" / b.file_name);
    auto missing = move_note_to_category(store.paths(), b.id, "Home");
    EXPECT_EQ(missing.error().code, "noteNotFound");
    ASSERT_TRUE(reposition_note(store.paths(), a.id, "Home", std::nullopt, "after").has_value());
    auto order = *load_metadata(store.data())->note_order;
    EXPECT_EQ(std::count(order.begin(), order.end(), b.id), 0);
    EXPECT_EQ(order.size(), 2u);
}

} // namespace
} // namespace velm::notes
