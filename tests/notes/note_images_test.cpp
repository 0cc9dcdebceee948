#include "core/settings_file.hpp"
#include "core/unicode_text.hpp"
#include "notes/capture_notes.hpp"
#include "notes/note_images.hpp"
#include "notes/note_operations.hpp"
#include "notes_fixture.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>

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

class NoteImages : public ::testing::Test {
  protected:
    test::NoteStoreFixture store;
    Note note;
    void SetUp() override { note = insert_note(store.paths(), SaveNoteRequest{"n", "text", ""}).value(); }
    std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
};

TEST_F(NoteImages, SaveStoresUnderAFreshNameWithTheLowerCasedExtension) {
    struct Case {
        std::string extension;
        const char* stored; // extension on disk, or nullptr when refused
    };
    const std::vector<Case> cases = {{"PNG", "png"}, {"jpeg", "jpeg"},  {"Svg", "svg"},   {"webp", "webp"},
                                     {"", nullptr},  {"tiff", nullptr}, {".png", nullptr}};
    for (const auto& c : cases) {
        // A name that says SVG holds an SVG: the store reads such bytes as one.
        std::string_view content = ascii_lower(c.extension) == "svg" ? "<svg/>" : "data";
        auto link = save_note_image(store.paths(), note.id, bytes(content), c.extension);
        if (c.stored == nullptr) {
            ASSERT_FALSE(link.has_value()) << c.extension;
            EXPECT_EQ(link.error().code, "unsupportedImageFormat");
            EXPECT_EQ(link.error().message, "不支持的图片格式: " + ascii_lower(c.extension));
            continue;
        }
        ASSERT_TRUE(link.has_value()) << link.error().message;
        std::regex form("images/" + note.id +
                        "/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\." + c.stored);
        EXPECT_TRUE(std::regex_match(*link, form)) << *link;
        EXPECT_EQ(read_file(store.data() / *link), content);
    }
}

// A page draws what the bytes are: they are stored under the name they say, checked as that.
TEST_F(NoteImages, SaveNamesAPictureByItsBytes) {
    struct Case {
        std::string what;
        std::string content;
        std::string extension;
        const char* stored; // nullptr when refused
        std::string code;
        std::string message = {};
    };
    const std::string png(reinterpret_cast<const char*>(kTinyPng.data()), kTinyPng.size());
    const std::vector<Case> cases = {
        {"a PNG named gif", png, "gif", "png", ""},
        {"an SVG named png", "<svg xmlns='http://www.w3.org/2000/svg'><rect/></svg>", "png", "svg", ""},
        {"icon bytes named png", std::string("\0\0\1\0\1\0\x10\x10\0\0", 10), "png", nullptr, "unsupportedImageFormat"},
        {"an SVG that loads from the web", "<svg><image href='https://x.test/a.png'/></svg>", "svg", nullptr, "invalidImage"},
        {"words named png", "not a picture", "png", "png", ""},
        {"an empty body named svg", "", "svg", nullptr, "invalidImage", "图片为空或无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto link = save_note_image(store.paths(), note.id, bytes(c.content), c.extension);
        if (!c.stored) {
            ASSERT_FALSE(link.has_value());
            EXPECT_EQ(link.error().code, c.code);
            if (!c.message.empty()) {
                EXPECT_EQ(link.error().message, c.message);
            }
            continue;
        }
        ASSERT_TRUE(link.has_value()) << link.error().message;
        EXPECT_TRUE(link->ends_with(std::string(".") + c.stored)) << *link;
        EXPECT_EQ(read_file(store.data() / *link), c.content);
    }
}

TEST_F(NoteImages, UnknownNoteIsCheckedBeforeTheExtension) {
    auto link = save_note_image(store.paths(), "nope", bytes("x"), "tiff");
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().code, "noteNotFound");
    EXPECT_FALSE(fs::exists(store.data() / "images" / "nope"));
}

TEST_F(NoteImages, DroppedFileExtensions) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/x/shot.PNG", "PNG"}, {"/x/noext", "png"}, {"/x/.png", "png"},
        {"/x/.hidden", "png"},  {"/x/end.", ""},     {"/x/a.b.JPEG", "JPEG"}};
    for (const auto& [path, ext] : cases)
        EXPECT_EQ(dropped_file_extension(path), ext) << path;
}

TEST_F(NoteImages, CleanUpDeletesOnlyWhatTheTextNoLongerLinks) {
    fs::path folder = store.data() / "images" / note.id;
    write_file(folder / "keep.png", "1");
    write_file(folder / "drop.png", "2");
    write_file(folder / "case.png", "3");
    write_file(folder / "sub" / "inner.png", "4");
    std::string content = "![](images/" + note.id + "/keep.png) images\\" + note.id + "\\case.png IMAGES/" +
                          note.id + "/case.png";
    auto deleted = clean_unused_images(store.paths(), note.id, content);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    std::sort(deleted->begin(), deleted->end());
    EXPECT_EQ(*deleted, (std::vector<std::string>{"case.png", "drop.png"}));
    EXPECT_TRUE(fs::exists(folder / "keep.png"));

    auto rest = clean_unused_images(store.paths(), note.id, "");
    EXPECT_EQ(*rest, (std::vector<std::string>{"keep.png"}));
    // A sub-folder keeps the folder in place, untouched.
    EXPECT_TRUE(fs::exists(folder / "sub" / "inner.png"));
    fs::remove_all(folder / "sub");
    write_file(folder / "last.png", "5");
    ASSERT_TRUE(clean_unused_images(store.paths(), note.id, "").has_value());
    EXPECT_FALSE(fs::exists(folder));

    EXPECT_TRUE(clean_unused_images(store.paths(), "no-such-note", "")->empty());
    EXPECT_EQ(clean_unused_images(store.paths(), "../x", "").error().code, "unsafePath");
}

