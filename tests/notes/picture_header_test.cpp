// The size a picture declares, read from its first bytes for each of the five formats a page
// decodes: crafted headers at and over the pixel limit, headers cut short, and real pictures.
#include "core/test_support.hpp"
#include "notes/picture_header.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace velm::notes {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::string_view text) {
    b.insert(b.end(), text.begin(), text.end());
}
void be16(Bytes& b, std::uint32_t v) {
    b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
}
void be32(Bytes& b, std::uint32_t v) {
    be16(b, v >> 16), be16(b, v & 0xFFFF);
}
void le16(Bytes& b, std::uint32_t v) {
    b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
}
void le24(Bytes& b, std::uint32_t v) {
    le16(b, v & 0xFFFF), b.push_back(std::uint8_t(v >> 16));
}
void le32(Bytes& b, std::uint32_t v) {
    le16(b, v & 0xFFFF), le16(b, v >> 16);
}

Bytes png(std::uint32_t w, std::uint32_t h) {
    Bytes b;
    put(b, std::string_view("\x89PNG\r\n\x1a\n", 8));
    be32(b, 13);
    put(b, "IHDR");
    be32(b, w), be32(b, h);
    b.insert(b.end(), {8, 6, 0, 0, 0});
    be32(b, 0); // CRC, which nothing here reads
    return b;
}

