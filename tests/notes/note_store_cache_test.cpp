// The index kept in memory: what it writes, and that every change made from outside shows in what
// the list and the note reads answer.

#include "core/atomic_file.hpp"
#include "core/json_writer.hpp"
#include "notes/categories.hpp"
#include "notes/external_files.hpp"
#include "notes/imported_notes.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_moves.hpp"
#include "notes/note_operations.hpp"
#include "notes/note_order.hpp"
#include "notes_fixture.hpp"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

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

// The compact JSON of a list, written without the store's kept texts.
std::string plain_list_text(const std::vector<NoteMetadata>& list) {
    nlohmann::ordered_json expected = nlohmann::ordered_json::array();
    for (const auto& e : list)
        expected.push_back(note_metadata_to_value(e));
    return dump_json(expected, JsonLayout::compact).value();
}

// What a process that has kept nothing would list from the files on disk.
std::string fresh_list_text(const AppPaths& paths) {
    auto index = read_metadata_file(paths.data_dir / "metadata.json");
    EXPECT_TRUE(index);
    return plain_list_text(ordered_note_list(paths, index.value_or(MetadataFile{})));
}

std::vector<std::string> listed_titles(const AppPaths& paths) {
    auto list = read_note_list(paths);
    EXPECT_TRUE(list) << (list ? "" : list.error().message);
    std::vector<std::string> titles;
    for (const auto& e : list.value_or(std::vector<NoteMetadata>{}))
        titles.push_back(e.title);
    std::sort(titles.begin(), titles.end());
    auto text = read_note_list_text(paths);
    EXPECT_TRUE(text);
    // The kept answer is exactly the list, and exactly what the files on disk give.
    EXPECT_EQ(**text, plain_list_text(list.value_or(std::vector<NoteMetadata>{})));
    EXPECT_EQ(**text, fresh_list_text(paths));
    return titles;
}

