#pragma once
// Window titles in the interface language, for the windows the desktop integration creates.

#include "core/ui_language.hpp"

#include <optional>
#include <string_view>

namespace velm::desktop {

enum class WindowKind { main, notepad, tile, capture };

std::string_view window_title(WindowKind kind, UiLanguage language);

// The kind of window a label names: "main", "notepad-*", "tile-*", "capture"; nullopt otherwise.
std::optional<WindowKind> window_kind_of_label(std::string_view label);

// The tray tooltip; the same in every language.
inline constexpr std::string_view k_tray_tooltip = "Velm 便签";

} // namespace velm::desktop