TEST_F(NoteImages, CleanUpKeepsTheCaptureFilesAndFailsOnABrokenDocument) {
    auto capture = insert_capture_note(store.paths(), SaveNoteRequest{"cap", "", ""}, kTinyPng, {});
    ASSERT_TRUE(capture.has_value()) << capture.error().message;
    fs::path folder = store.data() / "images" / capture->id;
    write_file(folder / "capture.json.tmp", "left over");
    write_file(folder / "extra.png", "x");
    auto deleted = clean_unused_images(store.paths(), capture->id, "no links at all");
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    EXPECT_EQ(*deleted, std::vector<std::string>{"extra.png"});
    EXPECT_TRUE(fs::exists(folder / "capture.png"));
    EXPECT_TRUE(fs::exists(folder / "capture.json"));
    EXPECT_TRUE(fs::exists(folder / "capture.json.tmp"));

    write_file(folder / "capture.json", "{ broken");
    write_file(folder / "extra.png", "x");
    auto broken = clean_unused_images(store.paths(), capture->id, "");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().code, "json");
    EXPECT_TRUE(fs::exists(folder / "extra.png"));

    // Without a document the picture is an ordinary attachment.
    fs::remove(folder / "capture.json");
    auto plain = clean_unused_images(store.paths(), capture->id, "");
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(fs::exists(folder / "capture.png"));
}

TEST_F(NoteImages, CleanUpRefusesAFolderThatLeadsOutOfImages) {
    fs::create_directories(store.data() / "images");
    fs::create_directories(store.root() / "elsewhere");
    write_file(store.root() / "elsewhere" / "precious.png", "mine");
    fs::create_directory_symlink(store.root() / "elsewhere", store.data() / "images" / note.id);
    auto result = clean_unused_images(store.paths(), note.id, "");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "unsafePath");
    EXPECT_EQ(read_file(store.root() / "elsewhere" / "precious.png"), "mine");
    // Deleting the note leaves what the link points at alone too.
    ASSERT_TRUE(delete_note(store.paths(), note.id).has_value());
    EXPECT_EQ(read_file(store.root() / "elsewhere" / "precious.png"), "mine");
}

TEST_F(NoteImages, BackgroundCopyReplacesThePreviousOnlyAfterTheCopy) {
    write_file(store.root() / "pick.JPG", "picture");
    auto first = copy_background_image("  " + (store.root() / "pick.JPG").string() + " ");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_TRUE(
        std::regex_match(fs::path(*first).filename().string(), std::regex(R"(bg-[0-9a-f-]{36}\.JPG)")));
    EXPECT_EQ(read_file(*first), "picture");

    auto config = load_config(store.paths()).value();
    config.background_image_path = *first;
    ASSERT_TRUE(save_config(store.paths(), config).has_value());
    write_file(store.root() / "next", "second");
    auto second = copy_background_image((store.root() / "next").string());
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->ends_with(".png"));
    EXPECT_FALSE(fs::exists(*first));

    // Re-picking the current background copies it and keeps the file it came from.
    config.background_image_path = *second;
    ASSERT_TRUE(save_config(store.paths(), config).has_value());
    auto third = copy_background_image(*second);
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(fs::exists(*second));
    EXPECT_EQ(read_file(*third), "second");

    // A previous background outside the folder is never touched.
    write_file(store.root() / "outside.png", "mine");
    config.background_image_path = (store.root() / "outside.png").string();
    ASSERT_TRUE(save_config(store.paths(), config).has_value());
    ASSERT_TRUE(copy_background_image(*third).has_value());
    EXPECT_EQ(read_file(store.root() / "outside.png"), "mine");

    auto folder = copy_background_image(store.root().string());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().code, "invalidSource");
    EXPECT_EQ(folder.error().message, "background image source not found");
}

