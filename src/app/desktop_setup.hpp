#pragma once
// The least of the desktop integration that start-up and the settings commands need until the
// tray, shortcuts, launch at login and note windows arrive: show the main window, end the
// application when it closes, keep the start-up file, hand settings changes through unchanged.

#include "app/process_entry.hpp"
#include "core/error.hpp"
#include "shell/shell.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace velm {
struct AppConfig;
}

namespace velm::app {

// Runs once from the setup step, on the main thread. Fails when the settings cannot be loaded.
Result<> setup_desktop(shell::Application& app, const ArgList& args);

// Brings the window "main" forward, creating it first when it does not exist.
Result<> show_main_window(shell::Application& app);

// The first argument whose lower-cased text ends in ".md", ".markdown" or ".txt", unchanged.
std::optional<std::string> find_startup_text_file(const ArgList& args);

// The text file named at the first launch, kept for the main page; taken once.
void keep_startup_file(std::optional<std::string> path);
std::optional<std::string> take_startup_file();

// Ends the run with `status`, unless an exit is already under way (the first status stands).
void request_exit(shell::Application& app, int status);

// Every window event of every window, on the main thread.
void handle_window_event(shell::Application& app, shell::Window& window, shell::WindowEvent& event);

// "com.corvel-jotleaf.app" under the local application-data folder, when it exists as a folder.
std::optional<std::filesystem::path> legacy_webview_data_dir();

// The desktop side of a settings save (shortcuts, launch at login) and the refresh after it.
Result<> apply_desktop_config(shell::Application& app, const AppConfig& previous, const AppConfig& next);
Result<> refresh_desktop_shell(shell::Application& app, const AppConfig& saved);

} // namespace velm::app
