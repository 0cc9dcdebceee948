#pragma once
// The application description that the shell receives at start-up: identity, package information,
// the one configured window "main", the command-line plugin's configuration and the window icon.
// Constant data; nothing here reads a file or the environment.

#include "shell/shell.hpp"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace velm::shell::manifest {

inline constexpr std::string_view identifier = "com.velm.jotleaf";
inline constexpr std::string_view product_name = "Velm 便签";
inline constexpr std::string_view version = "1.2.0";
inline constexpr std::string_view package_name = "velm-jotleaf";
inline constexpr std::string_view description = "Sticky notes and Markdown notes for the desktop";
inline constexpr std::string_view authors = "Velm";
// The version of this shell itself, answered by the shell-version query.
inline constexpr std::string_view shell_version = "1.2.0";

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;
    bool operator==(const SemVer&) const = default;
};
// "1.2.0", "1.2.0-beta.1+42": three unsigned decimal numbers, optional "-pre" and "+build".
Result<SemVer> parse_semver(std::string_view text);

inline constexpr std::array<std::string_view, 5> icon_files = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

// The window "main": index.html, "Velm 便签", 1180 x 760 (minimum 900 x 620), transparent,
// undecorated, created hidden, resizable.
WindowOptions main_window();

// The plugin configuration: {"cli": {"args": [], "description": "Velm 便签 - notes on your desktop"}}.
nlohmann::json plugin_config();

struct Icon {
    int width = 0;
    int height = 0;
    // RGBA, rows from the top, width * height * 4 bytes.
    std::vector<std::uint8_t> rgba;
};
// The default window icon (256 x 256, a brown note glyph on transparent); also the tray icon.
const Icon& default_window_icon();

} // namespace velm::shell::manifest
