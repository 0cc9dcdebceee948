#pragma once
// What a page may be handed as a picture. A page decodes a raster whole and builds an SVG's whole
// tree, each <use> a copy of what it names, so a few kilobytes can cost gigabytes: a raster is
// judged by the size its header declares (picture_header), an SVG by its tree, and the formats a
// page could draw but whose headers are not read here are refused.

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace velm::notes {

// Bounds of an SVG a page is handed.
inline constexpr std::size_t kMaxSvgBytes = 8u << 20;
inline constexpr std::size_t kMaxSvgDepth = 64;
inline constexpr std::size_t kMaxSvgElements = 30'000;
// Elements drawn once every <use> and url(#…) reference is counted as the copy it makes.
inline constexpr std::uint64_t kMaxSvgDrawnElements = 100'000;
// Pictures embedded as data: addresses, SVG within SVG counting as one level.
inline constexpr int kMaxSvgNesting = 2;

// The largest file a picture within the pixel limit takes is an uncompressed one: 40,000,000
// pixels of 16-bit RGBA are 320 MB. A file past this bound is no picture a page is handed, nor one
// read to be stored.
inline constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t(512) << 20;

enum class PictureKind { png, jpeg, gif, webp, bmp, svg };

// The kind the bytes say, checked; nullopt for bytes that are no picture a page draws (kept as
// they are, under the name they were given). Refused: "invalidImage" for a size or a tree over
// the bounds, "unsupportedImageFormat" for ICO, TIFF, AVIF/HEIF and JPEG XL. An SVG is told by
// its root element, or by the extension "svg" (then bytes that are no sound SVG are refused).
Result<std::optional<PictureKind>> check_picture(std::span<const std::uint8_t> bytes,
                                                 std::string_view lower_extension = {});

// The extension a picture of this kind is stored under; `given` when it already names the kind
// ("jpg" stays "jpg").
std::string_view picture_extension(PictureKind kind, std::string_view given);

// The same verdict on a file, as the asset scheme serves it: true when a page may be handed it.
// Reads no more than a verdict needs; a verdict is kept while the file keeps its device, inode,
// size and time. A file past kMaxPictureFileBytes is refused unread (a picture's header followed
// by a sparse placeholder of gigabytes would otherwise be streamed whole into the page).
bool picture_file_may_be_drawn(const std::filesystem::path& file);

} // namespace velm::notes
