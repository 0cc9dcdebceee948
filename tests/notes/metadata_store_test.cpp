#include "core/time.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_operations.hpp"
#include "notes_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sys/resource.h>

namespace velm::notes {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

class MetadataStore : public ::testing::Test {
  protected:
    test::NoteStoreFixture store;
    std::vector<std::string> backups() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(store.data()))
            if (e.path().filename().string().starts_with("metadata.corrupt-"))
                out.push_back(e.path().filename().string());
        return out;
    }
};

TEST_F(MetadataStore, EmptyDataFolderGetsNotesFolderAndEmptyIndex) {
    ASSERT_TRUE(prepare_store(store.paths()).has_value());
    EXPECT_TRUE(fs::is_directory(store.notes()));
    EXPECT_EQ(read_file(store.metadata()), "{\n  \"notes\": []\n}\n");
}

TEST_F(MetadataStore, RebuildTakesIdsTitlesCategoriesAndTimesFromTheFiles) {
    write_file(store.notes() / "readme.md", "no heading here");
    write_file(store.notes() / "n1_Shopping_list.md", "milk\n");
    write_file(store.notes() / "n2_x.md", "intro\n   #  Groceries  \r\n# later");
    write_file(store.notes() / "n3_Fallback_name.md", "#Groceries\n");
    write_file(store.notes() / "Work" / "a_b.md", "12345");
    write_file(store.notes() / "Work" / "Deep" / "deep.md", "not indexed");
    write_file(store.notes() / "UPPER.MD", "skipped");
    write_file(store.notes() / ".md", "nothing before the extension");
    const auto when = std::chrono::file_clock::now() - std::chrono::hours(30);
    fs::last_write_time(store.notes() / "Work" / "a_b.md", when);

    auto index = rebuild_metadata(store.data());
    ASSERT_TRUE(index.has_value()) << index.error().message;
    EXPECT_FALSE(index->note_order.has_value());
    std::map<std::string, NoteMetadata> by_file;
    for (const auto& e : index->notes)
        by_file[e.file_name] = e;
    ASSERT_EQ(by_file.size(), 5u);
    EXPECT_EQ(by_file["readme.md"].id, "readme");
    EXPECT_EQ(by_file["readme.md"].title, "");
    EXPECT_EQ(by_file["n1_Shopping_list.md"].title, "Shopping list");
    EXPECT_EQ(by_file["n2_x.md"].title, "Groceries");
    EXPECT_EQ(by_file["n3_Fallback_name.md"].title, "Fallback name");
    const auto& work = by_file["a_b.md"];
    EXPECT_EQ(work.id, "a");
    EXPECT_EQ(work.title, "b");
    EXPECT_EQ(work.category, "Work");
    EXPECT_EQ(work.word_count, 5u);
    EXPECT_EQ(work.preview, "12345");
    EXPECT_EQ(work.created_at, utc_from_file_time(when));
    EXPECT_EQ(work.updated_at, work.created_at);
    // Files of "notes" itself come before those of the category folders.
    EXPECT_EQ(index->notes.back().category, "Work");
}

// Two files of one id (a write cut short, a copy a sync tool made): the rebuild lists both, each
// reachable under an id of its own, the first met keeping the id; a note file that is a link
// leading out of the notes folder is no note.
TEST_F(MetadataStore, RebuildKeepsEveryNoteOfARepeatedIdAndNoLinkThatLeadsOut) {
    const std::string id = "5e0c7d2a-1b4f-4c3e-9a8d-7f6e5d4c3b2a";
    write_file(store.notes() / (id + "_Old_title.md"), "old text");
    write_file(store.notes() / (id + "_New_title.md"), "new text");
    write_file(store.notes() / "Work" / (id + "_Elsewhere.md"), "elsewhere text");
    write_file(store.root() / "outside.md", "outside text");
    fs::create_symlink(store.root() / "outside.md", store.notes() / "linked-out_Out.md");
    fs::create_symlink(store.root() / "outside.md", store.notes() / "Work" / "deep-out_Out.md");
    fs::create_symlink(store.notes() / (id + "_Old_title.md"), store.notes() / "linked-in_In.md");

    ASSERT_TRUE(prepare_store(store.paths()).has_value());
    auto index = load_metadata(store.data());
    ASSERT_TRUE(index.has_value()) << index.error().message;
    std::map<std::string, std::string> id_of_file;
    std::set<std::string> ids;
    for (const auto& e : index->notes) {
        id_of_file[e.file_name] = e.id;
        EXPECT_TRUE(ids.insert(e.id).second) << "listed twice: " << e.id;
    }
    EXPECT_FALSE(id_of_file.contains("linked-out_Out.md"));
    EXPECT_FALSE(id_of_file.contains("deep-out_Out.md"));
    EXPECT_EQ(id_of_file["linked-in_In.md"], "linked-in");
    ASSERT_EQ(id_of_file.size(), 4u);
    // Each of the three files reads as its own note; none is dropped.
    std::multiset<std::string> texts;
    for (const auto& [file, note_id] : id_of_file) {
        if (file.starts_with(id))
            texts.insert(read_note(store.paths(), note_id).value().content);
    }
    EXPECT_EQ(texts, (std::multiset<std::string>{"old text", "new text", "elsewhere text"}));
    EXPECT_EQ(
        std::count_if(id_of_file.begin(), id_of_file.end(), [&](const auto& e) { return e.second == id; }),
        1);
}

