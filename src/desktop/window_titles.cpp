#include "desktop/window_titles.hpp"

namespace velm::desktop {

std::string_view window_title(WindowKind kind, UiLanguage language) {
    switch (kind) {
    case WindowKind::main:
        return "Velm 便签";
    case WindowKind::notepad:
        return language == UiLanguage::English ? "Velm 便签 Quick Note" : "Velm 便签";
    case WindowKind::tile:
        switch (language) {
        case UiLanguage::English:
            return "Velm 便签 Pin Mode";
        case UiLanguage::TraditionalChinese:
            return "Velm 便签釘籤";
        case UiLanguage::SimplifiedChinese:
            break;
        }
        return "Velm 便签钉签";
    case WindowKind::capture:
        switch (language) {
        case UiLanguage::English:
            return "Screen capture";
        case UiLanguage::TraditionalChinese:
            return "截圖";
        case UiLanguage::SimplifiedChinese:
            break;
        }
        return "截图";
    }
    return "Velm 便签";
}

std::optional<WindowKind> window_kind_of_label(std::string_view label) {
    if (label == "main")
        return WindowKind::main;
    if (label == "capture")
        return WindowKind::capture;
    if (label.starts_with("notepad-"))
        return WindowKind::notepad;
    if (label.starts_with("tile-"))
        return WindowKind::tile;
    return std::nullopt;
}

} // namespace velm::desktop
