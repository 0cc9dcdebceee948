#pragma once
// The desktop start-up (state, launch at login, global shortcuts, tray, standby pads, the main
// window unless "--silent"), the window-event and application-menu handlers, and the two steps a
// settings save takes around writing config.json. Main thread unless said otherwise.

#include "app/process_entry.hpp"
#include "core/app_config.hpp"
#include "core/error.hpp"
#include "desktop/tray.hpp"
#include "shell/shell.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velm::app {

// Runs once from the setup step, after the window "main" exists (hidden). Fails when launch at
// login or the global shortcuts cannot be attached, when the settings cannot be loaded, or when
// the tray cannot be built.
Result<> setup_desktop(shell::Application& app, const ArgList& args);

// Brings the window "main" forward, creating it first when it does not exist.
Result<> show_main_window(shell::Application& app);

// The first argument after the program path whose lower-cased text ends in ".md", ".markdown"
// or ".txt", unchanged.
std::optional<std::string> find_startup_text_file(const ArgList& args);

// The text file named at the first launch, kept for the main page; taken once.
void keep_startup_file(std::optional<std::string> path);
std::optional<std::string> take_startup_file();

// Ends the run with `status`, unless an exit is already under way (the first status stands).
void request_exit(shell::Application& app, int status);

// Every window event of every window, on the main thread.
void handle_window_event(shell::Application& app, shell::Window& window, shell::WindowEvent& event);

// The application menu's item "macos-about": the main window, then the About panel. Other ids
// are ignored. There is no application menu on this desktop; these are what an item would call.
Result<> handle_app_menu_event(shell::Application& app, std::string_view item_id);
void on_app_menu_event(shell::Application& app, std::string_view item_id);
// "open-about-panel" (null) to the main window, kept by the window until its page listens for it.
void emit_about_panel_later(shell::Application& app);

// "com.corvel-jotleaf.app" under the local application-data folder, when it exists as a folder.
std::optional<std::filesystem::path> legacy_webview_data_dir();

// The desktop side of a settings save, before the file is written. Only what changed is applied:
// a changed closeNotepadShortcut is validated, a changed global shortcut re-registers all of
// them, a changed autostart switches the login entry; the first failure stops it.
Result<> apply_desktop_config(shell::Application& app, const AppConfig& previous, const AppConfig& next);

// The same with the three steps given, for callers (and tests) that bring their own.
struct DesktopConfigSteps {
    std::function<Result<>(const AppConfig&)> validate_shortcuts;
    std::function<Result<>(const AppConfig&)> register_shortcuts; // unregistering everything first
    std::function<Result<>(bool enabled)> sync_autostart;
};
Result<> apply_desktop_config(const DesktopConfigSteps& steps, const AppConfig& previous, const AppConfig& next);

// After a save: titles of main, the note windows and the capture window in the saved language,
// then the tray's menu and tooltip. The first failure ends it.
Result<> refresh_desktop_shell(shell::Application& app, const AppConfig& saved);

// The tray's items bound to this application.
desktop::TrayActions tray_actions(shell::Application& app);

} // namespace velm::app
