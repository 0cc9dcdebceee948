#include "notes/picture_header.hpp"

#include "notes/picture_check.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace velm::notes {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool starts_with(Bytes bytes, std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() &&
           std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}
std::uint32_t be16(Bytes b, std::size_t at) {
    return (std::uint32_t{b[at]} << 8) | b[at + 1];
}
std::uint32_t be32(Bytes b, std::size_t at) {
    return (be16(b, at) << 16) | be16(b, at + 2);
}
std::uint32_t le16(Bytes b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8);
}
std::uint32_t le24(Bytes b, std::size_t at) {
    return le16(b, at) | (std::uint32_t{b[at + 2]} << 16);
}
std::uint32_t le32(Bytes b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

struct Size {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
using Read = std::optional<Size>; // nullopt: the header ends before its size

Read png_size(Bytes b) {
    // Signature, then the IHDR chunk, which must come first: length, type, width, height.
    if (b.size() < 24 || !starts_with(b, "IHDR", 12))
        return std::nullopt;
    return Size{be32(b, 16), be32(b, 20)};
}

Read jpeg_size(Bytes b) {
    // Segments after SOI until a start-of-frame; each but the standalone markers carries its length.
    std::size_t at = 2;
    while (true) {
        while (at < b.size() && b[at] == 0xFF && at + 1 < b.size() && b[at + 1] == 0xFF)
            ++at; // fill bytes
        if (at + 4 > b.size() || b[at] != 0xFF)
            return std::nullopt;
        std::uint8_t marker = b[at + 1];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA || marker == 0xD8)
            return std::nullopt; // picture data or its end before any frame header
        std::uint32_t length = be16(b, at + 2);
        if (length < 2)
            return std::nullopt;
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7 || at + 9 > b.size())
                return std::nullopt;
            return Size{be16(b, at + 7), be16(b, at + 5)};
        }
        at += 2 + length;
    }
}

Read gif_size(Bytes b) {
    if (b.size() < 13)
        return std::nullopt;
    Size screen{le16(b, 6), le16(b, 8)};
    // A frame larger than the logical screen grows the canvas in decoders that show it, so
    // every frame that can be reached counts; a stream cut short keeps what was read.
    std::size_t at = 13;
    if (b[10] & 0x80)
        at += 3u * (1u << ((b[10] & 0x07) + 1));
    auto skip_blocks = [&](std::size_t& p) {
        while (p < b.size() && b[p] != 0)
            p += 1 + b[p];
        ++p;
    };
    while (at < b.size()) {
        std::uint8_t kind = b[at];
        if (kind == 0x21) {
            at += 2;
            skip_blocks(at);
        } else if (kind == 0x2C) {
            if (at + 10 > b.size())
                break;
            std::uint64_t right = std::uint64_t{le16(b, at + 1)} + le16(b, at + 5);
            std::uint64_t bottom = std::uint64_t{le16(b, at + 3)} + le16(b, at + 7);
            screen.width = std::max(screen.width, right);
            screen.height = std::max(screen.height, bottom);
            std::uint8_t flags = b[at + 9];
            at += 10;
            if (flags & 0x80)
                at += 3u * (1u << ((flags & 0x07) + 1));
            at += 1; // LZW minimum code size
            skip_blocks(at);
        } else {
            break; // the trailer, or bytes no decoder goes past
        }
    }
    return screen;
}

Read webp_size(Bytes b) {
    // RIFF header, then the first chunk: the extended header or the bitstream itself.
    if (b.size() < 20)
        return std::nullopt;
    if (starts_with(b, "VP8X", 12)) {
        if (b.size() < 30)
            return std::nullopt;
        return Size{std::uint64_t{le24(b, 24)} + 1, std::uint64_t{le24(b, 27)} + 1};
    }
    if (starts_with(b, "VP8L", 12)) {
        if (b.size() < 25 || b[20] != 0x2F)
            return std::nullopt;
        std::uint32_t bits = le32(b, 21);
        return Size{std::uint64_t{bits & 0x3FFF} + 1, std::uint64_t{(bits >> 14) & 0x3FFF} + 1};
    }
    if (starts_with(b, "VP8 ", 12)) {
        if (b.size() < 30 || b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A)
            return std::nullopt;
        return Size{le16(b, 26) & 0x3FFFu, le16(b, 28) & 0x3FFFu};
    }
    return std::nullopt;
}

Read bmp_size(Bytes b) {
    if (b.size() < 18)
        return std::nullopt;
    std::uint32_t header = le32(b, 14);
    if (header == 12) {
        if (b.size() < 22)
            return std::nullopt;
        return Size{le16(b, 18), le16(b, 20)};
    }
    if (header < 16 || b.size() < 26)
        return std::nullopt;
    // Signed: a negative height is a top-down picture of that many rows.
    auto magnitude = [](std::uint32_t v) {
        auto s = static_cast<std::int32_t>(v);
        return s < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(s))
                     : static_cast<std::uint64_t>(s);
    };
    return Size{magnitude(le32(b, 18)), magnitude(le32(b, 22))};
}

} // namespace

PictureHeader read_picture_header(std::span<const std::uint8_t> bytes, DeclaredPicture* declared) {
    PictureFormat format;
    Read size;
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) {
        format = PictureFormat::png;
        size = png_size(bytes);
    } else if (starts_with(bytes, "\xFF\xD8\xFF")) {
        format = PictureFormat::jpeg;
        size = jpeg_size(bytes);
    } else if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) {
        format = PictureFormat::gif;
        size = gif_size(bytes);
    } else if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) {
        format = PictureFormat::webp;
        size = webp_size(bytes);
    } else if (starts_with(bytes, "BM")) {
        format = PictureFormat::bmp;
        size = bmp_size(bytes);
    } else {
        return PictureHeader::unknown;
    }
    if (!size)
        return PictureHeader::refused;
    if (declared)
        *declared = DeclaredPicture{format, size->width, size->height};
    // Each side is at most 32 bits wide, so the product cannot overflow.
    if (size->width == 0 || size->height == 0 || size->width * size->height > kMaxPicturePixels)
        return PictureHeader::refused;
    return PictureHeader::fits;
}

Result<> check_picture_size(std::span<const std::uint8_t> bytes) {
    VELM_TRY(check_picture(bytes));
    return {};
}

} // namespace velm::notes
