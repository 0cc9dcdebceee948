// Storing an imported document: the image rules in their order, the reference rewrite, and the
// rollback that leaves no half-imported note behind.

#include "notes/notes.hpp"
#include "notes_fixture.hpp"

#include <gtest/gtest.h>

namespace velm::notes {
namespace {

using test::NoteStoreFixture;
namespace fs = std::filesystem;

DocumentImage image(std::string key, std::size_t size = 4, std::string extension = "png") {
    return DocumentImage{std::move(key), std::vector<std::uint8_t>(size, 0x41), std::move(extension)};
}
// A picture named SVG is read as one, so it holds one.
DocumentImage svg_image(std::string key, std::string_view text) {
    return DocumentImage{std::move(key), std::vector<std::uint8_t>(text.begin(), text.end()), "svg"};
}

std::string error_text(const Result<>& result) {
    return result ? "ok" : result.error().code + ": " + result.error().message;
}

TEST(DocumentImages, RulesInTheirOrder) {
    const std::string invalid = "invalidInput: 文档图片标识或格式无效";
    const std::string size = "documentTooLarge: 文档图片为空或超过20 MiB";
    const std::string set = "documentTooLarge: 文档图片超过200张或64 MiB";
    struct Case {
        const char* what;
        std::vector<DocumentImage> images;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"none", {}, "ok"},
        {"key of 80 bytes", {image(std::string(80, 'k'))}, "ok"},
        {"key of 81 bytes", {image(std::string(81, 'k'))}, invalid},
        {"empty key", {image("")}, invalid},
        {"key with a dot", {image("image.1")}, invalid},
        {"key with a slash", {image("a/b")}, invalid},
        {"same key twice", {image("a"), image("a")}, invalid},
        {"upper-case extension", {image("a", 4, "PNG")}, invalid},
        {"tiff", {image("a", 4, "tiff")}, invalid},
        {"jpeg and svg", {image("a", 4, "jpeg"), svg_image("b", "<svg xmlns='http://www.w3.org/2000/svg'/>")}, "ok"},
        {"an svg that is no SVG", {svg_image("a", "AAAA")}, invalid},
        {"an svg that loads from the web", {svg_image("a", "<svg><image href='https://x.test/a.png'/></svg>")}, invalid},
        {"webp, bmp, gif, jpg", {image("a", 4, "webp"), image("b", 4, "bmp"), image("c", 4, "gif"), image("d", 4, "jpg")}, "ok"},
        {"empty image", {image("a", 0)}, size},
        {"exactly 20 MiB", {image("a", kMaxDocumentImageBytes)}, "ok"},
        {"20 MiB and a byte", {image("a", kMaxDocumentImageBytes + 1)}, size},
        // A bad key after a too-large image: the first failing image stops the check.
        {"first failure wins", {image("a", 0), image("")}, size},
        {"exactly 64 MiB in total",
         {image("a", kMaxDocumentImageBytes), image("b", kMaxDocumentImageBytes), image("c", kMaxDocumentImageBytes),
          image("d", kMaxDocumentImagesTotalBytes - 3 * kMaxDocumentImageBytes)},
         "ok"},
        {"64 MiB and a byte",
         {image("a", kMaxDocumentImageBytes), image("b", kMaxDocumentImageBytes), image("c", kMaxDocumentImageBytes),
          image("d", kMaxDocumentImagesTotalBytes - 3 * kMaxDocumentImageBytes + 1)},
         set},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text(validate_document_images(c.images)), c.expected) << c.what;

