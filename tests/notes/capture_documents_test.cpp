#include "notes/capture_documents.hpp"
#include "notes/capture_notes.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_operations.hpp"
#include "notes/note_order.hpp"
#include "core/file_calls.hpp"
#include "notes_fixture.hpp"

#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace velm::notes {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

const std::vector<std::uint8_t> kTinyPng = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
    0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

CaptureRegion region(std::string id, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                     std::string text = "") {
    return CaptureRegion{std::move(id), x, y, w, h, std::move(text)};
}

TEST(CaptureRegions, LimitsOfRegionsAndTexts) {
    struct Case {
        const char* what;
        std::vector<CaptureRegion> regions;
        const char* code; // nullptr: accepted
    };
    std::vector<CaptureRegion> two_hundred;
    for (int i = 0; i < 200; ++i)
        two_hundred.push_back(region("r" + std::to_string(i), 0, 0, 1, 1));
    auto two_hundred_one = two_hundred;
    two_hundred_one.push_back(region("extra", 0, 0, 1, 1));
    std::string long_text;
    for (int i = 0; i < 16'001; ++i)
        long_text += "字";
    std::string max_text;
    for (int i = 0; i < 16'000; ++i)
        max_text += "字";
    std::vector<CaptureRegion> heavy; // 22 regions of 48,000 bytes: over 1 MiB in all
    for (int i = 0; i < 22; ++i)
        heavy.push_back(region("h" + std::to_string(i), 0, 0, 1, 1, max_text));
    const std::vector<Case> cases = {
        {"ends at the right edge", {region("a-_Z9", 90, 0, 10, 100)}, nullptr},
        {"zero width", {region("a", 10, 0, 0, 5)}, "invalidCaptureRegion"},
        {"one beyond the width", {region("a", 91, 0, 10, 5)}, "invalidCaptureRegion"},
        {"wraps around", {region("a", 0xFFFFFFFFu, 0, 2, 5)}, "invalidCaptureRegion"},
        {"id with a dot", {region("a.b", 0, 0, 1, 1)}, "invalidCaptureRegion"},
        {"id with a space", {region("a b", 0, 0, 1, 1)}, "invalidCaptureRegion"},
        {"empty id", {region("", 0, 0, 1, 1)}, "invalidCaptureRegion"},
        {"id of 129 characters", {region(std::string(129, 'a'), 0, 0, 1, 1)}, "invalidCaptureRegion"},
        {"id of 128 characters", {region(std::string(128, 'a'), 0, 0, 1, 1)}, nullptr},
        {"repeated id", {region("a", 0, 0, 1, 1), region("a", 1, 1, 1, 1)}, "invalidCaptureRegion"},
        {"200 regions", two_hundred, nullptr},
        {"201 regions", two_hundred_one, "captureTooLarge"},
        {"16,000 characters", {region("a", 0, 0, 1, 1, max_text)}, nullptr},
        {"16,001 characters", {region("a", 0, 0, 1, 1, long_text)}, "captureTooLarge"},
        {"over 1 MiB of text in all", heavy, "captureTooLarge"},
    };
    for (const auto& c : cases) {
        auto result = validate_capture_regions(c.regions, 100, 100);
        if (c.code == nullptr) {
            EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error().message;
        } else {
            EXPECT_EQ(result ? "" : result.error().code, c.code) << c.what;
        }
    }
    EXPECT_EQ(validate_capture_regions({}, 8193, 8192).error().message, "截图尺寸无效或过大");
    EXPECT_TRUE(validate_capture_size(8192, 8192).has_value());
    EXPECT_FALSE(validate_capture_size(0, 5).has_value());
}

TEST(CaptureLink, AppendedOnlyWhenMissing) {
    const std::string link = "images/n/capture.png";
    const std::string mark = "![截图](images/n/capture.png)";
    EXPECT_EQ(ensure_capture_link("", link), mark);
    EXPECT_EQ(ensure_capture_link("text", link), "text\n\n" + mark);
    EXPECT_EQ(ensure_capture_link("text\n", link), "text\n\n\n" + mark);
    EXPECT_EQ(ensure_capture_link("a " + mark + " b", link), "a " + mark + " b");
}

TEST(CaptureDocumentSize, StoredFormWithin2MiB) {
    CaptureDocument document{1, 1, CaptureImage{"images/n/capture.png", 10, 10}, {}};
    EXPECT_TRUE(check_capture_document_size(document).has_value());
    document.regions.push_back(region("a", 0, 0, 1, 1, std::string(2'100'000, 'x')));
    EXPECT_EQ(check_capture_document_size(document).error().message, "截图批注文件过大");
}

class CaptureStore : public ::testing::Test {
  protected:
    test::NoteStoreFixture store;
    Note note;
    fs::path folder;
    void SetUp() override {
        auto made = insert_capture_note(store.paths(), SaveNoteRequest{"cap", "body", ""}, kTinyPng,
                                        {region("r1", 0, 0, 1, 1, "hi")});
        ASSERT_TRUE(made.has_value()) << made.error().message;
        note = *made;
        folder = store.data() / "images" / note.id;
    }
    void write_document(const std::string& text) { write_file(folder / "capture.json", text); }
    std::string document_text(std::uint32_t schema, std::uint64_t revision, const std::string& path) {
        return R"({"schemaVersion":)" + std::to_string(schema) + R"(,"revision":)" +
               std::to_string(revision) + R"(,"image":{"path":")" + path +
               R"(","width":1,"height":1},"regions":[],"extra":true})";
    }
};

