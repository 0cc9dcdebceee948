#include "core/atomic_file.hpp"
#include "core/unicode_text.hpp"
#include "notes/capture_notes.hpp"
#include "notes/file_ops.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_operations.hpp"
#include "notes/note_order.hpp"
#include "notes_fixture.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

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

    // A text within the size as sent, past it with the link put back: the file would never open
    // again, so the save is refused and the file keeps its text. With the link in it, it fits.
    const std::string near(kMaxNoteFileBytes - 4, 'x');
    auto refused = update_note(store.paths(), note->id, SaveNoteRequest{"cap", near, ""});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "noteTooLarge");
    EXPECT_EQ(read_file(store.notes() / emptied->file_name), link);
    const std::string with_link = std::string(kMaxNoteFileBytes - link.size(), 'x') + link;
    auto fitted = update_note(store.paths(), note->id, SaveNoteRequest{"cap", with_link, ""});
    ASSERT_TRUE(fitted.has_value()) << fitted.error().message;
    EXPECT_EQ(read_note(store.paths(), note->id)->content.size(), kMaxNoteFileBytes);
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

// A hand-edited or merged index can give two entries one file: deleting either note must leave
// the file that the other still names.
TEST_F(NoteOperations, DeleteNeverTakesAFileAnotherEntryStillNames) {
    Note first = create("shared", "the only copy of this text");
    auto index = load_metadata(store.data());
    ASSERT_TRUE(index.has_value());
    NoteMetadata twin = index->notes[0];
    twin.id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    index->notes.push_back(twin);
    ASSERT_TRUE(save_metadata(store.data(), *index).has_value());

    std::size_t before = trash_count();
    ASSERT_TRUE(delete_note(store.paths(), twin.id).has_value());
    EXPECT_EQ(trash_count(), before);
    auto kept = read_note(store.paths(), first.id);
    ASSERT_TRUE(kept.has_value()) << kept.error().message;
    EXPECT_EQ(kept->content, "the only copy of this text");
    // Once no entry names it, the file goes to the trash as usual.
    ASSERT_TRUE(delete_note(store.paths(), first.id).has_value());
    EXPECT_EQ(trash_count(), before + 1);
    EXPECT_FALSE(fs::exists(store.notes() / first.file_name));
}

