// The index kept in memory: what it writes, and that every change made from outside shows in what
// the list and the note reads answer.

#include "core/atomic_file.hpp"
#include "core/json_writer.hpp"
#include "notes/categories.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_operations.hpp"
#include "notes/note_order.hpp"
#include "notes_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace velm::notes {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

std::string writer_text(const MetadataFile& index) {
    return dump_json(metadata_file_to_value(index), JsonLayout::pretty).value() + "\n";
}

NoteMetadata entry(std::string id, std::string title, std::string category = "") {
    NoteMetadata e;
    e.id = std::move(id);
    e.title = title;
    e.file_name = e.id + "_" + title + ".md";
    e.category = std::move(category);
    e.created_at = UtcTime(std::chrono::milliseconds(1700000000123));
    e.updated_at = UtcTime(std::chrono::milliseconds(1700000000456));
    e.word_count = 3;
    e.preview = "第一行 \"quoted\" \\ tab\t end";
    return e;
}

TEST(IndexText, SavesExactlyWhatTheJsonWriterWritesAndOnlyRewritesChangedEntries) {
    test::NoteStoreFixture store;
    fs::create_directories(store.data());
    std::vector<MetadataFile> versions;
    versions.push_back(MetadataFile{});
    versions.push_back(MetadataFile{{}, std::vector<std::string>{}});
    versions.push_back(MetadataFile{{entry("a", "甲"), entry("b", "Bee", "工作")}, std::nullopt});
    versions.push_back(MetadataFile{{entry("a", "甲"), entry("b", "Bee", "工作")}, std::vector<std::string>{"b", "a"}});
    auto changed = versions.back();
    changed.notes[1].title = "Changed";
    changed.notes[1].word_count = 99;
    versions.push_back(changed);
    changed.notes.erase(changed.notes.begin());
    versions.push_back(changed);
    for (const auto& index : versions) {
        ASSERT_TRUE(save_metadata(store.data(), index));
        EXPECT_EQ(read_file(store.metadata()), writer_text(index));
        auto loaded = load_metadata(store.data());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(*loaded, index);
    }
    auto list = metadata_list_answer_text(versions[3].notes);
    ASSERT_TRUE(list);
    nlohmann::ordered_json expected = nlohmann::ordered_json::array();
    for (const auto& e : versions[3].notes)
        expected.push_back(note_metadata_to_value(e));
    EXPECT_EQ(*list, dump_json(expected, JsonLayout::compact).value());
}

