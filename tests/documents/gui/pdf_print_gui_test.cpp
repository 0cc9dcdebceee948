// Printing to PDF with the real web view on a private X server: a good document, a broken
// picture, and a print whose receipt comes too late, which must still leave no temporary file.

#include "documents/pdf_print.hpp"

#include "core/thread_handover.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace velm::documents {
namespace {

namespace fs = std::filesystem;

// Work handed to the main loop, which the test spins while the export runs on its own thread.
MainThreadRunner main_loop_runner() {
    return [](std::function<void()> work) {
        auto* held = new std::function<void()>(std::move(work));
        handed_over(held);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                taken_over(data);
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    };
}

Result<> print_on_thread(std::string_view html, const fs::path& target, PdfPrintOptions options = {}) {
    std::atomic<bool> done{false};
    Result<> result;
    std::thread worker([&] {
        auto document = write_print_document(html);
        result = document ? print_document_to_pdf(main_loop_runner(), *document, target, options)
                          : Result<>(std::unexpected(document.error()));
        done = true;
    });
    while (!done)
        g_main_context_iteration(nullptr, FALSE) || (std::this_thread::sleep_for(std::chrono::milliseconds(1)), true);
    worker.join();
    // Let the export view's last main-thread work (its destruction, a late report) run.
    for (int i = 0; i < 2000 && g_main_context_pending(nullptr); ++i)
        g_main_context_iteration(nullptr, FALSE);
    return result;
}

class PdfPrint : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        saved_tmp = old ? std::optional<std::string>(old) : std::nullopt;
        std::string pattern = (fs::temp_directory_path() / "velm-print-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        fs::create_directories(dir / "tmp");
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    }
    void TearDown() override {
        if (saved_tmp)
            ::setenv("TMPDIR", saved_tmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string head(const fs::path& file) const {
        std::ifstream in(file, std::ios::binary);
        std::string text(5, '\0');
        in.read(text.data(), 5);
        return text;
    }
    fs::path dir;
    std::optional<std::string> saved_tmp;
};

TEST_F(PdfPrint, PrintsADocumentAndCleansUp) {
    auto result = print_on_thread("<!doctype html><p>你好 PDF</p><img src=\"data:image/png;base64,"
                                  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==\">",
                                  dir / "out.pdf");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(head(dir / "out.pdf"), "%PDF-");
    EXPECT_EQ(names(), (std::vector<std::string>{"out.pdf", "tmp"}));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(PdfPrint, ABrokenPictureFailsAndKeepsTheTarget) {
    std::ofstream(dir / "keep.pdf") << "old";
    auto result = print_on_thread("<img src=\"data:image/png;base64,AAAA\">", dir / "keep.pdf");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "documentImageFailed");
    EXPECT_EQ(result.error().message, "导出图片加载失败");
    std::ifstream in(dir / "keep.pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"keep.pdf", "tmp"}));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(PdfPrint, ALatePrintLeavesNoTemporaryOutput) {
    PdfPrintOptions options;
    options.print_limit = std::chrono::milliseconds(1);
    auto result = print_on_thread("<p>slow enough</p>", dir / "late.pdf", options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "PDF导出超时");
    EXPECT_EQ(names(), std::vector<std::string>{"tmp"});
}

} // namespace
} // namespace velm::documents

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