// A background copy keeps its extension as spelled while that names what the bytes are; only a
// name that says another kind is changed, to the kind's own.
TEST_F(NoteImages, BackgroundCopyKeepsTheSpellingThatNamesTheBytes) {
    const std::string png(reinterpret_cast<const char*>(kTinyPng.data()), kTinyPng.size());
    // Start of image, a baseline frame of 2 x 1 with three components, end of image.
    const std::string jpeg("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x01\x00\x02\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"
                           "\xFF\xD9",
                           23);
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><rect/></svg>";
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"Photo.JPG", jpeg, "JPG"}, {"Photo.Jpeg", jpeg, "Jpeg"}, {"shot.PNG", png, "PNG"},
        {"Logo.SVG", svg, "SVG"},   {"Photo.PNG", jpeg, "jpg"},   {"shot.GIF", png, "png"},
        {"words.TXT", "not a picture", "TXT"},
    };
    for (const auto& [name, content, stored] : cases) {
        SCOPED_TRACE(name);
        write_file(store.root() / name, content);
        auto copy = copy_background_image((store.root() / name).string());
        ASSERT_TRUE(copy.has_value()) << copy.error().message;
        EXPECT_EQ(fs::path(*copy).extension().string(), "." + stored);
        EXPECT_EQ(read_file(*copy), content);
    }
}

// A picture file the user drops on a note or chooses as the background: a pipe, a device or a
// folder is refused at once; a sparse placeholder of gigabytes is refused as a picture too large
// before it is read; a picture at the bound is still read.
TEST_F(NoteImages, PictureFilesThatAreNoPictureFilesAreRefusedWithoutBeingReadWhole) {
    const fs::path dir = store.root() / "chosen";
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.png");
    fs::create_directories(dir / "folder.png");
    write_file(dir / "sparse.png", std::string(reinterpret_cast<const char*>(kTinyPng.data()), kTinyPng.size()));
    fs::resize_file(dir / "sparse.png", std::uintmax_t(4) << 30);
    // The background copy refuses what is no file as a source not found.
    const std::tuple<const char*, const char*, const char*> cases[] = {{"pipe.png", "io", "invalidSource"},
                                                                       {"zero.png", "io", "invalidSource"},
                                                                       {"folder.png", "io", "invalidSource"},
                                                                       {"sparse.png", "invalidImage", "invalidImage"}};
    for (const auto& [name, code, background_code] : cases) {
        SCOPED_TRACE(name);
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        auto dropped = read_file_bytes(dir / name);
        auto background = copy_background_image((dir / name).string());
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        ASSERT_FALSE(dropped.has_value());
        EXPECT_EQ(dropped.error().code, code);
        ASSERT_FALSE(background.has_value());
        EXPECT_EQ(background.error().code, background_code);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB more at the peak";
    }
    const fs::path backgrounds = store.paths().data_dir / "backgrounds";
    EXPECT_TRUE(!fs::exists(backgrounds) || fs::is_empty(backgrounds)) << "nothing was copied";
    fs::resize_file(dir / "sparse.png", kMaxPictureFileBytes);
    auto at_bound = read_file_bytes(dir / "sparse.png");
    ASSERT_TRUE(at_bound.has_value()) << at_bound.error().message;
    EXPECT_EQ(at_bound->size(), kMaxPictureFileBytes);
    fs::resize_file(dir / "sparse.png", kMaxPictureFileBytes + 1);
    EXPECT_EQ(read_file_bytes(dir / "sparse.png").error().code, "invalidImage");
}

// An import or a capture killed between its pictures and its note leaves an attachment folder
// that no note owns; the next start moves it to the trash and touches nothing else.
TEST_F(NoteImages, StartUpRemovesOnlyTheAttachmentFoldersNoNoteOwns) {
    const fs::path images = store.data() / "images";
    const std::string orphan = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
    const std::string unindexed = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"; // a note file but no entry yet
    const std::string categorised = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
    write_file(images / note.id / "own.png", "own");
    write_file(images / orphan / "picture.png", "orphan");
    write_file(images / orphan / "deeper" / "picture.png", "orphan too");
    write_file(images / unindexed / "picture.png", "kept");
    write_file(store.notes() / (unindexed + "_Synced.md"), "synced");
    write_file(images / categorised / "picture.png", "kept");
    write_file(store.notes() / "Work" / (categorised + ".md"), "in a category");
    write_file(images / "not an id" / "picture.png", "not ours");
    write_file(images / "loose-file.png", "a file");
    write_file(store.root() / "outside" / "keep.png", "outside");
    fs::create_symlink(store.root() / "outside", images / "3c4d5e6f-7a8b-4c9d-8e0f-2a3b4c5d6e7f");

    auto removed = remove_orphan_image_folders(store.paths());
    ASSERT_TRUE(removed.has_value()) << removed.error().message;
    EXPECT_EQ(*removed, std::vector<std::string>{orphan});
    EXPECT_FALSE(fs::exists(images / orphan));
    // Into the trash whole, never deleted for good.
    const fs::path trashed = test::PrivateTrash::instance().files() / orphan;
    EXPECT_EQ(read_file(trashed / "picture.png"), "orphan");
    EXPECT_EQ(read_file(trashed / "deeper" / "picture.png"), "orphan too");
    for (const fs::path& kept : {images / note.id / "own.png", images / unindexed / "picture.png",
                                 images / categorised / "picture.png", images / "not an id" / "picture.png",
                                 images / "loose-file.png", store.root() / "outside" / "keep.png"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    // Without an images folder there is nothing to do.
    fs::remove_all(images);
    EXPECT_EQ(remove_orphan_image_folders(store.paths()).value(), std::vector<std::string>{});
}

} // namespace
} // namespace velm::notes
