#include "desktop/tile_windows.hpp"

#include "desktop/desktop_state.hpp"
#include "shell/shell.hpp"

namespace velm::desktop {

Result<std::string> tile_label(std::string_view note_id) {
    return std::string(k_tile_prefix) + VELM_TRY(window_label_suffix(note_id));
}

Result<std::string> open_tile(shell::Application& app, std::string_view note_id, const std::optional<WindowBounds>& bounds) {
    auto language = current_ui_language(app);
    auto label = VELM_TRY(tile_label(note_id));
    auto size = surface_size(app);
    WindowSpec spec;
    spec.url = note_page_url("tile", note_id);
    spec.title = std::string(window_title(WindowKind::tile, language));
    spec.width = size.width;
    spec.height = size.height;
    spec.min_width = size.min_width;
    spec.min_height = size.min_height;
    spec.bounds = bounds;
    spec.decorations = false;
    spec.always_on_top = true;
    spec.shadow = false;
    spec.skip_taskbar = true;
    return open_or_update_window(app, label, spec);
}

Result<bool> toggle_tile(shell::Application& app, std::string_view note_id, const std::optional<WindowBounds>& bounds) {
    auto label = VELM_TRY(tile_label(note_id));
    if (auto* window = app.window(label)) {
        // The close request remembers the size; the destruction announces "tile-window-closed".
        window->close();
        return false;
    }
    VELM_TRY(open_tile(app, note_id, bounds));
    return true;
}

std::string_view tile_note_part(std::string_view label) {
    return label.starts_with(k_tile_prefix) ? label.substr(k_tile_prefix.size()) : label;
}

} // namespace velm::desktop
