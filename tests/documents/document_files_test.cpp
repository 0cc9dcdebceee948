// The bounded reader, the atomic writer, the export-path rules and a note's attachments, on real
// files: sparse files at the limits, a FIFO, folders and links, and a write the kernel refuses.

#include "documents/document_files.hpp"
#include "notes/notes.hpp"
#include "notes/notes_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::documents {
namespace {

namespace fs = std::filesystem;
using test::NoteStoreFixture;

std::string outcome_text(const AppError& error) { return error.code + ": " + error.message; }
template <typename T> std::string outcome(const Result<T>& result) {
    return result ? "ok" : outcome_text(result.error());
}

class Scratch {
  public:
    Scratch() : m_path(test::make_unique_dir(fs::temp_directory_path(), "velm-docs-")) {}
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    fs::path operator/(const std::string& name) const { return m_path / name; }
    const fs::path& path() const { return m_path; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(m_path))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    fs::path m_path;
};

void make_sparse(const fs::path& path, std::uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

TEST(DocumentRead, LimitsAndFileKinds) {
    Scratch dir;
    make_sparse(dir / "exact.bin", kDocumentReadLimit);
    make_sparse(dir / "over.bin", kDocumentReadLimit + 1);
    test::write_file(dir / "small.txt", "hello");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    auto exact = read_document_file(dir / "exact.bin");
    ASSERT_TRUE(exact) << outcome(exact);
    EXPECT_EQ(exact->size(), kDocumentReadLimit);
    struct Case {
        fs::path path;
        std::string expected;
    };
    Case cases[] = {
        {dir / "over.bin", "documentTooLarge: 文档超过64 MiB"},
        // Opening never waits for a writer: the FIFO is refused at once.
        {dir / "fifo", "invalidInput: 请选择文件"},
        {dir / "folder", "invalidInput: 请选择文件"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(read_document_file(c.path)), c.expected) << c.path;
    auto missing = read_document_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "io");

    auto file = read_document_for_page((dir / "small.txt").string());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name, "small.txt");
    EXPECT_EQ(std::string(file->bytes.begin(), file->bytes.end()), "hello");
    for (std::string path : {std::string("/"), (dir / "..").string(), (dir / "folder" / ".." / "").string(),
                             std::string("."), std::string("./")})
        EXPECT_EQ(outcome(read_document_for_page(path)), "invalidInput: 文件路径无效") << path;
    // A trailing separator or "." still names the last real component, which is then read.
    for (std::string path : {(dir / "folder" / "").string(), (dir / "folder" / ".").string(),
                             (dir / "folder" / "." / "").string(), std::string("/tmp/")})
        EXPECT_EQ(outcome(read_document_for_page(path)), "invalidInput: 请选择文件") << path;
    auto under_file = read_document_for_page((dir / "small.txt" / "").string());
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().code, "io");
    EXPECT_EQ(under_file.error().message, app_error_from_errno(ENOTDIR).message);
}

TEST(DocumentWrite, ExportPathRules) {
    Scratch dir;
    test::write_file(dir / "plain-file", "x");
    struct Case {
        std::string path;
        std::string expected;
    };
    std::string invalid = "invalidInput: 导出路径或格式无效";
    std::string missing = "invalidInput: 导出目录不存在";
    Case cases[] = {
        {(dir / "Note.MD").string(), "ok"},
        {(dir / "report.DocX").string(), "ok"},
        {(dir / "note.txt").string(), invalid},
        {"relative/note.md", invalid},
        {(dir / ".md").string(), invalid},
        {(dir / "noext").string(), invalid},
        {(dir / "..").string(), invalid},
        {(dir / "nope" / "note.md").string(), missing},
        {(dir / "plain-file" / "note.md").string(), missing},
    };
    static constexpr std::string_view allowed[] = {"md", "docx"};
    for (const auto& c : cases)
        EXPECT_EQ(outcome(validate_export_path(c.path, allowed)), c.expected) << c.path;

    ASSERT_TRUE(write_document_for_page((dir / "Note.MD").string(), std::vector<std::uint8_t>{'#'}));
    EXPECT_EQ(test::read_file(dir / "Note.MD"), "#");
}

