#include "notes/capture_notes.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_operations.hpp"
#include "notes/note_order.hpp"
#include "notes_fixture.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace velm::notes {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

class NoteOperations : public ::testing::Test {
  protected:
    test::NoteStoreFixture store;
    std::size_t trash_count() const { return test::PrivateTrash::instance().names().size(); }
    Note create(std::string title, std::string content, std::string category = "") {
        auto note = insert_note(store.paths(),
                                SaveNoteRequest{std::move(title), std::move(content), std::move(category)});
        EXPECT_TRUE(note.has_value()) << (note ? "" : note.error().message);
        return note.value_or(Note{});
    }
};

TEST_F(NoteOperations, CreateWritesFileAndEntryThenReadsBack) {
    Note note = create("  My title ", "hello world\n");
    EXPECT_EQ(note.title, "  My title ");
    EXPECT_EQ(note.file_name, note.id + "_My_title.md");
    EXPECT_EQ(note.word_count, 10u);
    EXPECT_EQ(note.created_at, note.updated_at);
    EXPECT_EQ(read_file(store.notes() / note.file_name), "hello world\n");
    auto index = load_metadata(store.data());
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(index->notes.size(), 1u);
    EXPECT_EQ(index->notes[0].preview, "hello world");

    auto read = read_note(store.paths(), note.id);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, note);
    // No temporary sibling is left beside the note file.
    for (const auto& e : fs::directory_iterator(store.notes()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST_F(NoteOperations, CreateIntoMissingCategoryWritesNothing) {
    auto note = insert_note(store.paths(), SaveNoteRequest{"t", "c", "Gone"});
    ASSERT_FALSE(note.has_value());
    EXPECT_EQ(note.error().code, "categoryNotFound");
    auto index = load_metadata(store.data());
    EXPECT_TRUE(index->notes.empty());
    EXPECT_TRUE(fs::is_empty(store.notes()));
}

TEST_F(NoteOperations, CreatedNoteGoesFirstInAManualOrder) {
    Note a = create("a", "1");
    ASSERT_TRUE(initialize_note_order(store.paths()).has_value());
    Note b = create("b", "2");
    auto list = read_note_list(store.paths());
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, b.id);
    EXPECT_EQ((*list)[1].id, a.id);
}

TEST_F(NoteOperations, UpdateRenamesTheFileAndSendsTheOldOneToTheTrash) {
    fs::create_directories(store.notes() / "Work");
    Note note = create("First", "one");
    std::size_t before = trash_count();
    auto updated = update_note(store.paths(), note.id, SaveNoteRequest{"Second", "two words", "work"});
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    EXPECT_EQ(updated->category, "Work");
    EXPECT_EQ(updated->file_name, note.id + "_Second.md");
    EXPECT_EQ(updated->created_at, note.created_at);
    EXPECT_GE(updated->updated_at, note.updated_at);
    EXPECT_EQ(read_file(store.notes() / "Work" / updated->file_name), "two words");
    EXPECT_FALSE(fs::exists(store.notes() / note.file_name));
    EXPECT_EQ(trash_count(), before + 1);
}

TEST_F(NoteOperations, UpdateWithSameNameRewritesInPlaceAndTrashesNothing) {
    Note note = create("Same", "old");
    std::size_t before = trash_count();
    auto updated = update_note(store.paths(), note.id, SaveNoteRequest{"Same", "new", ""});
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(read_file(store.notes() / note.file_name), "new");
    EXPECT_EQ(trash_count(), before);

    // The old file already gone: the new one is written, nothing is trashed.
    fs::remove(store.notes() / note.file_name);
    auto again = update_note(store.paths(), note.id, SaveNoteRequest{"Other", "x", ""});
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(fs::exists(store.notes() / again->file_name));
    EXPECT_EQ(trash_count(), before);
}

TEST_F(NoteOperations, FailedIndexSaveKeepsTheOldFileAndIndex) {
    Note note = create("Keep", "old text");
    const std::string index_before = read_file(store.metadata());
    // The atomic writer's temporary file cannot be created while a folder holds its name.
    fs::create_directories(store.data() / "metadata.json.tmp" / "x");
    auto updated = update_note(store.paths(), note.id, SaveNoteRequest{"Renamed", "new text", ""});
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(read_file(store.metadata()), index_before);
    EXPECT_EQ(read_file(store.notes() / note.file_name), "old text");
}

TEST_F(NoteOperations, UpdateOfCaptureNoteKeepsThePictureLink) {
    // A 1x1 PNG.
    const std::vector<std::uint8_t> png = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
        0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    auto note = insert_capture_note(store.paths(), SaveNoteRequest{"cap", "", ""}, png, {});
    ASSERT_TRUE(note.has_value()) << note.error().message;
    const std::string link = "![截图](images/" + note->id + "/capture.png)";
    auto updated = update_note(store.paths(), note->id, SaveNoteRequest{"cap", "text only", ""});
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    EXPECT_EQ(updated->content, "text only\n\n" + link);
    EXPECT_EQ(read_file(store.notes() / updated->file_name), updated->content);
    auto emptied = update_note(store.paths(), note->id, SaveNoteRequest{"cap", "", ""});
    ASSERT_TRUE(emptied.has_value());
    EXPECT_EQ(emptied->content, link);
}

TEST_F(NoteOperations, UnknownAndUnsafeIds) {
    struct Case {
        const char* what;
        Result<> result;
        const char* code;
    };
    const SaveNoteRequest request{"t", "c", ""};
    std::vector<Case> cases;
    cases.push_back({"get", test::outcome(read_note(store.paths(), "nope")), "noteNotFound"});
    cases.push_back({"update", test::outcome(update_note(store.paths(), "nope", request)), "noteNotFound"});
    cases.push_back({"delete", delete_note(store.paths(), "nope"), "noteNotFound"});
    cases.push_back(
        {"update with a path id", test::outcome(update_note(store.paths(), "../x", request)), "unsafePath"});
    for (auto& c : cases) {
        ASSERT_FALSE(c.result.has_value()) << c.what;
        EXPECT_EQ(c.result.error().code, c.code) << c.what;
    }
}

TEST_F(NoteOperations, GetOfNoteFileThatIsNotUtf8FailsButTheNoteStaysListed) {
    Note note = create("Bytes", "x");
    write_file(store.notes() / note.file_name, std::string("\xc3\x28", 2));
    auto read = read_note(store.paths(), note.id);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, "io");
    auto list = read_note_list(store.paths());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->size(), 1u);
}

