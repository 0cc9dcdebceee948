#pragma once
// The notification-area icon with its menu. The Linux implementation is a StatusNotifierItem on
// the session bus with its menu exported over the dbusmenu protocol, so that a panel activates
// the application on a left click and shows the menu on a right click. Main thread only: menu and
// icon events are delivered on the thread whose main context was current at creation.

#include "core/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velm::platform {

struct TrayMenuItem {
    enum class Kind { plain, check, separator };
    std::string id;
    Kind kind = Kind::plain;
    std::string label;
    bool checked = false;
    bool enabled = true;

    bool operator==(const TrayMenuItem&) const = default;
};
using TrayMenu = std::vector<TrayMenuItem>;

enum class TrayButton { left, middle, right };
enum class TrayButtonState { down, up };
enum class TrayIconEventKind { click, double_click, enter, move, leave };

struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::click;
    TrayButton button = TrayButton::left;
    TrayButtonState state = TrayButtonState::up;
    int x = 0;
    int y = 0;
};

struct TrayImage {
    int width = 0;
    int height = 0;
    // RGBA, rows from the top, width * height * 4 bytes.
    std::vector<std::uint8_t> rgba;
};

class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual const std::string& id() const = 0;
    // Replaces the whole menu.
    virtual Result<> set_menu(TrayMenu menu) = 0;
    virtual Result<> set_tooltip(std::string_view tooltip) = 0;
    // Where a panel reaches the icon (the bus name of a StatusNotifierItem); empty when nowhere.
    virtual std::string address() const { return {}; }
};

struct TrayIconOptions {
    std::string id;
    TrayImage icon;
    std::string title;
    std::string tooltip;
    TrayMenu menu;
    // False: a left click activates the application, the menu opens on a right click.
    bool menu_on_left_click = false;
    std::function<void(const std::string& item_id)> on_menu_event;
    std::function<void(const TrayIconEvent& event)> on_icon_event;
    // The bus to appear on; empty means the session bus.
    std::string bus_address;
};

// The StatusNotifierItem tray. It registers with the panel's StatusNotifierWatcher whenever one
// is (or later becomes) present; without a panel the icon exists but nobody shows it. Fails with
// "tray" when no bus can be reached or the objects cannot be exported.
Result<std::unique_ptr<TrayIcon>> create_status_notifier_tray(TrayIconOptions options);

// What a panel shows, for hosts and tests: "org.kde.StatusNotifierItem-<pid>-<n>" is the bus name,
// "/StatusNotifierItem" the item and "/MenuBar" its menu.
inline constexpr std::string_view k_status_notifier_item_path = "/StatusNotifierItem";
inline constexpr std::string_view k_status_notifier_menu_path = "/MenuBar";

} // namespace velm::platform
