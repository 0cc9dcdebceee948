#include "shell/bundled_fonts.hpp"

#include "core/atomic_file.hpp"
#include "core/file_calls.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace velm::shell {

namespace {

constexpr std::array<BundledFace, 3> k_faces = {{
    {"nunito-latin-500-normal", "Velm Jotleaf Nunito 500"},
    {"nunito-latin-700-normal", "Velm Jotleaf Nunito 700"},
    {"nunito-latin-900-normal", "Velm Jotleaf Nunito 900"},
}};

constexpr std::string_view k_config_name = "velm-fonts.conf";

std::string xml_text(std::string_view text) {
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

// The built file of a face: "/assets/<stem>-<hash>.woff2".
const EmbeddedFile* face_file(const EmbeddedAssets& assets, std::string_view stem) {
    std::string prefix = "/assets/" + std::string(stem) + "-";
    for (const EmbeddedFile& file : assets.files)
        if (file.path.starts_with(prefix) && file.path.ends_with(".woff2"))
            return &file;
    return nullptr;
}

// Whether the cache holds exactly these bytes. The cache is only a cache: whatever stands at its
// name (a pipe, a link to a device, a sparse file of gigabytes, a folder) is looked at before it
// is read, and only a regular file of the expected size is read, no further than that size, so
// that nothing there can hold up or swell the start; anything else is written anew.
bool holds(const std::filesystem::path& file, std::string_view bytes) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<std::uintmax_t>(info.st_size) == bytes.size();
    char buffer[65536];
    std::size_t done = 0;
    while (same) {
        // One byte past the expected end tells a file that grew since it was looked at.
        std::size_t want = std::min(sizeof buffer, bytes.size() + 1 - done);
        ssize_t n = read_some_fd(fd, buffer, want);
        if (n < 0)
            same = false;
        else if (n == 0)
            break;
        else if (done + static_cast<std::size_t>(n) > bytes.size() ||
                 bytes.compare(done, static_cast<std::size_t>(n), buffer, static_cast<std::size_t>(n)) != 0)
            same = false;
        else
            done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return same && done == bytes.size();
}

// fontconfig scans the whole folder and opens whatever it finds there: anything but a regular
// file (a pipe would block it, a link could lead anywhere) is taken away first.
void clear_strangers(const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_symlink(type_ec) && it->is_regular_file(type_ec))
            continue;
        std::error_code remove_ec;
        std::filesystem::remove_all(it->path(), remove_ec);
    }
}

Result<> write_if_changed(const std::filesystem::path& file, std::string_view bytes) {
    if (holds(file, bytes))
        return {};
    return write_file_atomic(file, bytes);
}

} // namespace

std::span<const BundledFace> bundled_faces() {
    return k_faces;
}

std::string bundled_fonts_config(std::string_view base, const std::filesystem::path& folder,
                                 std::span<const BundledFontFile> files) {
    std::string out =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
    out += "  <include ignore_missing=\"yes\">" + xml_text(base) + "</include>\n";
    out += "  <dir>" + xml_text(folder.native()) + "</dir>\n";
    for (const BundledFontFile& face : files) {
        out += "  <match target=\"scan\">\n";
        out += "    <test name=\"file\"><string>" + xml_text(face.file.native()) + "</string></test>\n";
        out += "    <edit name=\"family\" mode=\"assign_replace\"><string>" + xml_text(face.family) +
               "</string></edit>\n";
        out += "  </match>\n";
    }
    out += "</fontconfig>\n";
    return out;
}

std::string fontconfig_base(const char* fontconfig_file) {
    if (fontconfig_file && *fontconfig_file)
        return fontconfig_file;
    return "fonts.conf";
}

Result<std::optional<std::filesystem::path>> write_bundled_fonts(const EmbeddedAssets& assets,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view base) {
    std::vector<std::pair<const EmbeddedFile*, BundledFontFile>> found;
    for (const BundledFace& face : k_faces)
        if (const EmbeddedFile* file = face_file(assets, face.stem))
            found.push_back({file, {folder / (std::string(face.stem) + ".woff2"), face.family}});
    if (found.empty())
        return std::optional<std::filesystem::path>{};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail("bundledFonts", "cannot make " + folder.string() + ": " + ec.message());
    clear_strangers(folder);
    std::vector<BundledFontFile> files;
    for (auto& [embedded, face] : found) {
        auto bytes = decompress_embedded(*embedded);
        if (!bytes)
            return fail(bytes.error());
        if (auto written = write_if_changed(face.file, *bytes); !written)
            return fail(written.error());
        files.push_back(face);
    }
    std::filesystem::path config = folder / k_config_name;
    if (auto written = write_if_changed(config, bundled_fonts_config(base, folder, files)); !written)
        return fail(written.error());
    return std::optional<std::filesystem::path>{config};
}

Result<> use_bundled_fonts(const EmbeddedAssets& assets, const std::filesystem::path& folder) {
    // A process started by ours (the application opened again from a program it launched) already
    // has ours named; including it in itself would lose the user's configuration.
    const char* named = std::getenv("FONTCONFIG_FILE");
    if (named && std::filesystem::path(named) == folder / k_config_name)
        named = nullptr;
    auto config = write_bundled_fonts(assets, folder, fontconfig_base(named));
    if (!config)
        return fail(config.error());
    if (*config && ::setenv("FONTCONFIG_FILE", (*config)->c_str(), 1) != 0)
        return fail("bundledFonts", "cannot set FONTCONFIG_FILE");
    return {};
}

} // namespace velm::shell
