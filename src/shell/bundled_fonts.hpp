#pragma once
// The interface's own Latin faces, handed to fontconfig so that the web process opens each of them
// once for all its pages. A web font is decoded anew for every page, and what WebKit builds from it
// (FreeType glyphs, HarfBuzz tables and shaping plans) stays in the web process after the page is
// gone: every pad and tile opened left two more faces behind. A face fontconfig knows is opened once
// and shared. The stylesheet names each face by its family here in `local()` before its file, so a
// page still gets the file when this could not be set up.

#include "core/error.hpp"
#include "shell/assets.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velm::shell {

struct BundledFace {
    std::string_view stem;   // the built file's name before its content hash: "nunito-latin-500-normal"
    std::string_view family; // the family fontconfig gives it, which the stylesheet's local() names
};

// Every face handed to fontconfig.
std::span<const BundledFace> bundled_faces();

struct BundledFontFile {
    std::filesystem::path file; // where it was written
    std::string_view family;
};

// The fontconfig configuration: everything `base` configures (the file fontconfig would load
// without us), the folder of the faces, and each face file renamed to its family when it is
// scanned (the subset files all call themselves "Nunito ExtraLight").
std::string bundled_fonts_config(std::string_view base, const std::filesystem::path& folder,
                                 std::span<const BundledFontFile> files);

// The configuration fontconfig would load with this FONTCONFIG_FILE (null or empty when unset):
// that file, or "fonts.conf", which fontconfig looks up on its own search path.
std::string fontconfig_base(const char* fontconfig_file);

// Writes the faces found among `assets` into `folder`, and the configuration beside them, each
// only when its bytes differ from what is there. Answers the configuration's path, or nullopt when
// `assets` holds none of the faces (a test page).
Result<std::optional<std::filesystem::path>>
write_bundled_fonts(const EmbeddedAssets& assets, const std::filesystem::path& folder, std::string_view base);

// write_bundled_fonts over the configuration the environment names, then FONTCONFIG_FILE pointed at
// the result, which WebKit's processes inherit. Must run before anything in the process starts
// fontconfig. On a failure the environment is left as it was and the failure is answered.
Result<> use_bundled_fonts(const EmbeddedAssets& assets, const std::filesystem::path& folder);

} // namespace velm::shell