TEST_F(CaptureStore, NewCaptureNoteHasItsFilesAndRevisionOne) {
    EXPECT_EQ(note.content, "body\n\n![截图](images/" + note.id + "/capture.png)");
    EXPECT_EQ(note.category, "");
    auto document = read_note_capture(store.paths(), note.id);
    ASSERT_TRUE(document.has_value()) << document.error().message;
    ASSERT_TRUE(document->has_value());
    EXPECT_EQ((*document)->revision, 1u);
    EXPECT_EQ((*document)->image.path, "images/" + note.id + "/capture.png");
    EXPECT_EQ((*document)->regions.size(), 1u);
    EXPECT_EQ(read_file(store.notes() / note.file_name), note.content);
    const std::string stored = read_file(folder / "capture.json");
    EXPECT_TRUE(stored.starts_with("{\n  \"schemaVersion\": 1,\n  \"revision\": 1,\n  \"image\": {"));
}

TEST_F(CaptureStore, ReadingRefusesDocumentsThatBreakTheRules) {
    const std::string own = "images/" + note.id + "/capture.png";
    struct Case {
        const char* what;
        std::string text;
        const char* code;
        const char* message; // nullptr: not compared
    };
    const std::vector<Case> cases = {
        {"schema 2", document_text(2, 1, own), "invalidCaptureDocument", "截图批注版本不受支持"},
        {"revision 0", document_text(1, 0, own), "invalidCaptureDocument", "截图批注版本不受支持"},
        {"another note's picture", document_text(1, 1, "images/other/capture.png"), "unsafePath",
         "截图图片路径无效"},
        {"malformed", "{", "json", nullptr},
        {"negative revision",
         R"({"schemaVersion":1,"revision":-1,"image":{"path":")" + own +
             R"(","width":1,"height":1},"regions":[]})",
         "json", nullptr},
        {"repeated key", R"({"schemaVersion":1,"schemaVersion":1})", "json", nullptr},
        {"over 2 MiB", std::string(2'097'153, ' '), "captureTooLarge", "截图批注文件过大"},
    };
    for (const auto& c : cases) {
        write_document(c.text);
        auto result = read_note_capture(store.paths(), note.id);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().code, c.code) << c.what << ": " << result.error().message;
        if (c.message != nullptr) {
            EXPECT_EQ(result.error().message, c.message) << c.what;
        }
    }
    // Extra keys are ignored; a deleted picture is an io error.
    write_document(document_text(1, 5, own));
    EXPECT_EQ((*read_note_capture(store.paths(), note.id))->revision, 5u);
    fs::remove(folder / "capture.png");
    EXPECT_EQ(read_note_capture(store.paths(), note.id).error().code, "io");
}

// A document that another program lengthens after its size was looked at: the first read of it
// appends blanks (still valid JSON), as a writer would between the check and the read.
struct GrowingRead {
    static inline fs::path file;
    static inline std::size_t grow_by = 0;
    static inline bool grown = false;
    static inline std::size_t bytes_read = 0;
    static bool is_file(int fd) {
        char target[PATH_MAX];
        ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
        return n > 0 && fs::path(std::string(target, static_cast<std::size_t>(n))) == file;
    }
    static ssize_t call(int fd, void* buffer, std::size_t size) {
        bool ours = is_file(fd);
        if (ours && !grown) {
            grown = true;
            int out = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            const std::string blanks(grow_by, ' ');
            EXPECT_EQ(::write(out, blanks.data(), blanks.size()), static_cast<ssize_t>(blanks.size()));
            ::close(out);
        }
        ssize_t n = ::read(fd, buffer, size);
        if (ours && n > 0)
            bytes_read += static_cast<std::size_t>(n);
        return n;
    }
};

