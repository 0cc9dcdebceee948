#pragma once
// The embedded pages (one Brotli-compressed entry per built interface file, sorted by path) and the
// asset scheme's path rules.

#include "core/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm::shell {

struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/index-1a2b.js"
    const std::uint8_t* data;
    std::size_t size;          // compressed
    std::size_t original_size; // decompressed
};

struct EmbeddedAssets {
    std::span<const EmbeddedFile> files; // sorted by path, byte order
};

// The interface built into the executable (a placeholder page when the build skipped the ui).
const EmbeddedAssets& builtin_assets();

const EmbeddedFile* find_embedded(const EmbeddedAssets& assets, std::string_view path);
// The decompressed bytes of an entry; an error when the stream is damaged.
Result<std::string> decompress_embedded(const EmbeddedFile& file);

// The MIME type by file extension, case-insensitive; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

// Percent-decoding of a URL path; nullopt for a malformed escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

enum class AssetCheck { ok, forbidden, not_found };
struct AssetResolution {
    AssetCheck check = AssetCheck::forbidden;
    std::filesystem::path file; // canonical, when ok
};
// Maps an asset URL path (the part after "asset://localhost/", still encoded) to a file inside one
// of the canonical roots. Not absolute, malformed, outside every root (also through "..", encoded
// or plain, or a symlink) -> forbidden; missing or not a regular file -> not_found.
AssetResolution resolve_asset_path(std::string_view encoded_path, std::span<const std::filesystem::path> roots);

} // namespace velm::shell
