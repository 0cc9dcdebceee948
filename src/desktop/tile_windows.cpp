#include "desktop/tile_windows.hpp"

#include "desktop/desktop_state.hpp"
#include "shell/shell.hpp"

namespace velm::desktop {

Result<std::string> tile_label(std::string_view note_id) {
    return std::string(k_tile_prefix) + VELM_TRY(window_label_suffix(note_id));
}

Result<std::string> open_tile(shell::Application& app, std::string_view note_id, const std::optional<WindowBounds>& bounds) {
    auto label = VELM_TRY(tile_label(note_id));
    auto recipe = note_window_spec(app, WindowKind::tile, note_page_url("tile", note_id), bounds);
    // Where the toolkit would put it, the screen's top left corner, is over the main window's
    // search field and buttons; a tile already shown stays where the user put it.
    if (!bounds && app.window(label) == nullptr)
        recipe.bounds = bounds_beside_window(app, "main", recipe.width, recipe.height);
    return open_or_update_window(app, label, recipe);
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