Bytes jpeg(std::uint32_t w, std::uint32_t h, std::uint8_t frame = 0xC0) {
    Bytes b{0xFF, 0xD8};
    // An APP0 segment, a padding fill byte and a restart marker before the frame header.
    b.insert(b.end(), {0xFF, 0xE0});
    be16(b, 16);
    put(b, std::string_view("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    b.insert(b.end(), {0xFF, 0xFF, frame});
    be16(b, 17);
    b.push_back(8);
    be16(b, h), be16(b, w);
    b.insert(b.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

Bytes gif(std::uint32_t w, std::uint32_t h,
          std::optional<std::pair<std::uint32_t, std::uint32_t>> frame = {}) {
    Bytes b;
    put(b, "GIF89a");
    le16(b, w), le16(b, h);
    b.insert(b.end(), {0x80, 0, 0}); // a global table of two colours
    b.insert(b.end(), {0, 0, 0, 255, 255, 255});
    b.insert(b.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0}); // graphic control extension
    if (frame) {
        b.push_back(0x2C);
        le16(b, 0), le16(b, 0), le16(b, frame->first), le16(b, frame->second);
        b.push_back(0);
        b.insert(b.end(), {2, 2, 0x4C, 0x01, 0});
    }
    b.push_back(0x3B);
    return b;
}

Bytes riff(std::string_view chunk, const Bytes& data) {
    Bytes b;
    put(b, "RIFF");
    le32(b, static_cast<std::uint32_t>(12 + data.size()));
    put(b, "WEBP");
    put(b, chunk);
    le32(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
Bytes webp_vp8x(std::uint32_t w, std::uint32_t h) {
    Bytes d{0x10, 0, 0, 0};
    le24(d, w - 1), le24(d, h - 1);
    return riff("VP8X", d);
}
Bytes webp_vp8l(std::uint32_t w, std::uint32_t h) {
    Bytes d{0x2F};
    le32(d, (w - 1) | ((h - 1) << 14));
    return riff("VP8L", d);
}
Bytes webp_vp8(std::uint32_t w, std::uint32_t h) {
    Bytes d{0x50, 0x01, 0x00, 0x9D, 0x01, 0x2A};
    le16(d, w), le16(d, h);
    d.insert(d.end(), {0, 0});
    return riff("VP8 ", d);
}

Bytes bmp(std::int32_t w, std::int32_t h) {
    Bytes b;
    put(b, "BM");
    le32(b, 0), le32(b, 0), le32(b, 54);
    le32(b, 40);
    le32(b, static_cast<std::uint32_t>(w)), le32(b, static_cast<std::uint32_t>(h));
    le16(b, 1), le16(b, 24);
    b.resize(54, 0);
    return b;
}
Bytes bmp_core(std::uint32_t w, std::uint32_t h) {
    Bytes b;
    put(b, "BM");
    le32(b, 0), le32(b, 0), le32(b, 26);
    le32(b, 12);
    le16(b, w), le16(b, h);
    le16(b, 1), le16(b, 24);
    return b;
}

Bytes cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

TEST(PictureHeader, CraftedHeadersAtAndOverTheLimit) {
    struct Case {
        std::string what;
        Bytes bytes;
        PictureHeader want;
        std::uint64_t width = 0, height = 0;
    };
    const std::vector<Case> cases = {
        {"png at the limit", png(8000, 5000), PictureHeader::fits, 8000, 5000},
        {"png one row over", png(8000, 5001), PictureHeader::refused, 8000, 5001},
        {"png 20000 x 20000", png(20000, 20000), PictureHeader::refused, 20000, 20000},
        {"png of the widest sides", png(0xFFFFFFFF, 0xFFFFFFFF), PictureHeader::refused},
        {"png zero wide", png(0, 10), PictureHeader::refused},
        {"png without its IHDR first",
         [] {
             auto b = png(1, 1);
             b[12] = 'X';
             return b;
         }(),
         PictureHeader::refused},
        {"jpeg at the limit", jpeg(8000, 5000), PictureHeader::fits, 8000, 5000},
        {"jpeg over", jpeg(8000, 5001), PictureHeader::refused},
        {"progressive jpeg over", jpeg(65535, 65535, 0xC2), PictureHeader::refused},
        {"jpeg zero high", jpeg(10, 0), PictureHeader::refused},
        {"jpeg whose scan comes before any frame",
         [] {
             Bytes b{0xFF, 0xD8, 0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0};
             return b;
         }(),
         PictureHeader::refused},
        {"gif at the limit", gif(8000, 5000), PictureHeader::fits, 8000, 5000},
        {"gif over", gif(8000, 5001), PictureHeader::refused},
        {"gif whose frame outgrows its screen", gif(10, 10, std::pair{8000u, 5001u}), PictureHeader::refused},
        {"gif with a frame inside its screen", gif(100, 100, std::pair{10u, 10u}), PictureHeader::fits, 100,
         100},
        {"webp VP8X at the limit", webp_vp8x(8000, 5000), PictureHeader::fits, 8000, 5000},
        {"webp VP8X over", webp_vp8x(8000, 5001), PictureHeader::refused},
        {"webp VP8X of 16M x 16M", webp_vp8x(1 << 24, 1 << 24), PictureHeader::refused},
        {"webp VP8L at the limit", webp_vp8l(8000, 5000), PictureHeader::fits, 8000, 5000},
        {"webp VP8L over", webp_vp8l(16384, 16384), PictureHeader::refused},
        {"webp VP8 at the limit", webp_vp8(8000, 5000), PictureHeader::fits, 8000, 5000},
        {"webp VP8 over", webp_vp8(16383, 16383), PictureHeader::refused},
        {"webp VP8 without its start code",
         [] {
             auto b = webp_vp8(1, 1);
             b[24] = 0;
             return b;
         }(),
         PictureHeader::refused},
        {"webp of an unknown first chunk", riff("ALPH", Bytes(16, 0)), PictureHeader::refused},
        {"bmp at the limit", bmp(8000, 5000), PictureHeader::fits, 8000, 5000},
        {"bmp top-down at the limit", bmp(8000, -5000), PictureHeader::fits, 8000, 5000},
        {"bmp over", bmp(8000, 5001), PictureHeader::refused},
        {"bmp top-down over", bmp(20000, -20000), PictureHeader::refused},
        {"bmp of the most negative height", bmp(1, INT32_MIN), PictureHeader::refused},
        {"bmp core header", bmp_core(640, 480), PictureHeader::fits, 640, 480},
        {"bmp core header over", bmp_core(65535, 65535), PictureHeader::refused},
        {"empty", {}, PictureHeader::unknown},
        {"svg",
         [] {
             Bytes b;
             put(b, "<svg width='20000' height='20000'/>");
             return b;
         }(),
         PictureHeader::unknown},
        {"text",
         [] {
             Bytes b;
             put(b, "just some bytes");
             return b;
         }(),
         PictureHeader::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeclaredPicture declared{};
        EXPECT_EQ(read_picture_header(c.bytes, &declared), c.want);
        if (c.width != 0) {
            EXPECT_EQ(declared.width, c.width);
            EXPECT_EQ(declared.height, c.height);
        }
        auto checked = check_picture_size(c.bytes);
        EXPECT_EQ(checked.has_value(), c.want != PictureHeader::refused);
        if (!checked) {
            EXPECT_EQ(checked.error().code, "invalidImage");
            EXPECT_EQ(checked.error().message, "图片尺寸无效或过大");
        }
    }
}

// A header cut anywhere before its size declares nothing and is refused, whatever the cut.
TEST(PictureHeader, HeadersCutShortAreRefused) {
    struct Case {
        std::string what;
        Bytes bytes;
        std::size_t needed; // the first size at which the header is whole
    };
    const std::vector<Case> cases = {
        {"png", png(3, 2), 24},
        {"jpeg", jpeg(3, 2), 30},
        {"gif", gif(3, 2), 13},
        {"webp VP8X", webp_vp8x(3, 2), 30},
        {"webp VP8L", webp_vp8l(3, 2), 25},
        {"webp VP8", webp_vp8(3, 2), 30},
        {"bmp", bmp(3, 2), 26},
        {"bmp core", bmp_core(3, 2), 22},
    };
    for (const auto& c : cases) {
        // The few bytes that tell the format (two for "BM", three for a JPEG) come first.
        std::size_t magic = c.what.starts_with("bmp") ? 2
                            : c.what == "jpeg"        ? 3
                            : c.what == "gif"         ? 6
                            : c.what == "png"         ? 8
                                                      : 12;
        for (std::size_t size = magic; size < c.needed; ++size) {
            SCOPED_TRACE(c.what + " cut to " + std::to_string(size));
            EXPECT_EQ(read_picture_header(cut(c.bytes, size)), PictureHeader::refused);
        }
        DeclaredPicture declared{};
        EXPECT_EQ(read_picture_header(cut(c.bytes, c.needed), &declared), PictureHeader::fits) << c.what;
        EXPECT_EQ(declared.width, 3u) << c.what;
        EXPECT_EQ(declared.height, 2u) << c.what;
    }
}

// Pictures as ImageMagick writes them, in the variants a page meets.
TEST(PictureHeader, RealPicturesDeclareTheirSize) {
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    test::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> made = {
        {"plain.png", ""},
        {"interlaced.png", "-interlace PNG"},
        {"plain.jpg", ""},
        {"progressive.jpg", "-interlace Plane"},
        {"exif.jpg", "-set comment 'a comment segment before the frame'"},
        {"plain.gif", ""},
        {"lossy.webp", "-define webp:lossless=false"},
        {"lossless.webp", "-define webp:lossless=true"},
        {"alpha.webp", "-alpha set -channel A -evaluate set 50% +channel -define webp:lossless=false"},
        {"plain.bmp", ""},
        {"bmp2:old.bmp", ""},
        {"bmp3:v3.bmp", ""},
    };
    for (const auto& [name, options] : made) {
        SCOPED_TRACE(name);
        std::string file = name.substr(name.find(':') + 1);
        std::string prefix = name.find(':') == std::string::npos ? "" : name.substr(0, name.find(':') + 1);
        std::string command = "convert -size 37x23 gradient:red-blue " + options + " '" + prefix +
                              (dir.path() / file).string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(dir.path() / file, std::ios::binary);
        Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        DeclaredPicture declared{};
        EXPECT_EQ(read_picture_header(bytes, &declared), PictureHeader::fits);
        EXPECT_EQ(declared.width, 37u);
        EXPECT_EQ(declared.height, 23u);
    }
}

} // namespace
} // namespace velm::notes
