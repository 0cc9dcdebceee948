#pragma once
// The settings record of config.json, its two readers (JSON text with positions, parsed value),
// the positional form and the two output layouts.

#include "core/error.hpp"
#include "core/json_reader.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velm {

std::string default_locale();               // "zh-CN"
std::string default_system_mode();          // "system"
std::string default_tile_color();           // "#f6f3ec"
std::string default_background_fit();       // "cover"
std::string default_capture_shortcut();     // "Alt+Q"
std::string default_close_notepad_shortcut(); // "Ctrl+X"

// Fields in declared order; the position is the member order of every written form and the element
// order of the positional form. Initialisers are the defaults of a missing key; the four required
// keys (globalShortcut, closeToTray, autostart, defaultViewMode) have none in the file format.
struct AppConfig {
    std::string locale = default_locale();                                 // 0 locale
    std::optional<std::string> data_dir;                                   // 1 dataDir
    std::string global_shortcut;                                           // 2 globalShortcut (required)
    std::string capture_shortcut = default_capture_shortcut();             // 3 captureShortcut
    std::string close_notepad_shortcut = default_close_notepad_shortcut(); // 4 closeNotepadShortcut
    bool close_to_tray = false;                                            // 5 closeToTray (required)
    bool autostart = false;                                                // 6 autostart (required)
    std::string default_view_mode;                                         // 7 defaultViewMode (required)
    bool note_auto_save = true;                                            // 8 noteAutoSave
    bool note_surface_auto_save = true;                                    // 9 noteSurfaceAutoSave
    std::string tile_color = default_tile_color();                         // 10 tileColor
    std::string tile_color_mode = default_system_mode();                   // 11 tileColorMode
    std::string theme = default_system_mode();                             // 12 theme
    std::uint32_t font_size = 14;                                          // 13 fontSize
    std::uint32_t surface_font_size = 14;                                  // 14 surfaceFontSize
    std::uint32_t tab_indent_size = 2;                                     // 15 tabIndentSize
    bool external_file_auto_save = true;                                   // 16 externalFileAutoSave
    std::string background_image_path;                                     // 17 backgroundImagePath
    std::string background_fit = default_background_fit();                 // 18 backgroundFit
    double background_dim = 0.25;                                          // 19 backgroundDim
    double background_blur = 0;                                            // 20 backgroundBlur
    double background_scale = 1;                                           // 21 backgroundScale
    double background_position_x = 50;                                     // 22 backgroundPositionX
    double background_position_y = 50;                                     // 23 backgroundPositionY
    bool remember_surface_size = true;                                     // 24 rememberSurfaceSize
    bool tile_ctrl_close = true;                                           // 25 tileCtrlClose
    bool tile_double_click_to_edit = false;                                // 26 tileDoubleClickToEdit
    bool tile_save_returns_to_pin = false;                                 // 27 tileSaveReturnsToPin
    bool tile_render_markdown = false;                                     // 28 tileRenderMarkdown
    bool render_html_markdown = false;                                     // 29 renderHtmlMarkdown
    bool split_scroll_sync = true;                                         // 30 splitScrollSync
    std::optional<std::uint32_t> surface_width;                            // 31 surfaceWidth
    std::optional<std::uint32_t> surface_height;                           // 32 surfaceHeight
    std::string toggle_visibility_shortcut;                                // 33 toggleVisibilityShortcut
    bool open_at_cursor = true;                                            // 34 openAtCursor
    std::optional<std::string> notes_dir;                                  // 35 notesDir (read only)
    std::optional<std::string> last_known_base_dir;                        // 36 lastKnownBaseDir (read only)

    bool operator==(const AppConfig&) const = default;
};

inline constexpr std::size_t kAppConfigFieldCount = 37;

// The record written when there is no settings file and no former one, for `data_dir_text`.
AppConfig fresh_app_config(std::string data_dir_text);

enum class ConfigLayout { compact, pretty };

// 33 members, 35 with both remembered sizes; notesDir and lastKnownBaseDir are never written and
// dataDir is written as null when absent.
nlohmann::ordered_json app_config_to_value(const AppConfig& config);
// The pretty layout has no final line feed; the atomic writer adds it.
std::string serialize_app_config(const AppConfig& config, ConfigLayout layout);
// The compact text handed back as a command result and carried by "config-changed".
std::string app_config_response(const AppConfig& config);

// Text reader: messages end with " at line L column C"; repeated keys fail.
Result<AppConfig> app_config_from_json(std::string_view text);
// For a text the reader refuses that is still a JSON object: each member that reads as its field
// is kept, a member of the wrong type (or a repeated key's later value) is dropped and takes its
// default like a missing one; the four required fields default to the fresh record's values and a
// missing dataDir to `data_dir_text`. `dropped` tells whether any value of the file was left out.
// nullopt when the text is no JSON object at all.
struct SalvagedConfig {
    AppConfig config;
    bool dropped = false;
};
std::optional<SalvagedConfig> salvage_app_config(std::string_view text, std::string data_dir_text);
// Value reader (the config_save argument): keys in sorted order, no positions.
Result<AppConfig> app_config_from_value(const nlohmann::json& value);
Result<AppConfig> read_record(const json::JsonNode& node, std::type_identity<AppConfig>);

// The field's position 0..36 for exactly this key (case matters, nothing is trimmed).
std::optional<std::size_t> app_config_field_index(std::string_view key);

} // namespace velm
