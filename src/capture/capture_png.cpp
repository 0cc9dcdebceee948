#include "capture/capture_files.hpp"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <png.h>

namespace velm::capture {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->pos)
        png_error(png, "unexpected end of data");
    std::memcpy(out, reader->data + reader->pos, length);
    reader->pos += length;
}

// libpng reports failures by longjmp; nothing is printed, and warnings are not failures here.
void fail_quietly(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void ignore_warning(png_structp, png_const_charp) {}

bool size_acceptable(std::uint32_t width, std::uint32_t height) {
    return width != 0 && height != 0 &&
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kMaxCapturePixels;
}

enum class Stage { header_failed, size_invalid, decode_failed, ok };

// Only trivially destructible state lives in this frame, because libpng leaves it by longjmp.
Stage check_png(const std::uint8_t* data, std::size_t size, std::uint32_t* width_out,
                std::uint32_t* height_out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_quietly, ignore_warning);
    if (png == nullptr)
        return Stage::header_failed;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Stage::header_failed;
    }
    MemoryReader reader{data, size, 0};
    volatile Stage failure = Stage::header_failed;
    png_bytep volatile row = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        if (row != nullptr)
            std::free(row);
        Stage stage = failure;
        if (stage == Stage::header_failed) {
            // The header is the IHDR chunk: once it was read, what failed is the image data after it.
            std::uint32_t width = png_get_image_width(png, info);
            std::uint32_t height = png_get_image_height(png, info);
            if (width != 0 || height != 0) {
                *width_out = width;
                *height_out = height;
                stage = size_acceptable(width, height) ? Stage::decode_failed : Stage::size_invalid;
            }
        }
        png_destroy_read_struct(&png, &info, nullptr);
        return stage;
    }
    png_set_read_fn(png, &reader, read_from_memory);
    // The pixel limit below is the only size rule; libpng's own width and height caps are lifted.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, 536'870'912);
    // Only the header and the image data are checked: every ancillary chunk (text, profiles,
    // times) is skipped unread, since libpng would otherwise take a buffer of whatever length a
    // text chunk declares (1.6 GB for a 200-byte file) before finding the file ends.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);

    std::uint32_t width = png_get_image_width(png, info);
    std::uint32_t height = png_get_image_height(png, info);
    *width_out = width;
    *height_out = height;
    if (!size_acceptable(width, height)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Stage::size_invalid;
    }

    failure = Stage::decode_failed;
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    std::size_t row_bytes = png_get_rowbytes(png, info);
    if (row_bytes == 0 || static_cast<std::uint64_t>(row_bytes) * height > kMaxCaptureDecodeBytes) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Stage::decode_failed;
    }
    row = static_cast<png_bytep>(std::malloc(row_bytes));
    if (row == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Stage::decode_failed;
    }
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < height; ++y)
            png_read_row(png, row, nullptr);
    png_read_end(png, nullptr);
    std::free(row);
    row = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    return Stage::ok;
}

} // namespace

Result<CaptureSize> validate_capture_png(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxCapturePngBytes)
        return fail("captureTooLarge", "截图文件过大（上限 32 MB）");
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kPngSignature, 8) != 0)
        return fail("invalidCaptureImage", "截图数据不是 PNG 图片");
    CaptureSize size;
    switch (check_png(bytes.data(), bytes.size(), &size.width, &size.height)) {
    case Stage::header_failed:
        return fail("invalidCaptureImage", "PNG 图片无法读取");
    case Stage::size_invalid:
        return fail("invalidCaptureImage", "截图尺寸无效或过大");
    case Stage::decode_failed:
        return fail("invalidCaptureImage", "PNG 图片不完整或已损坏");
    case Stage::ok:
        break;
    }
    return size;
}

} // namespace velm::capture
