#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <utility>

namespace velm::shell {

const EmbeddedFile* find_embedded(const EmbeddedAssets& assets, std::string_view path) {
    auto it = std::lower_bound(assets.files.begin(), assets.files.end(), path,
                               [](const EmbeddedFile& file, std::string_view p) { return file.path < p; });
    if (it == assets.files.end() || it->path != path)
        return nullptr;
    return &*it;
}

Result<std::string> decompress_embedded(const EmbeddedFile& file) {
    std::string out(file.original_size, '\0');
    std::size_t decoded = out.size();
    auto status = BrotliDecoderDecompress(file.size, file.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.original_size)
        return fail("embeddedAsset", "damaged embedded file " + std::string(file.path));
    return out;
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> k_types = {{
        {"avif", "image/avif"},
        {"bmp", "image/bmp"},
        {"css", "text/css"},
        {"gif", "image/gif"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"ico", "image/x-icon"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"js", "text/javascript"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"md", "text/markdown"},
        {"mjs", "text/javascript"},
        {"mp3", "audio/mpeg"},
        {"mp4", "video/mp4"},
        {"otf", "font/otf"},
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
        {"wav", "audio/wav"},
        {"webm", "video/webm"},
        {"webmanifest", "application/manifest+json"},
        {"webp", "image/webp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"xml", "application/xml"},
    }};
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    auto it = std::lower_bound(k_types.begin(), k_types.end(), ext,
                               [](const auto& entry, const std::string& e) { return entry.first < e; });
    if (it == k_types.end() || it->first != ext)
        return "application/octet-stream";
    return it->second;
}

std::optional<std::string> percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int hi = hex(text[i + 1]);
        int lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        char decoded = static_cast<char>(hi * 16 + lo);
        if (decoded == '\0')
            return std::nullopt;
        out.push_back(decoded);
        i += 2;
    }
    return out;
}

namespace {

bool inside(const std::filesystem::path& file, const std::filesystem::path& root) {
    auto f = file.native();
    auto r = root.native();
    if (r.size() > 1 && r.ends_with('/'))
        r.pop_back();
    if (f == r)
        return false;
    if (r == "/")
        return true;
    return f.size() > r.size() && f.starts_with(r) && f[r.size()] == '/';
}

} // namespace

AssetResolution resolve_asset_path(std::string_view encoded_path, std::span<const std::filesystem::path> roots) {
    // The query and fragment are no part of the file name.
    if (auto cut = encoded_path.find_first_of("?#"); cut != std::string_view::npos)
        encoded_path = encoded_path.substr(0, cut);
    auto decoded = percent_decode(encoded_path);
    if (!decoded || decoded->empty() || decoded->front() != '/')
        return {AssetCheck::forbidden, {}};
    std::filesystem::path lexical = std::filesystem::path(*decoded).lexically_normal();
    // A name that leaves every root before the links are looked at is refused without touching
    // the disk, so the answer does not reveal what exists outside the roots.
    bool lexically_inside = std::any_of(roots.begin(), roots.end(), [&](const auto& root) { return inside(lexical, root); });
    char buffer[PATH_MAX];
    if (!::realpath(decoded->c_str(), buffer)) {
        if (!lexically_inside)
            return {AssetCheck::forbidden, {}};
        return {AssetCheck::not_found, {}};
    }
    std::filesystem::path canonical(buffer);
    bool allowed = std::any_of(roots.begin(), roots.end(), [&](const auto& root) { return inside(canonical, root); });
    if (!allowed)
        return {AssetCheck::forbidden, {}};
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {AssetCheck::not_found, {}};
    return {AssetCheck::ok, canonical};
}

} // namespace velm::shell