TEST_F(MetadataStore, UnreadableNoteFileIsIndexedEmpty) {
    write_file(store.notes() / "bad_x.md", std::string("\xff\xfe", 2));
    auto index = rebuild_metadata(store.data());
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(index->notes.size(), 1u);
    EXPECT_EQ(index->notes[0].word_count, 0u);
    EXPECT_EQ(index->notes[0].preview, "");
}

TEST_F(MetadataStore, EmptyIndexWithNoteFilesIsRebuilt) {
    write_file(store.metadata(), "{\"notes\":[]}");
    write_file(store.notes() / "Work" / "a_b.md", "text");
    ASSERT_TRUE(prepare_store(store.paths()).has_value());
    auto index = load_metadata(store.data());
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(index->notes.size(), 1u);
    EXPECT_EQ(index->notes[0].category, "Work");
    EXPECT_EQ(index->notes[0].id, "a");
}

TEST_F(MetadataStore, NoteFileTwoLevelsDownRebuildsToEmptyEveryTime) {
    write_file(store.metadata(), "{\"notes\":[]}");
    write_file(store.notes() / "A" / "B" / "deep.md", "text");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(prepare_store(store.paths()).has_value());
        EXPECT_EQ(read_file(store.metadata()), "{\n  \"notes\": []\n}\n");
    }
}

TEST_F(MetadataStore, DamagedIndexIsSetAsideBeforeTheRebuild) {
    const std::string damaged =
        R"({"notes":[{"id":"a","title":"t","fileName":"a.md","category":"","createdAt":"2024-01-01T00:00:00Z",)"
        R"("updatedAt":"2024-01-01T00:00:00Z","wordCount":1}],"noteOrder":["a"]})";
    write_file(store.metadata(), damaged);
    write_file(store.notes() / "a.md", "x");
    auto index = load_metadata(store.data());
    ASSERT_TRUE(index.has_value());
    EXPECT_FALSE(index->note_order.has_value());
    ASSERT_EQ(index->notes.size(), 1u);
    auto saved = backups();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(std::regex_match(saved[0], std::regex(R"(metadata\.corrupt-\d{14}\.json)"))) << saved[0];
    EXPECT_EQ(read_file(store.data() / saved[0]), damaged);
}

// What loading makes of an index file: "io" (left as it is), "damaged" (set aside, rebuilt) or the
// index. The reader that need not hold a file that cannot be an index gives what reading it whole
// and parsing gives, for every text at and across its pieces of 64 KiB.
TEST_F(MetadataStore, TheIndexReaderAgreesWithReadingTheFileWhole) {
    const std::string index = R"({"notes":[],"noteOrder":[]})";
    const std::string piece(65536, ' ');
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"an index", index},
        {"a mark, white space and an index", bom + " \t\r\n" + index},
        {"white space, then a mark", " " + bom + index},
        {"a mark cut short", "\xEF\xBB" + index},
        {"a mark cut short, then no index", "\xEF\xBB" + std::string("x")},
        {"empty", ""},
        {"white space only", "  \n"},
        {"zero bytes", std::string(200000, '\0')},
        {"zero bytes, then a byte that is no UTF-8", std::string(200000, '\0') + "\xFF"},
        {"a list", "[]"},
        {"an index cut short", index.substr(0, 10)},
        {"an index, then a byte that is no UTF-8", index + "\xC3"},
        {"text across a piece's end", piece.substr(1) + "x\xE2\x82\xAC" + piece + "\xF0\x9F\x98\x80"},
        {"a sequence cut at a piece's end, then none", piece.substr(1) + "x\xE2\x82" + "a"},
        {"a sequence cut at the file's end", piece.substr(3) + "x\xE2\x82"},
        {"the object begins in the second piece", piece + index},
        {"a continuation byte alone in the second piece", piece + "x\x80"},
        {"four continuation bytes", "x\x80\x80\x80\x80"},
        {"an overlong sequence", "x\xC0\xAF"},
        {"a surrogate", "x\xED\xA0\x80"},
    };
    auto verdict = [](Result<MetadataFile> read) {
        if (read)
            return std::string("index");
        return read.error().code == "io" ? "io: " + read.error().message : std::string("damaged");
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        write_file(store.metadata(), bytes);
        auto whole = read_utf8_file(store.metadata());
        std::string expected = whole ? verdict(read_metadata_text(*whole)) : "io: " + whole.error().message;
        auto text = read_index_file_text(store.metadata());
        std::string got = !text ? "io: " + text.error().message
                                : !*text ? std::string("damaged") : verdict(read_metadata_text(**text));
        EXPECT_EQ(got, expected);
    }
}

