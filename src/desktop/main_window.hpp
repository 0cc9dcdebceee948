#pragma once
// The main window ("main", the note library): bringing it forward, the close-to-tray rule, the
// visibility toggle of the toggle-visibility shortcut, and ending the application. Main thread.

#include "core/app_config.hpp"
#include "core/error.hpp"

#include <chrono>
#include <string_view>

namespace velm::shell {
class Application;
class Window;
struct WindowEvent;
} // namespace velm::shell

namespace velm::desktop {

inline constexpr std::string_view k_main_label = "main";

// Leaves the visibility toggle's hidden state, then sets the title, unminimizes, shows and
// focuses "main"; a missing main window is built first (1180 x 760, minimum 900 x 620).
Result<> show_main_window(shell::Application& app);

// Hides every visible window and remembers them; the next call brings exactly those back, with
// the focus on main when main was among them. With nothing visible it shows main instead.
void toggle_window_visibility(shell::Application& app);

// Sent to the main page and every quick-note and pinned-note page when the run is about to end:
// the page saves what it holds and answers with exit_save_answered (the finish_exit_save command).
// Its payload {"keys": N} counts the key presses the page's web view was handed since the page was
// committed; the page takes those it has not seen yet before it saves.
inline constexpr std::string_view k_save_before_exit_event = "notepad:save-before-exit";
// How long the end of the run waits for those answers in all.
inline constexpr std::chrono::milliseconds k_exit_save_limit{2000};

// Ends the run with `status`, unless an exit is already under way (the first status stands).
// Marks the exit as requested, so that the main window's close is let through from then on.
// When the main, quick-note or pinned-note pages listen, each is asked to save first and the run ends
// once all have answered or k_exit_save_limit has passed.
void request_exit(shell::Application& app, int status);
// The page of `label` has saved for the end of the run, or its window is gone.
void exit_save_answered(shell::Application& app, std::string_view label);
bool exit_requested(shell::Application& app);

// What a close request of main turns into.
enum class MainCloseAction {
    let_close, // an exit is under way
    hide,      // close to tray: on, or the settings cannot be read
    quit,      // close to tray off: the application ends with status 0
};
MainCloseAction main_close_action(bool exit_already_requested, const Result<AppConfig>& settings);

// The close-to-tray rule for a close request of main: cancels the close and hides or quits.
void handle_main_close_request(shell::Application& app, shell::Window& window, shell::WindowEvent& event);

} // namespace velm::desktop