    std::vector<DocumentImage> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(image("k" + std::to_string(i), 1));
    EXPECT_EQ(error_text(validate_document_images(many)), "ok");
    many.push_back(image("k200", 1));
    EXPECT_EQ(error_text(validate_document_images(many)), set);
    // The count is checked only after every image passed its own checks.
    many.push_back(image("bad key", 1));
    EXPECT_EQ(error_text(validate_document_images(many)), invalid);
}

TEST(DocumentImages, ReferenceRewrite) {
    std::map<std::string, std::string, std::less<>> refs{{"image-a", "images/n/1.png"}, {"b", "images/n/2.jpg"}};
    struct Case {
        const char* content;
        const char* expected;
    };
    Case cases[] = {
        {"![](document-image:image-a)", "![](images/n/1.png)"},
        {"document-image:b and document-image:b.", "images/n/2.jpg and images/n/2.jpg."},
        {"![](document-image:image-abc)", "![](document-image:image-abc)"}, // a longer key is another key
        {"document-image:unknown", "document-image:unknown"},
        {"document-image:", "document-image:"},
        {"document-image:image-a_x document-image:image-a)", "document-image:image-a_x images/n/1.png)"},
        {"no references", "no references"},
        {"[link](document-image:b) 文document-image:image-a字", "[link](images/n/2.jpg) 文images/n/1.png字"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewrite_document_image_refs(c.content, refs), c.expected) << c.content;
}

TEST(ImportedNotes, StoresImagesAndRewritesTheirReferences) {
    NoteStoreFixture store;
    auto note = insert_imported_note(store.paths(), SaveNoteRequest{"  报告  ", "# 报告\n\n![](document-image:p1)\n\n![x](document-image:p2)\n", ""},
                                     {image("p1", 3, "png"), image("p2", 5, "jpeg")});
    ASSERT_TRUE(note) << note.error().message;
    EXPECT_EQ(note->title, "  报告  ");
    fs::path folder = store.data() / "images" / note->id;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(note->content.find("document-image:"), std::string::npos);
    for (const auto& file : files) {
        std::string link = "images/" + note->id + "/" + file.filename().string();
        EXPECT_NE(note->content.find("](" + link + ")"), std::string::npos) << link;
    }
    auto stored = read_note(store.paths(), note->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content, note->content);
    EXPECT_EQ(stored->created_at, stored->updated_at);
}

TEST(ImportedNotes, WithoutImagesNothingIsRewrittenAndNoFolderMade) {
    NoteStoreFixture store;
    auto note = insert_imported_note(store.paths(), SaveNoteRequest{"t", "see document-image:x", ""}, {});
    ASSERT_TRUE(note) << note.error().message;
    EXPECT_EQ(note->content, "see document-image:x");
    EXPECT_FALSE(fs::exists(store.data() / "images" / note->id));
}

TEST(ImportedNotes, RefusalsWriteNothing) {
    NoteStoreFixture store;
    ASSERT_TRUE(prepare_store(store.paths()));
    std::string before = test::read_file(store.metadata());
    struct Case {
        const char* what;
        SaveNoteRequest request;
        std::vector<DocumentImage> images;
        std::string code;
    };
    std::string long_title;
    for (int i = 0; i < 2001; ++i)
        long_title += "字";
    std::vector<Case> cases = {
        {"duplicate keys", {"t", "c", ""}, {image("a"), image("a")}, "invalidInput"},
        {"title of 2001 characters", {long_title, "c", ""}, {}, "documentTooLarge"},
        {"content over 16 MiB", {"t", std::string(kMaxImportedContentBytes + 1, 'x'), ""}, {}, "documentTooLarge"},
        {"missing category", {"t", "c", "没有这个分类"}, {image("a")}, "categoryNotFound"},
        // Within the limit as sent, past it once the reference is the stored picture's longer link:
        // the file would be one that never opens.
        {"content at 16 MiB that a picture link makes longer",
         {"t", std::string(kMaxImportedContentBytes - 21, 'x') + "![](document-image:a)", ""},
         {image("a")},
         "documentTooLarge"},
    };
    for (const auto& c : cases) {
        auto result = insert_imported_note(store.paths(), c.request, c.images);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().code, c.code) << c.what;
    }
    EXPECT_EQ(test::read_file(store.metadata()), before);
    EXPECT_FALSE(fs::exists(store.data() / "images"));

    std::string title(2000, 'a');
    EXPECT_TRUE(insert_imported_note(store.paths(), {title, "c", ""}, {}));
}

TEST(ImportedNotes, AFailingIndexSaveRemovesTheNoteFileAndItsImages) {
    NoteStoreFixture store;
    ASSERT_TRUE(prepare_store(store.paths()));
    std::string before = test::read_file(store.metadata());
    fs::create_directories(store.data() / "metadata.json.tmp");
    auto result = insert_imported_note(store.paths(), {"报告", "![](document-image:a)", ""}, {image("a")});
    ASSERT_FALSE(result);
    EXPECT_EQ(test::read_file(store.metadata()), before);
    std::size_t note_files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(store.notes()))
        note_files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(note_files, 0u);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(store.data() / "images", ec) || !fs::exists(store.data() / "images"));
}

} // namespace
} // namespace velm::notes
