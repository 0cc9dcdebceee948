#pragma once
// Pinned-note windows ("tile-*"): one small always-on-top card per note. They are not tracked in
// the notepad registry and never go to the standby pool. Main thread.

#include "core/error.hpp"
#include "desktop/window_spec.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velm::shell {
class Application;
}

namespace velm::desktop {

inline constexpr std::string_view k_tile_prefix = "tile-";

// "tile-" + window_label_suffix(note_id).
Result<std::string> tile_label(std::string_view note_id);

// Opens the note's pinned-note window, or brings the existing one forward; answers its label.
Result<std::string> open_tile(shell::Application& app, std::string_view note_id, const std::optional<WindowBounds>& bounds);

// Closes the note's pinned-note window when it exists (false), else opens it (true).
Result<bool> toggle_tile(shell::Application& app, std::string_view note_id, const std::optional<WindowBounds>& bounds);

// The note id part of a pinned-note label, as "tile-window-closed" carries it.
std::string_view tile_note_part(std::string_view label);

} // namespace velm::desktop