TEST(DocumentWrite, LimitReplaceAndNoTemporaryLeft) {
    Scratch dir;
    std::vector<std::uint8_t> exact(kDocumentWriteLimit, 'a');
    ASSERT_TRUE(write_document_file(dir / "big.docx", exact));
    EXPECT_EQ(fs::file_size(dir / "big.docx"), kDocumentWriteLimit);
    fs::remove(dir / "big.docx");
    exact.push_back('a');
    EXPECT_EQ(outcome(write_document_file(dir / "big.docx", exact)), "documentTooLarge: 导出文档超过128 MiB");
    exact = {};
    EXPECT_TRUE(dir.names().empty());

    test::write_file(dir / "note.md", "old");
    ASSERT_TRUE(write_document_file(dir / "note.md", std::vector<std::uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(test::read_file(dir / "note.md"), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"note.md"});
}

TEST(DocumentWrite, AFailedWriteKeepsTheTargetAndLeavesNoTemporary) {
    Scratch dir;
    test::write_file(dir / "note.md", "old text");
    // The kernel refuses to grow a file past the limit (EFBIG once SIGXFSZ is ignored).
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit low = saved;
    low.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    auto result = write_document_file(dir / "note.md", std::vector<std::uint8_t>(8192, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "io");
    EXPECT_EQ(test::read_file(dir / "note.md"), "old text");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"note.md"});
}

TEST(DocumentTempFolders, WorkFolderAndGuards) {
    Scratch dir;
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    auto made = create_temp_work_dir();
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->parent_path(), dir.path());
    EXPECT_TRUE(made->filename().string().starts_with("velm-document-"));
    struct stat st {};
    ASSERT_EQ(::stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    {
        TempDirGuard guard(*made);
        test::write_file(*made / "a" / "b.txt", "x");
    }
    EXPECT_FALSE(fs::exists(*made));
    { TempFileGuard missing(dir / "never-made"); }
    EXPECT_EQ(file_url("/tmp/a b/文.md").value(), "file:///tmp/a%20b/%E6%96%87.md");
    EXPECT_FALSE(file_url("relative"));
}

class Attachments : public ::testing::Test {
  protected:
    void SetUp() override {
        auto note = notes::insert_note(store.paths(), SaveNoteRequest{"带图", "![](images/x/a.png)", ""});
        ASSERT_TRUE(note);
        id = note->id;
        folder = store.data() / "images" / id;
        test::write_file(folder / "a.png", "PNGDATA");
        test::write_file(store.root() / "outside.png", "SECRET");
    }
    std::string read(std::string_view note_id, std::string_view link) {
        auto file = read_note_attachment(store.paths(), note_id, link);
        if (!file)
            return outcome_text(file.error());
        return file->name + "=" + std::string(file->bytes.begin(), file->bytes.end());
    }
    NoteStoreFixture store;
    std::string id;
    fs::path folder;
};

TEST_F(Attachments, PathRules) {
    std::string prefix = "images/" + id + "/";
    std::string upper = id;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(read(id, prefix + "a.png"), "a.png=PNGDATA");
    struct Case {
        std::string note_id;
        std::string link;
        std::string expected;
    };
    Case cases[] = {
        {"not-a-uuid", prefix + "a.png", "unsafePath: 便签标识无效"},
        {id, "images/" + upper + "/a.png", "unsafePath: 图片不属于此便签"},
        {id, "images/other/a.png", "unsafePath: 图片不属于此便签"},
        {id, prefix, "unsafePath: 图片路径无效"},
        {id, prefix + "sub/a.png", "unsafePath: 图片路径无效"},
        {id, prefix + "a\\b.png", "unsafePath: 图片路径无效"},
        {id, prefix + "c:a.png", "unsafePath: 图片路径无效"},
        {id, prefix + "..", "unsafePath: 图片路径无效"},
        {id, prefix + ".", "unsafePath: 图片路径无效"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.note_id, c.link), c.expected) << c.link;
    EXPECT_TRUE(read(id, prefix + "missing.png").starts_with("io: ")) << read(id, prefix + "missing.png");
    EXPECT_EQ(read("6f1c1a6e-0000-4000-8000-000000000000", "images/6f1c1a6e-0000-4000-8000-000000000000/a.png")
                  .substr(0, 12),
              "noteNotFound");
}