// A sync tool's placeholder of 4 GiB of zero bytes at the index's name is set aside and the index
// rebuilt, as any damaged index is, without the file in memory.
TEST_F(MetadataStore, ASparsePlaceholderIndexIsSetAsideWithoutBeingHeld) {
    write_file(store.notes() / "a_A.md", "# A\n");
    write_file(store.metadata(), "");
    fs::resize_file(store.metadata(), std::uintmax_t(4) << 30);
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    auto index = load_metadata(store.data());
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(index.has_value()) << index.error().message;
    ASSERT_EQ(index->notes.size(), 1u);
    EXPECT_EQ(index->notes[0].title, "A");
    auto saved = backups();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(fs::file_size(store.data() / saved[0]), std::uintmax_t(4) << 30);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB more at the peak";
}

TEST_F(MetadataStore, EveryKindOfReaderErrorCountsAsDamage) {
    const std::string entry =
        R"({"id":"a","title":"t","fileName":"a.md","category":"","createdAt":"2024-01-01T00:00:00Z",)"
        R"("updatedAt":"2024-01-01T00:00:00Z","wordCount":1,"preview":"x"})";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"syntax", "{\"notes\": ["},
        {"missing notes", "{}"},
        {"wrong type", "{\"notes\": {}}"},
        {"duplicate key", "{\"notes\": [], \"notes\": []}"},
        {"negative word count",
         "{\"notes\": [" + std::string(entry).replace(entry.find("\"wordCount\":1"), 13, "\"wordCount\":-1") +
             "]}"},
        {"bad time", "{\"notes\": [" +
                         std::string(entry).replace(entry.find("2024-01-01T00:00:00Z"), 20, "yesterday") +
                         "]}"},
        {"trailing text", "{\"notes\": []} x"},
    };
    write_file(store.notes() / "a.md", "x");
    for (const auto& [what, text] : cases) {
        for (const auto& b : backups())
            fs::remove(store.data() / b);
        write_file(store.metadata(), text);
        auto index = load_metadata(store.data());
        ASSERT_TRUE(index.has_value()) << what;
        EXPECT_EQ(index->notes.size(), 1u) << what;
        ASSERT_EQ(backups().size(), 1u) << what;
        EXPECT_EQ(read_file(store.data() / backups()[0]), text) << what;
    }
    // The same entry written well reads as it is.
    write_file(store.metadata(), "{\"notes\": [" + entry + "], \"noteOrder\": null}");
    auto index = load_metadata(store.data());
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->notes[0].title, "t");
    EXPECT_FALSE(index->note_order.has_value());
}

TEST_F(MetadataStore, DamagedIndexStaysWhenNoBackupCanBeMade) {
    const std::string damaged = "{ not json";
    write_file(store.metadata(), damaged);
    // Backup names for the coming seconds are taken by folders that neither a rename nor a copy
    // can replace.
    const auto now = utc_now();
    for (int s = -1; s < 5; ++s)
        write_file(store.data() /
                       ("metadata.corrupt-" + format_utc_stamp(now + std::chrono::seconds(s)) + ".json") /
                       "keep",
                   "x");
    auto index = load_metadata(store.data());
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error().code, "io");
    EXPECT_EQ(read_file(store.metadata()), damaged);
}

TEST_F(MetadataStore, IndexThatIsNotUtf8FailsAndIsLeftAlone) {
    const std::string bytes = "{\"notes\":[\xff]}";
    write_file(store.metadata(), bytes);
    auto result = prepare_store(store.paths());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "io");
    EXPECT_EQ(read_file(store.metadata()), bytes);
    EXPECT_TRUE(backups().empty());
}

TEST_F(MetadataStore, LookupFindsTheFirstOfRepeatedIdsAndPushPutsNewIdsFirst) {
    write_file(store.notes() / "a_x.md", "x");
    write_file(store.notes() / "a_y.md", "y");
    auto index = load_metadata(store.data());
    ASSERT_TRUE(index.has_value());
    auto found = find_note_metadata(store.data(), "a");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->file_name, index->notes[0].file_name);
    auto missing = find_note_metadata(store.data(), "zz");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "noteNotFound");

    MetadataFile file;
    NoteMetadata first;
    first.id = "n1";
    push_note_metadata(file, first);
    EXPECT_FALSE(file.note_order.has_value());
    file.note_order = std::vector<std::string>{"old"};
    NoteMetadata second;
    second.id = "n2";
    push_note_metadata(file, second);
    EXPECT_EQ(file.notes.back().id, "n2");
    EXPECT_EQ(*file.note_order, (std::vector<std::string>{"n2", "old"}));
}

TEST_F(MetadataStore, EntryWithoutCategoryReadsUncategorised) {
    write_file(store.metadata(),
               R"({"notes":[{"id":"a","title":"t","fileName":"a.md","createdAt":"2024-01-01T00:00:00Z",)"
               R"("updatedAt":"2024-01-01T00:00:00+08:00","wordCount":1,"preview":"x"}]})");
    auto index = load_metadata(store.data());
    ASSERT_TRUE(index.has_value());
    ASSERT_EQ(index->notes.size(), 1u);
    EXPECT_EQ(index->notes[0].category, "");
    EXPECT_EQ(format_rfc3339(index->notes[0].updated_at), "2023-12-31T16:00:00Z");
}

} // namespace
} // namespace velm::notes
