#include "core/app_config.hpp"

#include "core/json_writer.hpp"

#include <array>

namespace velm {

std::string default_locale() { return "zh-CN"; }
std::string default_system_mode() { return "system"; }
std::string default_tile_color() { return "#f6f3ec"; }
std::string default_background_fit() { return "cover"; }
std::string default_capture_shortcut() { return "Alt+Q"; }
std::string default_close_notepad_shortcut() { return "Ctrl+X"; }

namespace {

// The one list of fields: the readers, the key matcher and (by the same order) the writer.
json::RecordFields app_config_fields(AppConfig& c) {
    const AppConfig d; // defaults of missing keys
    json::RecordFields f("AppConfig");
    f.or_default("locale", c.locale, d.locale)
        .or_default("dataDir", c.data_dir, d.data_dir)
        .required("globalShortcut", c.global_shortcut)
        .or_default("captureShortcut", c.capture_shortcut, d.capture_shortcut)
        .or_default("closeNotepadShortcut", c.close_notepad_shortcut, d.close_notepad_shortcut)
        .required("closeToTray", c.close_to_tray)
        .required("autostart", c.autostart)
        .required("defaultViewMode", c.default_view_mode)
        .or_default("noteAutoSave", c.note_auto_save, d.note_auto_save)
        .or_default("noteSurfaceAutoSave", c.note_surface_auto_save, d.note_surface_auto_save)
        .or_default("tileColor", c.tile_color, d.tile_color)
        .or_default("tileColorMode", c.tile_color_mode, d.tile_color_mode)
        .or_default("theme", c.theme, d.theme)
        .or_default("fontSize", c.font_size, d.font_size)
        .or_default("surfaceFontSize", c.surface_font_size, d.surface_font_size)
        .or_default("tabIndentSize", c.tab_indent_size, d.tab_indent_size)
        .or_default("externalFileAutoSave", c.external_file_auto_save, d.external_file_auto_save)
        .or_default("backgroundImagePath", c.background_image_path, d.background_image_path)
        .or_default("backgroundFit", c.background_fit, d.background_fit)
        .or_default("backgroundDim", c.background_dim, d.background_dim)
        .or_default("backgroundBlur", c.background_blur, d.background_blur)
        .or_default("backgroundScale", c.background_scale, d.background_scale)
        .or_default("backgroundPositionX", c.background_position_x, d.background_position_x)
        .or_default("backgroundPositionY", c.background_position_y, d.background_position_y)
        .or_default("rememberSurfaceSize", c.remember_surface_size, d.remember_surface_size)
        .or_default("tileCtrlClose", c.tile_ctrl_close, d.tile_ctrl_close)
        .or_default("tileDoubleClickToEdit", c.tile_double_click_to_edit, d.tile_double_click_to_edit)
        .or_default("tileSaveReturnsToPin", c.tile_save_returns_to_pin, d.tile_save_returns_to_pin)
        .or_default("tileRenderMarkdown", c.tile_render_markdown, d.tile_render_markdown)
        .or_default("renderHtmlMarkdown", c.render_html_markdown, d.render_html_markdown)
        .or_default("splitScrollSync", c.split_scroll_sync, d.split_scroll_sync)
        .or_default("surfaceWidth", c.surface_width, d.surface_width)
        .or_default("surfaceHeight", c.surface_height, d.surface_height)
        .or_default("toggleVisibilityShortcut", c.toggle_visibility_shortcut, d.toggle_visibility_shortcut)
        .or_default("openAtCursor", c.open_at_cursor, d.open_at_cursor)
        .or_default("notesDir", c.notes_dir, d.notes_dir)
        .or_default("lastKnownBaseDir", c.last_known_base_dir, d.last_known_base_dir);
    return f;
}

} // namespace

AppConfig fresh_app_config(std::string data_dir_text) {
    AppConfig c;
    c.data_dir = std::move(data_dir_text);
    c.global_shortcut = "Ctrl+Space";
    c.close_to_tray = true;
    c.autostart = false;
    c.default_view_mode = "preview";
    return c;
}

Result<AppConfig> read_record(const json::JsonNode& node, std::type_identity<AppConfig>) {
    AppConfig config;
    VELM_TRY(app_config_fields(config).read(node));
    return config;
}

Result<AppConfig> app_config_from_json(std::string_view text) { return json::read_json_text<AppConfig>(text); }

std::optional<SalvagedConfig> salvage_app_config(std::string_view text, std::string data_dir_text) {
    auto document = json::parse_json_text(text);
    if (!document || document->trailing || document->root.kind != json::JsonNode::Kind::object)
        return std::nullopt;
    auto defaults = json::node_from_value(app_config_to_value(fresh_app_config(std::move(data_dir_text))));
    if (!defaults)
        return std::nullopt;
    // A trial record holds the members kept so far, the one under test and defaults for the rest,
    // so each member is judged by the same reader the file would be read with.
    auto with_defaults = [&](json::JsonNode node) {
        for (const auto& member : defaults->members) {
            bool present = false;
            for (const auto& kept : node.members)
                present = present || kept.key == member.key;
            if (!present)
                node.members.push_back(member);
        }
        return node;
    };
    json::JsonNode kept;
    kept.kind = json::JsonNode::Kind::object;
    bool dropped = false;
    for (const auto& member : document->root.members) {
        if (!app_config_field_index(member.key))
            continue;
        bool repeated = false;
        for (const auto& earlier : kept.members)
            repeated = repeated || earlier.key == member.key;
        json::JsonNode trial = kept;
        trial.members.push_back(member);
        if (repeated || !read_record(with_defaults(trial), std::type_identity<AppConfig>{})) {
            dropped = true;
            continue;
        }
        kept.members.push_back(member);
    }
    auto config = read_record(with_defaults(std::move(kept)), std::type_identity<AppConfig>{});
    if (!config)
        return std::nullopt;
    return SalvagedConfig{std::move(*config), dropped};
}

Result<AppConfig> app_config_from_value(const nlohmann::json& value) {
    return json::read_json_value<AppConfig>(value);
}

std::optional<std::size_t> app_config_field_index(std::string_view key) {
    static const std::array<std::string, kAppConfigFieldCount> keys = [] {
        AppConfig scratch;
        auto fields = app_config_fields(scratch);
        std::array<std::string, kAppConfigFieldCount> out;
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = std::string(fields.key_at(i));
        return out;
    }();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return i;
    return std::nullopt;
}

nlohmann::ordered_json app_config_to_value(const AppConfig& c) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["locale"] = c.locale;
    o["dataDir"] = c.data_dir ? nlohmann::ordered_json(*c.data_dir) : nlohmann::ordered_json(nullptr);
    o["globalShortcut"] = c.global_shortcut;
    o["captureShortcut"] = c.capture_shortcut;
    o["closeNotepadShortcut"] = c.close_notepad_shortcut;
    o["closeToTray"] = c.close_to_tray;
    o["autostart"] = c.autostart;
    o["defaultViewMode"] = c.default_view_mode;
    o["noteAutoSave"] = c.note_auto_save;
    o["noteSurfaceAutoSave"] = c.note_surface_auto_save;
    o["tileColor"] = c.tile_color;
    o["tileColorMode"] = c.tile_color_mode;
    o["theme"] = c.theme;
    o["fontSize"] = c.font_size;
    o["surfaceFontSize"] = c.surface_font_size;
    o["tabIndentSize"] = c.tab_indent_size;
    o["externalFileAutoSave"] = c.external_file_auto_save;
    o["backgroundImagePath"] = c.background_image_path;
    o["backgroundFit"] = c.background_fit;
    o["backgroundDim"] = c.background_dim;
    o["backgroundBlur"] = c.background_blur;
    o["backgroundScale"] = c.background_scale;
    o["backgroundPositionX"] = c.background_position_x;
    o["backgroundPositionY"] = c.background_position_y;
    o["rememberSurfaceSize"] = c.remember_surface_size;
    o["tileCtrlClose"] = c.tile_ctrl_close;
    o["tileDoubleClickToEdit"] = c.tile_double_click_to_edit;
    o["tileSaveReturnsToPin"] = c.tile_save_returns_to_pin;
    o["tileRenderMarkdown"] = c.tile_render_markdown;
    o["renderHtmlMarkdown"] = c.render_html_markdown;
    o["splitScrollSync"] = c.split_scroll_sync;
    if (c.surface_width)
        o["surfaceWidth"] = *c.surface_width;
    if (c.surface_height)
        o["surfaceHeight"] = *c.surface_height;
    o["toggleVisibilityShortcut"] = c.toggle_visibility_shortcut;
    o["openAtCursor"] = c.open_at_cursor;
    return o;
}

std::string serialize_app_config(const AppConfig& config, ConfigLayout layout) {
    // The texts came through the UTF-8 readers; a record built in code with broken UTF-8 is written
    // with U+FFFD rather than failing a settings save.
    nlohmann::ordered_json value = app_config_to_value(config);
    auto text = dump_json(value, layout == ConfigLayout::pretty ? JsonLayout::pretty : JsonLayout::compact);
    if (text)
        return *text;
    return value.dump(layout == ConfigLayout::pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string app_config_response(const AppConfig& config) {
    return serialize_app_config(config, ConfigLayout::compact);
}

} // namespace velm
