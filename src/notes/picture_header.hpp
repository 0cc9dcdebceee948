#pragma once
// The size a picture declares in its header, read without decoding it: a page that shows a
// picture decodes it whole, so a few hundred bytes declaring 20000 x 20000 would cost gigabytes.

#include "core/error.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace velm::notes {

// What a picture may declare: width times height, each above 0.
inline constexpr std::uint64_t kMaxPicturePixels = 40'000'000;

enum class PictureFormat { png, jpeg, gif, webp, bmp };

struct DeclaredPicture {
    PictureFormat format;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

enum class PictureHeader {
    unknown, // none of the five formats by its first bytes (SVG and anything else)
    fits,    // declares a size within the limit
    refused, // declares no size (truncated or malformed), 0, or more than the limit
};

// The format is told by the bytes, not by a name: a page sniffs the content the same way.
// `declared` is filled when a size could be read.
PictureHeader read_picture_header(std::span<const std::uint8_t> bytes, DeclaredPicture* declared = nullptr);

// check_picture's verdict without the kind (picture_check).
Result<> check_picture_size(std::span<const std::uint8_t> bytes);

} // namespace velm::notes