TEST_F(CaptureStore, DocumentGrowingWhileReadIsReadWithinItsBound) {
    const std::string text = document_text(1, 7, "images/" + note.id + "/capture.png");
    struct Case {
        const char* what;
        std::size_t grown_size;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"grows to exactly the bound", kMaxCaptureDocumentBytes, false},
        {"grows one byte past it", kMaxCaptureDocumentBytes + 1, true},
        {"grows to 64 MiB", std::size_t(64) << 20, true},
    };
    for (const auto& c : cases) {
        write_document(text);
        GrowingRead::file = fs::canonical(folder / "capture.json");
        GrowingRead::grow_by = c.grown_size - text.size();
        GrowingRead::grown = false;
        GrowingRead::bytes_read = 0;
        test_hooks::set_read_call(&GrowingRead::call);
        auto result = read_note_capture(store.paths(), note.id);
        test_hooks::set_read_call(nullptr);
        EXPECT_TRUE(GrowingRead::grown) << c.what;
        EXPECT_LE(GrowingRead::bytes_read, kMaxCaptureDocumentBytes + 1) << c.what;
        if (c.refused) {
            ASSERT_FALSE(result.has_value()) << c.what;
            EXPECT_EQ(result.error().code, "captureTooLarge") << c.what;
            EXPECT_EQ(result.error().message, "截图批注文件过大") << c.what;
        } else {
            ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error().message;
            ASSERT_TRUE(result->has_value()) << c.what;
            EXPECT_EQ((*result)->revision, 7u) << c.what;
        }
    }
}

TEST_F(CaptureStore, NotesWithoutDocumentsAndUnknownIds) {
    auto plain = insert_note(store.paths(), SaveNoteRequest{"p", "x", ""}).value();
    auto none = read_note_capture(store.paths(), plain.id);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(read_note_capture(store.paths(), "unknown-id").error().code, "noteNotFound");
    EXPECT_EQ(read_note_capture(store.paths(), "a/b").error().code, "unsafePath");
    EXPECT_EQ(update_capture_regions(store.paths(), plain.id, 1, {}).error().code, "captureNotFound");
}

TEST_F(CaptureStore, RegionsSaveChecksTheRevisionFirst) {
    auto saved = update_capture_regions(store.paths(), note.id, 1, {region("x", 0, 0, 1, 1, "new")});
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(saved->revision, 2u);
    auto stale = update_capture_regions(store.paths(), note.id, 1, {region("bad id", 0, 0, 0, 0)});
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().code, "captureRevisionConflict");
    EXPECT_EQ(stale.error().message, "批注已在其他窗口修改，请重新打开后再保存");
    EXPECT_EQ(stale.error().details.at("revision"), "2");
    auto invalid = update_capture_regions(store.paths(), note.id, 2, {region("a", 0, 0, 2, 1)});
    EXPECT_EQ(invalid.error().code, "invalidCaptureRegion");
    EXPECT_EQ((*read_note_capture(store.paths(), note.id))->regions[0].text, "new");

    const std::string own = "images/" + note.id + "/capture.png";
    write_document(document_text(1, 18'446'744'073'709'551'615ull, own));
    auto overflow = update_capture_regions(store.paths(), note.id, 18'446'744'073'709'551'615ull, {});
    EXPECT_EQ(overflow.error().message, "截图批注版本无效");
}

TEST_F(CaptureStore, CreationChecksComeBeforeAnyWrite) {
    const std::string index_before = read_file(store.metadata());
    struct Case {
        const char* what;
        SaveNoteRequest request;
        std::vector<std::uint8_t> png;
        std::vector<CaptureRegion> regions;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"not a png", {"t", "", ""}, {1, 2, 3}, {}, "截图数据不是 PNG 图片"},
        {"region outside", {"t", "", ""}, kTinyPng, {region("a", 1, 0, 1, 1)}, "截图批注区域无效或超出图片"},
        {"513 characters of title", {std::string(513, 't'), "", ""}, kTinyPng, {}, "截图便签文本过长"},
        {"content over 2 MiB", {"t", std::string(2'097'153, 'c'), ""}, kTinyPng, {}, "截图便签文本过长"},
    };
    for (const auto& c : cases) {
        auto result = insert_capture_note(store.paths(), c.request, c.png, c.regions);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().message, c.message) << c.what;
    }
    EXPECT_EQ(read_file(store.metadata()), index_before);
    EXPECT_TRUE(
        insert_capture_note(store.paths(), {std::string(512, 't'), "", ""}, kTinyPng, {}).has_value());
}

TEST_F(CaptureStore, FailedWriteLeavesNoNoteBehind) {
    ASSERT_TRUE(initialize_note_order(store.paths()).has_value());
    const std::string index_before = read_file(store.metadata());
    std::set<std::string> images_before;
    for (const auto& e : fs::directory_iterator(store.data() / "images"))
        images_before.insert(e.path().filename().string());
    fs::create_directories(store.data() / "metadata.json.tmp" / "x");
    auto result = insert_capture_note(store.paths(), SaveNoteRequest{"t", "", ""}, kTinyPng, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(read_file(store.metadata()), index_before);
    std::set<std::string> images_after;
    for (const auto& e : fs::directory_iterator(store.data() / "images"))
        images_after.insert(e.path().filename().string());
    EXPECT_EQ(images_after, images_before);
    std::size_t note_files = 0;
    for (const auto& e : fs::directory_iterator(store.notes()))
        note_files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(note_files, 1u);
}

} // namespace
} // namespace velm::notes
