#pragma once
// The tray icon "main-tray": its menu in the interface language with the two switches, what its
// items and a left click do, and the icon kept by the application. Main thread.

#include "core/app_config.hpp"
#include "core/error.hpp"
#include "core/ui_language.hpp"
#include "platform/tray.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace velm::shell {
class Application;
}

namespace velm::desktop {

inline constexpr std::string_view k_tray_id = "main-tray";

// Menu items by id.
inline constexpr std::string_view k_tray_show_main = "show-main";
inline constexpr std::string_view k_tray_quick_note = "quick-note";
inline constexpr std::string_view k_tray_toggle_close_to_tray = "toggle-close-to-tray";
inline constexpr std::string_view k_tray_toggle_autostart = "toggle-autostart";
inline constexpr std::string_view k_tray_quit = "quit";

// Open Main Window, Quick Note, Close to Tray (check), Launch on Startup (check), a separator, Quit.
platform::TrayMenu tray_menu(UiLanguage language, bool close_to_tray_checked, bool autostart_checked);

// What the tray's items reach in the running application. The start-up binds these to the shell;
// each is called on the main thread.
struct TrayActions {
    std::function<Result<>()> show_main_window;
    std::function<Result<>()> open_quick_note;
    std::function<void()> quit;
    std::function<Result<>(bool enabled)> sync_autostart;
    std::function<Result<bool>()> login_item_enabled;
    // Rebuilds this menu and retitles the windows after a switch was saved.
    std::function<Result<>(const AppConfig& saved)> refresh_desktop_shell;
    // "config-changed" with the saved record, to every window.
    std::function<void(const AppConfig& saved)> announce_config;
};

// The menu for these settings: Close to Tray follows closeToTray; Launch on Startup follows the
// login entry, or the autostart setting when the entry's state cannot be read.
Result<platform::TrayMenu> build_tray_menu(const TrayActions& actions, const AppConfig& config);

// An item's action by its exact id; unknown ids do nothing. The switches read, flip and save the
// setting (the login entry is switched first and a failure saves nothing), refresh the shell
// (a failure is only logged) and announce the saved settings.
Result<> handle_tray_menu_event(const TrayActions& actions, std::string_view item_id);
// handle_tray_menu_event with its failure written to standard error.
void on_tray_menu_event(const TrayActions& actions, std::string_view item_id);
// A finished left click shows the main window; every other icon event is ignored.
void on_tray_icon_event(const TrayActions& actions, const platform::TrayIconEvent& event);

// The icon kept by the application under its id, from the start-up to the end of the run.
struct TrayRegistry {
    std::unique_ptr<platform::TrayIcon> main_tray;
};
platform::TrayIcon* tray_icon(shell::Application& app, std::string_view id);

using TrayFactory = std::function<Result<std::unique_ptr<platform::TrayIcon>>(platform::TrayIconOptions)>;

// Builds the menu and the icon "main-tray" (the default window icon, tooltip "Velm 便签", menu on
// the right button) and keeps it in the application's TrayRegistry.
Result<> create_main_tray(shell::Application& app, const AppConfig& config, TrayActions actions,
                          const TrayFactory& factory);

// Installs a new menu built for `config` on an existing icon and resets the tooltip; nothing
// happens without the icon.
Result<> refresh_tray(platform::TrayIcon* icon, const TrayActions& actions, const AppConfig& config);

} // namespace velm::desktop