TEST(IndexText, UpdatesInPlaceWriteExactlyWhatTheJsonWriterWrites) {
    test::NoteStoreFixture store;
    ASSERT_TRUE(insert_category(store.paths(), "工作"));
    std::vector<Note> notes;
    for (auto title : {"One", "Two", "Three", "Four"}) {
        auto note = insert_note(store.paths(), SaveNoteRequest{title, "text", ""});
        ASSERT_TRUE(note);
        notes.push_back(*note);
    }
    ASSERT_TRUE(initialize_note_order(store.paths()));
    // Longer and shorter entries, first, middle and last, a move to a category and back.
    const std::vector<std::pair<std::size_t, SaveNoteRequest>> updates = {
        {1, {"Two, and a much longer title than before", "more text here", ""}},
        {0, {"1", "", ""}},
        {3, {"Vier \"quoted\" 四", "文本 text", "工作"}},
        {1, {"Two", "x", ""}},
        {3, {"Four", "text", ""}},
    };
    for (const auto& [which, request] : updates) {
        SCOPED_TRACE(request.title);
        ASSERT_TRUE(update_note(store.paths(), notes[which].id, request));
        auto saved = read_metadata_file(store.metadata());
        ASSERT_TRUE(saved);
        EXPECT_EQ(read_file(store.metadata()), writer_text(*saved));
        EXPECT_EQ(saved->notes[which].title, request.title);
        listed_titles(store.paths());
    }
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
        {"index edited in place keeping its size and its modification second",
         [](test::NoteStoreFixture& s, const std::vector<Note>&) {
             struct stat before {};
             ::stat(s.metadata().c_str(), &before);
             std::string text = read_file(s.metadata());
             auto at = text.find("\"title\": \"One\"");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 14, "\"title\": \"Onx\"");
             int fd = ::open(s.metadata().c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
             ::close(fd);
             // Only the nanoseconds tell this version from the one read before.
             timespec times[2] = {before.st_mtim, before.st_mtim};
             times[0].tv_nsec = times[1].tv_nsec = (before.st_mtim.tv_nsec + 1) % 1'000'000'000;
             ASSERT_EQ(::utimensat(AT_FDCWD, s.metadata().c_str(), times, 0), 0);
         },
         {"Onx", "Three", "Two"}},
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
        {"category folder replaced by a link leading out of the notes folder",
         [](test::NoteStoreFixture& s, const std::vector<Note>&) {
             age(s.notes() / "Work");
             (void)read_note_list(s.paths());
             fs::rename(s.notes() / "Work", s.root() / "outside");
             fs::create_directory_symlink(s.root() / "outside", s.notes() / "Work");
         },
         {"One", "Two"},
         2},
        {"note file added back by another program",
         [](test::NoteStoreFixture& s, const std::vector<Note>& notes) {
             std::string text = read_file(s.notes() / notes[0].file_name);
             fs::remove(s.notes() / notes[0].file_name);
             (void)read_note_list(s.paths());
             write_file(s.notes() / notes[0].file_name, text);
         },
         {"One", "Three", "Two"}},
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

// Every write path of the library, each after the list and its answer were kept: what the list
// answers next is what the files on disk give (listed_titles compares both).
TEST(ChangeDetection, EveryWritePathShowsInTheNextList) {
    struct WriteCase {
        const char* what;
        std::function<Result<>(test::NoteStoreFixture&, const std::vector<Note>&)> write;
        std::vector<std::string> titles;
    };
    auto done = [](auto result) -> Result<> {
        if (!result)
            return std::unexpected(result.error());
        return {};
    };
    const std::vector<WriteCase> cases = {
        {"create", [&](auto& s, auto&) { return done(insert_note(s.paths(), SaveNoteRequest{"Four", "4", ""})); },
         {"Four", "One", "Three", "Two"}},
        {"update", [&](auto& s, auto& n) { return done(update_note(s.paths(), n[0].id, SaveNoteRequest{"Uno", "1", ""})); },
         {"Three", "Two", "Uno"}},
        {"delete", [&](auto& s, auto& n) { return delete_note(s.paths(), n[1].id); }, {"One", "Three"}},
        {"move to a category", [&](auto& s, auto& n) { return done(move_note_to_category(s.paths(), n[0].id, "Work")); },
         {"One", "Three", "Two"}},
        {"move to a position",
         [&](auto& s, auto& n) {
             return done(reposition_note(s.paths(), n[0].id, "", std::optional<std::string>(n[1].id), "after"));
         },
         {"One", "Three", "Two"}},
        {"first manual order", [&](auto& s, auto&) { return done(initialize_note_order(s.paths())); },
         {"One", "Three", "Two"}},
        {"category renamed", [&](auto& s, auto&) { return rename_category(s.paths(), "Work", "Projects"); },
         {"One", "Three", "Two"}},
        // Its notes move up into the notes folder.
        {"category deleted", [&](auto& s, auto&) { return delete_category(s.paths(), "Work"); },
         {"One", "Three", "Two"}},
        {"Markdown file imported",
         [&](auto& s, auto&) {
             write_file(s.root() / "import" / "Imported.md", "# Imported\ntext");
             return done(import_markdown_note(s.paths(), s.root() / "import" / "Imported.md", ""));
         },
         {"Imported", "One", "Three", "Two"}},
        {"document imported",
         [&](auto& s, auto&) {
             return done(insert_imported_note(s.paths(), SaveNoteRequest{"Doc", "text", "Work"}, {}));
         },
         {"Doc", "One", "Three", "Two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::NoteStoreFixture store;
        ASSERT_TRUE(insert_category(store.paths(), "Work"));
        std::vector<Note> notes;
        for (auto [title, category] : {std::pair{"One", ""}, {"Two", ""}, {"Three", "Work"}}) {
            auto note = insert_note(store.paths(), SaveNoteRequest{title, std::string("# ") + title, category});
            ASSERT_TRUE(note) << note.error().message;
            notes.push_back(*note);
        }
        ASSERT_EQ(listed_titles(store.paths()), (std::vector<std::string>{"One", "Three", "Two"}));
        auto written = c.write(store, notes);
        ASSERT_TRUE(written) << written.error().message;
        auto expected = c.titles;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed_titles(store.paths()), expected);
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

// Ways a save of the index can fail here, where the tests run as root and file modes stop nothing.
struct WriteFailure {
    const char* what;
    std::function<void(test::NoteStoreFixture&)> apply;
    std::function<void(test::NoteStoreFixture&)> lift;
};

// The kernel refuses to grow a file past the limit: a full disk for every write above it.
struct FileSizeLimit {
    rlimit saved{};
    struct sigaction previous {};
    void apply(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previous);
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit low = saved;
        low.rlim_cur = bytes;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    }
    void lift() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::sigaction(SIGXFSZ, &previous, nullptr);
    }
};

TEST(FailedSaves, AnUpdateWhoseIndexCannotBeWrittenLeavesMemoryEqualToDisk) {
    FileSizeLimit limit;
    const WriteFailure failures[] = {
        {"the index's temporary file cannot be made",
         [](test::NoteStoreFixture& s) { fs::create_directory(s.data() / "metadata.json.tmp"); },
         [](test::NoteStoreFixture& s) { fs::remove(s.data() / "metadata.json.tmp"); }},
        {"the disk is full for the index", [&](test::NoteStoreFixture&) { limit.apply(300); },
         [&](test::NoteStoreFixture&) { limit.lift(); }},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.what);
        test::NoteStoreFixture store;
        ASSERT_TRUE(insert_category(store.paths(), "Work"));
        std::vector<Note> notes;
        for (auto [title, category] : {std::pair{"One", ""}, {"Two", "Work"}, {"Three", ""}}) {
            auto note =
                insert_note(store.paths(), SaveNoteRequest{title, std::string("# ") + title, category});
            ASSERT_TRUE(note) << note.error().message;
            notes.push_back(*note);
        }
        ASSERT_GT(read_file(store.metadata()).size(), 300u);
        listed_titles(store.paths()); // the list and its answer are kept now
        const std::string on_disk = read_file(store.metadata());

        failure.apply(store);
        auto same_title = update_note(store.paths(), notes[1].id, SaveNoteRequest{"Two", "tiny", "Work"});
        auto renamed = update_note(store.paths(), notes[0].id, SaveNoteRequest{"Uno", "tiny", ""});
        failure.lift(store);
        ASSERT_FALSE(same_title);
        ASSERT_FALSE(renamed);

        EXPECT_EQ(read_file(store.metadata()), on_disk) << "the index on disk is unchanged";
        EXPECT_EQ(listed_titles(store.paths()), (std::vector<std::string>{"One", "Three", "Two"}));
        auto one = read_note(store.paths(), notes[0].id);
        ASSERT_TRUE(one);
        EXPECT_EQ(one->title, "One");
        EXPECT_EQ(one->updated_at, notes[0].updated_at);
        EXPECT_EQ(read_note(store.paths(), notes[1].id)->word_count, notes[1].word_count);

        // The next save writes what the file held plus its own change, and nothing of the failed one.
        auto later = update_note(store.paths(), notes[2].id, SaveNoteRequest{"Drei", "# Drei", ""});
        ASSERT_TRUE(later) << later.error().message;
        auto saved = read_metadata_file(store.metadata()).value();
        auto before = read_metadata_text(on_disk).value();
        ASSERT_EQ(saved.notes.size(), 3u);
        EXPECT_EQ(saved.notes[0], before.notes[0]);
        EXPECT_EQ(saved.notes[1], before.notes[1]);
        EXPECT_EQ(saved.notes[2].title, "Drei");
        EXPECT_EQ(read_file(store.metadata()), writer_text(saved));
        listed_titles(store.paths());
    }
}

TEST(KeptIndex, AReaderHoldingTheListKeepsItsVersionWhileAnUpdateChangesTheNextOne) {
    test::NoteStoreFixture store;
    auto note = insert_note(store.paths(), SaveNoteRequest{"Before", "a", ""});
    ASSERT_TRUE(insert_note(store.paths(), SaveNoteRequest{"Other", "b", ""}));
    ASSERT_TRUE(note);
    auto held = read_ordered_notes(store.paths());
    ASSERT_TRUE(held);
    auto text = read_note_list_text(store.paths());
    ASSERT_TRUE(text);
    const std::string held_text = **text;

    ASSERT_TRUE(update_note(store.paths(), note->id, SaveNoteRequest{"After", "a", ""}));
    std::vector<std::string> held_titles;
    for (std::size_t i = 0; i < held->size(); ++i)
        held_titles.push_back((*held)[i].title);
    std::sort(held_titles.begin(), held_titles.end());
    EXPECT_EQ(held_titles, (std::vector<std::string>{"Before", "Other"}));
    EXPECT_EQ(**text, held_text) << "an answer already given is never changed";
    EXPECT_EQ(listed_titles(store.paths()), (std::vector<std::string>{"After", "Other"}));
    auto again = read_note_list_text(store.paths());
    auto twice = read_note_list_text(store.paths());
    ASSERT_TRUE(again && twice);
    EXPECT_EQ(again->get(), twice->get()) << "an unchanged library answers from the kept text";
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
