#include "capture/capture_files.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <png.h>
#include <sstream>
#include <unistd.h>

namespace velm::capture {
namespace {

namespace fs = std::filesystem;

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void flush_nothing(png_structp) {}

// An RGBA picture of the given size; `rows` limits how many rows are written (the header only
// when 0), so the image data can be cut short.
std::vector<std::uint8_t> make_png(std::uint32_t width, std::uint32_t height,
                                   std::optional<std::uint32_t> rows = {},
                                   int interlace = PNG_INTERLACE_NONE) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return out;
    }
    png_set_write_fn(png, &out, append_bytes, flush_nothing);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::uint32_t to_write = rows.value_or(height);
    if (to_write > 0) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4, 0x7f);
        int passes = png_set_interlace_handling(png);
        for (int pass = 0; pass < passes; ++pass)
            for (std::uint32_t y = 0; y < to_write; ++y)
                png_write_row(png, row.data());
        if (to_write == height)
            png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

void expect_refused(const std::vector<std::uint8_t>& bytes, const char* code, const char* message,
                    const char* what) {
    auto result = validate_capture_png(bytes);
    ASSERT_FALSE(result.has_value()) << what;
    EXPECT_EQ(result.error().code, code) << what;
    EXPECT_EQ(result.error().message, message) << what;
}

TEST(ValidateCapturePng, AcceptsWholePicturesAndGivesTheirSize) {
    auto plain = validate_capture_png(make_png(37, 5));
    ASSERT_TRUE(plain.has_value()) << plain.error().message;
    EXPECT_EQ(*plain, (CaptureSize{37, 5}));
    auto interlaced = validate_capture_png(make_png(9, 11, std::nullopt, PNG_INTERLACE_ADAM7));
    ASSERT_TRUE(interlaced.has_value()) << interlaced.error().message;
    EXPECT_EQ(*interlaced, (CaptureSize{9, 11}));
}

TEST(ValidateCapturePng, RefusesInTheOrderOfTheChecks) {
    const std::vector<std::uint8_t> signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    auto whole = make_png(64, 64);
    auto cut = std::vector<std::uint8_t>(whole.begin(),
                                         whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    auto bad_crc = whole;
    bad_crc[bad_crc.size() - 20] ^= 0xFF; // inside the image data
    expect_refused({}, "invalidCaptureImage", "截图数据不是 PNG 图片", "empty");
    expect_refused({1, 2, 3, 4, 5, 6, 7, 8, 9}, "invalidCaptureImage", "截图数据不是 PNG 图片",
                   "no signature");
    expect_refused(signature, "invalidCaptureImage", "PNG 图片无法读取", "signature only");
    expect_refused(make_png(8193, 8192, 0), "invalidCaptureImage", "截图尺寸无效或过大", "8193 x 8192");
    expect_refused(make_png(67'108'865, 1, 0), "invalidCaptureImage", "截图尺寸无效或过大",
                   "one row too wide");
    expect_refused(make_png(8192, 8192, 0), "invalidCaptureImage", "PNG 图片不完整或已损坏",
                   "8192 x 8192 header only");
    expect_refused(cut, "invalidCaptureImage", "PNG 图片不完整或已损坏", "cut in half");
    expect_refused(bad_crc, "invalidCaptureImage", "PNG 图片不完整或已损坏", "damaged data");
}

TEST(ValidateCapturePng, SizeLimitIsExactly32MiB) {
    auto png = make_png(4, 4);
    png.resize(kMaxCapturePngBytes, 0); // bytes after the end of the picture are never read
    EXPECT_TRUE(validate_capture_png(png).has_value());
    png.push_back(0);
    expect_refused(png, "captureTooLarge", "截图文件过大（上限 32 MB）", "one byte over");
}

class CaptureWrite : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velm-capture-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(dir); }
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::size_t temp_files(const fs::path& folder) const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder))
            n += e.path().filename().string().starts_with(".capture-") ? 1 : 0;
        return n;
    }
};

TEST_F(CaptureWrite, CreatesFoldersReplacesAndLeavesNoTemporaryFile) {
    fs::path target = dir / "a" / "b" / "capture.png";
    ASSERT_TRUE(write_capture_bytes_atomically(target, "first").has_value());
    EXPECT_EQ(read(target), "first");
    ASSERT_TRUE(write_capture_bytes_atomically(target, "second, longer").has_value());
    EXPECT_EQ(read(target), "second, longer");
    EXPECT_EQ(temp_files(target.parent_path()), 0u);
}

TEST_F(CaptureWrite, FailedRenameKeepsTheOldTargetAndCleansUp) {
    // A non-empty folder where the file should go: the rename over it fails.
    fs::path target = dir / "occupied";
    fs::create_directories(target / "inside");
    auto result = write_capture_bytes_atomically(target, "bytes");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "io");
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(temp_files(dir), 0u);
    // A parent that is a file cannot be created.
    std::ofstream(dir / "file") << "x";
    EXPECT_EQ(write_capture_bytes_atomically(dir / "file" / "x.png", "b").error().code, "io");
}

} // namespace
} // namespace velm::capture