TEST_F(NoteOperations, DeleteTrashesTheFileAndRemovesEntryOrderAndAttachments) {
    Note keep = create("keep", "1");
    Note gone = create("gone", "2");
    ASSERT_TRUE(initialize_note_order(store.paths()).has_value());
    write_file(store.data() / "images" / gone.id / "pic.png", "png");
    std::size_t before = trash_count();
    ASSERT_TRUE(delete_note(store.paths(), gone.id).has_value());
    EXPECT_EQ(trash_count(), before + 1);
    EXPECT_FALSE(fs::exists(store.data() / "images" / gone.id));
    auto index = load_metadata(store.data());
    ASSERT_EQ(index->notes.size(), 1u);
    EXPECT_EQ(index->notes[0].id, keep.id);
    EXPECT_EQ(*index->note_order, (std::vector<std::string>{keep.id}));
}

TEST_F(NoteOperations, DeleteOfNoteWhoseFileIsGoneStillSucceeds) {
    Note note = create("gone", "2");
    fs::remove(store.notes() / note.file_name);
    std::size_t before = trash_count();
    ASSERT_TRUE(delete_note(store.paths(), note.id).has_value());
    EXPECT_EQ(trash_count(), before);
    EXPECT_TRUE(load_metadata(store.data())->notes.empty());
}

TEST_F(NoteOperations, DeleteOnAVolumeWithoutTrashFailsAndKeepsTheNote) {
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    fs::path shm = test::make_unique_dir("/dev/shm", "velm-notes-");
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{shm};
    ::setenv("VELM_JOTLEAF_DATA_DIR", (shm / "data").c_str(), 1);
    AppPaths paths{store.paths().config_dir, shm / "data"};
    auto note = insert_note(paths, SaveNoteRequest{"t", "keep me", ""});
    ASSERT_TRUE(note.has_value()) << note.error().message;
    auto deleted = delete_note(paths, note->id);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().code, "trash");
    EXPECT_TRUE(deleted.error().message.starts_with("移入回收站失败: ")) << deleted.error().message;
    EXPECT_EQ(read_file(paths.data_dir / "notes" / note->file_name), "keep me");
    EXPECT_EQ(read_note_list(paths)->size(), 1u);
}

} // namespace
} // namespace velm::notes