// Sets a file's or folder's modification time back, as if it had last changed long ago.
void age(const fs::path& path) {
    timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct ChangeCase {
    const char* what;
    // Changes the folder from outside after the store has read it; gives what the list must hold
    // and the note that must fail to read ("" for none).
    std::function<void(test::NoteStoreFixture&, const std::vector<Note>&)> change;
    std::vector<std::string> titles; // expected list, by title, sorted
    int missing_note = -1;           // index into the notes made, whose read must fail
};

std::vector<std::string> listed_titles(const AppPaths& paths) {
    auto list = read_note_list(paths);
    EXPECT_TRUE(list) << (list ? "" : list.error().message);
    std::vector<std::string> titles;
    for (const auto& e : list.value_or(std::vector<NoteMetadata>{}))
        titles.push_back(e.title);
    std::sort(titles.begin(), titles.end());
    auto text = read_note_list_text(paths);
    EXPECT_TRUE(text);
    EXPECT_EQ(nlohmann::json::parse(**text).size(), titles.size()) << "the text answer lists the same notes";
    return titles;
}

TEST(ChangeDetection, OutsideChangesShowInTheListAndTheNoteReads) {
    const ChangeCase cases[] = {
        {"index replaced by rename",
         [](test::NoteStoreFixture& s, const std::vector<Note>&) {
             auto index = read_metadata_file(s.metadata()).value();
             index.notes[0].title = "Renamed";
             ASSERT_TRUE(write_json_atomic(s.metadata(), metadata_file_to_value(index)));
         },
         {"Renamed", "Two", "Three"}},
        {"index edited in place keeping its size",
         [](test::NoteStoreFixture& s, const std::vector<Note>&) {
             std::string text = read_file(s.metadata());
             auto at = text.find("\"title\": \"Two\"");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 14, "\"title\": \"Twx\"");
             struct stat before {};
             ::stat(s.metadata().c_str(), &before);
             // Rewritten through the same inode with the same size.
             int fd = ::open(s.metadata().c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
             ::close(fd);
             struct stat after {};
             ::stat(s.metadata().c_str(), &after);
             ASSERT_EQ(before.st_ino, after.st_ino);
             ASSERT_EQ(before.st_size, after.st_size);
         },
         {"One", "Three", "Twx"}},
        {"note deleted in the same second",
         [](test::NoteStoreFixture& s, const std::vector<Note>& notes) {
             fs::remove(s.notes() / notes[1].file_name);
         },
         {"One", "Three"},
         1},
        {"note deleted later",
         [](test::NoteStoreFixture& s, const std::vector<Note>& notes) {
             // The folder's listing is trusted now: it was taken long after the folder last changed.
             age(s.notes());
             (void)read_note_list(s.paths());
             fs::remove(s.notes() / notes[0].file_name);
         },
         {"Three", "Two"},
         0},
        {"category folder renamed",
         [](test::NoteStoreFixture& s, const std::vector<Note>&) {
             age(s.notes() / "Work");
             (void)read_note_list(s.paths());
             fs::rename(s.notes() / "Work", s.notes() / "Home");
         },
         {"One", "Two"},
         2},
        {"data folder switched",
         [](test::NoteStoreFixture& s, const std::vector<Note>&) {
             fs::path other = s.root() / "other";
             write_file(other / "notes" / "n9_Elsewhere.md", "# Elsewhere\nbody");
             ::setenv("VELM_JOTLEAF_DATA_DIR", other.c_str(), 1);
         },
         {"Elsewhere"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::NoteStoreFixture store;
        std::vector<Note> notes;
        ASSERT_TRUE(insert_category(store.paths(), "Work"));
        for (auto [title, category] : {std::pair{"One", ""}, {"Two", ""}, {"Three", "Work"}}) {
            auto note = insert_note(store.paths(), SaveNoteRequest{title, std::string("# ") + title, category});
            ASSERT_TRUE(note) << note.error().message;
            notes.push_back(*note);
        }
        ASSERT_EQ(listed_titles(store.paths()), (std::vector<std::string>{"One", "Three", "Two"}));
        for (const auto& note : notes)
            ASSERT_TRUE(read_note(store.paths(), note.id));

        c.change(store, notes);
        auto paths = resolve_app_paths();
        ASSERT_TRUE(paths);
        auto expected = c.titles;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed_titles(*paths), expected);
        for (std::size_t i = 0; i < notes.size() && c.titles.size() > 1; ++i) {
            auto read = read_note(*paths, notes[i].id);
            EXPECT_EQ(read.has_value(), static_cast<int>(i) != c.missing_note) << notes[i].title;
        }
    }
}

TEST(StaleEntries, ANoteRemovedFromTheIndexOutsideIsNeverWrittenBackFromMemory) {
    test::NoteStoreFixture store;
    auto note = insert_note(store.paths(), SaveNoteRequest{"Gone", "text", ""});
    ASSERT_TRUE(note);
    ASSERT_TRUE(read_note_list(store.paths()));
    // Another process deletes the note: its file and its entry go, the index is written anew.
    fs::remove(store.notes() / note->file_name);
    auto index = read_metadata_file(store.metadata()).value();
    index.notes.clear();
    ASSERT_TRUE(write_json_atomic(store.metadata(), metadata_file_to_value(index)));

    auto updated = update_note(store.paths(), note->id, SaveNoteRequest{"Gone", "new text", ""});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().code, "noteNotFound");
    EXPECT_FALSE(fs::exists(store.notes() / note->file_name));
    EXPECT_TRUE(read_metadata_file(store.metadata()).value().notes.empty());
}

TEST(SharedDataFolder, EntriesAnotherProcessAddedSurviveOurNextSave) {
    test::NoteStoreFixture store;
    auto ours = insert_note(store.paths(), SaveNoteRequest{"Ours", "a", ""});
    ASSERT_TRUE(ours);
    // Another process adds a note and rewrites the index while ours is kept in memory.
    auto index = read_metadata_file(store.metadata()).value();
    auto theirs = entry("their-id", "Theirs");
    write_file(store.notes() / theirs.file_name, "# Theirs");
    index.notes.push_back(theirs);
    ASSERT_TRUE(write_json_atomic(store.metadata(), metadata_file_to_value(index)));
    ASSERT_TRUE(insert_note(store.paths(), SaveNoteRequest{"Later", "b", ""}));
    auto saved = read_metadata_file(store.metadata()).value();
    std::vector<std::string> titles;
    for (const auto& e : saved.notes)
        titles.push_back(e.title);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Later", "Ours", "Theirs"}));
}

} // namespace
} // namespace velm::notes

namespace velm::notes {
namespace {

// What a crash between a move's file step and its index save leaves behind, and what the next
// start must show: the note, in the folder its file stands in.
TEST(DisplacedNoteFiles, AFileLeftInAnotherCategoryFolderIsFollowedOnTheNextLoad) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& notes, const std::string& file)> crash;
        std::string listed_category; // "" with listed=false: not listed at all
        bool listed;
    };
    const std::vector<Case> cases = {
        {"move killed after the rename",
         [](const fs::path& notes, const std::string& file) { fs::rename(notes / "Work" / file, notes / "生活" / file); },
         "生活", true},
        {"move to the root killed after the rename",
         [](const fs::path& notes, const std::string& file) { fs::rename(notes / "Work" / file, notes / file); }, "",
         true},
        {"category rename killed after the folder rename",
         [](const fs::path& notes, const std::string&) { fs::rename(notes / "Work", notes / "Projects"); }, "Projects",
         true},
        {"the same name in two other folders is left alone",
         [](const fs::path& notes, const std::string& file) {
             fs::rename(notes / "Work" / file, notes / "生活" / file);
             fs::copy_file(notes / "生活" / file, notes / file);
         },
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::NoteStoreFixture store;
        ASSERT_TRUE(insert_category(store.paths(), "Work"));
        ASSERT_TRUE(insert_category(store.paths(), "生活"));
        auto note = insert_note(store.paths(), SaveNoteRequest{"Plan", "# Plan\nkeep me", "Work"});
        ASSERT_TRUE(note) << note.error().message;
        c.crash(store.notes(), note->file_name);
        // The next start reads the index afresh.
        test::write_file(store.metadata(), read_file(store.metadata()));

        auto list = read_note_list(store.paths());
        ASSERT_TRUE(list) << list.error().message;
        auto found = std::find_if(list->begin(), list->end(), [&](const auto& e) { return e.id == note->id; });
        ASSERT_EQ(found != list->end(), c.listed);
        if (!c.listed)
            continue;
        EXPECT_EQ(found->category, c.listed_category);
        auto read = read_note(store.paths(), note->id);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->content, "# Plan\nkeep me");
        auto stored = read_metadata_text(read_file(store.metadata()));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->notes.front().category, c.listed_category) << "the index follows the file";
    }
}

} // namespace
} // namespace velm::notes