// A title of 48 emoji makes a file name near the 255-byte limit; the hidden names a save gives the
// outside version and its staged text must still fit, whatever the title.
TEST_F(NoteOperations, SaveOverAnOutsideRewriteFitsTheNameLimitWhateverTheTitle) {
    std::string emoji;
    for (int i = 0; i < 48; ++i)
        emoji += "\xF0\x9F\x98\x80";
    for (const std::string& title : {emoji, emoji + " and more text", std::string(60, 'x')}) {
        SCOPED_TRACE(title.size());
        Note note = create(title, "mine");
        ASSERT_LE(note.file_name.size(), 255u);
        ASSERT_TRUE(read_note(store.paths(), note.id).has_value());
        const fs::path file = store.notes() / note.file_name;
        write_file(store.notes() / ".sync.tmp", "outside text");
        fs::rename(store.notes() / ".sync.tmp", file);
        std::size_t before = trash_count();
        auto saved = update_note(store.paths(), note.id, SaveNoteRequest{title, "page text", ""});
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        EXPECT_EQ(read_file(file), "page text");
        EXPECT_EQ(trash_count(), before + 1) << "the outside text is not in the trash";
        for (const auto& e : fs::directory_iterator(store.notes()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    }
}

// Files put in the notes folder by someone else: a sync tool's placeholder of zero bytes, a log,
// a text in another encoding. The list shows each from a bounded read, opening one over the size
// limit is refused before it is read, and none of them changes on disk.
TEST_F(NoteOperations, NoteFilesOfAnySizeListFromABoundedReadAndOpenOnlyWithinTheLimit) {
    const std::string placeholder_id = "1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e";
    const std::string log_id = "2c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f";
    const std::string at_limit_id = "3d4e5f6a-7b8c-4d9e-8f0a-2b3c4d5e6f7a";
    const std::string gbk_id = "4e5f6a7b-8c9d-4e0f-9a1b-3c4d5e6f7a8b";
    fs::create_directories(store.notes());
    const fs::path placeholder = store.notes() / (placeholder_id + "_Placeholder.md");
    const fs::path log = store.notes() / (log_id + "_Log.md");
    const fs::path at_limit = store.notes() / (at_limit_id + "_Limit.md");
    const fs::path gbk = store.notes() / (gbk_id + "_GBK.md");
    {
        std::ofstream(placeholder).close();
        fs::resize_file(placeholder, std::uintmax_t{1} << 30); // sparse: no disk space taken
        std::ofstream out(log, std::ios::binary);
        out << "# Server log\n";
        const std::string line = "2026-12-17 05:00:00 INFO \xE4\xB8\xAD request served\n";
        while (static_cast<std::size_t>(out.tellp()) < kMaxNoteFileBytes + 1000)
            out << line;
        std::ofstream(at_limit, std::ios::binary) << std::string(kMaxNoteFileBytes, 'a');
        std::ofstream(gbk, std::ios::binary) << "\xC4\xE3\xBA\xC3"; // "你好" in GBK
    }
    const auto stamp = [](const fs::path& file) {
        return std::pair(fs::file_size(file), fs::last_write_time(file));
    };
    const auto before = std::vector{stamp(placeholder), stamp(log), stamp(at_limit), stamp(gbk)};
    fs::remove(store.data() / "metadata.json");

    auto list = read_note_list(store.paths());
    ASSERT_TRUE(list.has_value()) << list.error().message;
    std::map<std::string, NoteMetadata> by_id;
    for (const auto& entry : *list)
        by_id[entry.id] = entry;
    ASSERT_EQ(by_id.size(), 4u);
    EXPECT_EQ(by_id[placeholder_id].title, "Placeholder");
    EXPECT_EQ(by_id[placeholder_id].word_count, kMaxNoteFileBytes) << "counted over the bounded read";
    EXPECT_EQ(by_id[log_id].title, "Server log");
    EXPECT_TRUE(by_id[log_id].preview.starts_with("# Server log 2026-12-17")) << by_id[log_id].preview;
    EXPECT_EQ(by_id[at_limit_id].word_count, kMaxNoteFileBytes);
    EXPECT_EQ(by_id[gbk_id].word_count, 0u);

    for (const auto& id : {placeholder_id, log_id}) {
        auto read = read_note(store.paths(), id);
        ASSERT_FALSE(read.has_value()) << id;
        EXPECT_EQ(read.error().code, "noteTooLarge");
        EXPECT_EQ(read.error().message, "笔记文件超过 16 MiB，无法打开");
    }
    auto whole = read_note(store.paths(), at_limit_id);
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    EXPECT_EQ(whole->content.size(), kMaxNoteFileBytes);
    auto encoded = read_note(store.paths(), gbk_id);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().code, "io");
    EXPECT_EQ(encoded.error().message, "stream did not contain valid UTF-8");

    EXPECT_EQ((std::vector{stamp(placeholder), stamp(log), stamp(at_limit), stamp(gbk)}), before);
}

TEST(HiddenSibling, KeepsWithinTheNameLimitAndCutsAtACharacter) {
    const std::string tag(36, 't');
    EXPECT_EQ(hidden_sibling("/d/a.md", tag, ".tmp"), fs::path("/d/.a.md." + tag + ".tmp"));
    std::string long_name;
    for (int i = 0; i < 80; ++i)
        long_name += "\xE4\xB8\xAD"; // three bytes each
    long_name += ".md";
    for (std::string_view suffix : {".tmp", ".outside"}) {
        const std::string name = hidden_sibling("/d/" + long_name, tag, suffix).filename().string();
        EXPECT_LE(name.size(), 255u);
        EXPECT_GE(name.size(), 253u);
        EXPECT_TRUE(is_valid_utf8(name)) << name;
        EXPECT_TRUE(name.ends_with("." + tag + std::string(suffix)));
    }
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