TEST_F(Attachments, LinksOutOfTheirFolderAreRefused) {
    fs::create_symlink(store.root() / "outside.png", folder / "link.png");
    EXPECT_EQ(read(id, "images/" + id + "/link.png"), "unsafePath: 图片路径超出便签目录");

    fs::path elsewhere = store.root() / "elsewhere";
    fs::create_directories(elsewhere);
    test::write_file(elsewhere / "a.png", "ELSEWHERE");
    fs::remove_all(folder);
    fs::create_directory_symlink(elsewhere, folder);
    EXPECT_EQ(read(id, "images/" + id + "/a.png"), "unsafePath: 图片目录超出便签附件根");
}

// The export draws an attachment in a page: one the store would refuse is refused here, by the
// store's reason, before any page gets its bytes.
TEST_F(Attachments, PicturesTheStoreWouldRefuseAreNotHandedOut) {
    std::string bomb = "<svg xmlns='http://www.w3.org/2000/svg'><defs><rect id='l0' width='1' height='1'/>";
    for (int level = 1; level <= 9; ++level) {
        bomb += "<g id='l" + std::to_string(level) + "'>";
        for (int i = 0; i < 10; ++i)
            bomb += "<use href='#l" + std::to_string(level - 1) + "'/>";
        bomb += "</g>";
    }
    bomb += "</defs><use href='#l9'/></svg>";
    std::string huge_png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\x02\0\0\0\0\0\0\0", 33);
    std::string icon("\0\0\x01\0\x01\0\x10\x10\0\0\x01\0\x20\0\0\0\0\0\x16\0\0\0", 22);
    std::string sound = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='3'><rect width='4' height='3'/></svg>";
    struct Case {
        std::string file;
        std::string bytes;
        std::string expected;
    };
    Case cases[] = {
        {"bomb.svg", bomb, "invalidImage: SVG 图片过于复杂或引用了外部内容"},
        {"Bomb.SVG", bomb, "invalidImage: SVG 图片过于复杂或引用了外部内容"},
        {"huge.png", huge_png, "invalidImage: 图片尺寸无效或过大"},
        {"icon.png", icon, "unsupportedImageFormat: 不支持的图片格式: ico"},
        {"fine.svg", sound, "fine.svg=" + sound},
    };
    for (const auto& c : cases) {
        test::write_file(folder / c.file, c.bytes);
        EXPECT_EQ(read(id, "images/" + id + "/" + c.file), c.expected) << c.file;
    }
}

TEST(DocumentIds, TextualUuidForms) {
    EXPECT_TRUE(parses_as_uuid("6f1c1a6e-1234-4abc-8def-0123456789ab"));
    EXPECT_TRUE(parses_as_uuid("6F1C1A6E-1234-4ABC-8DEF-0123456789AB"));
    EXPECT_TRUE(parses_as_uuid("6f1c1a6e12344abc8def0123456789ab"));
    EXPECT_TRUE(parses_as_uuid("{6f1c1a6e-1234-4abc-8def-0123456789ab}"));
    EXPECT_TRUE(parses_as_uuid("urn:uuid:6f1c1a6e-1234-4abc-8def-0123456789ab"));
    for (const char* bad : {"", "6f1c1a6e-1234-4abc-8def-0123456789a", "6f1c1a6e-1234-4abc-8def-0123456789ag",
                            "../../etc", "6f1c1a6e_1234-4abc-8def-0123456789ab"})
        EXPECT_FALSE(parses_as_uuid(bad)) << bad;
}

} // namespace
} // namespace velm::documents
