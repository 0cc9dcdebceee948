#include "desktop/main_window.hpp"

#include "desktop/desktop_state.hpp"
#include "desktop/notepad_windows.hpp"
#include "desktop/tile_windows.hpp"
#include "desktop/window_spec.hpp"
#include "desktop/window_titles.hpp"
#include "core/settings_file.hpp"
#include "shell/shell.hpp"

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace velm::desktop {

namespace {

// One per process: the first exit request decides the status, whether or not the desktop state
// exists yet (a start-up failure or a signal can come before it).
std::atomic<bool> g_exit_started{false};

void bring_forward(shell::Window& window) {
    window.unminimize();
    window.show();
    window.focus();
}

} // namespace

Result<> show_main_window(shell::Application& app) {
    close_hidden_note_windows(app);
    if (shell::Window* main = app.window(k_main_label)) {
        main->set_title(window_title(WindowKind::main, UiLanguage::SimplifiedChinese));
        bring_forward(*main);
        return {};
    }
    WindowSpec recipe;
    recipe.url = "index.html";
    recipe.title = std::string(window_title(WindowKind::main, UiLanguage::SimplifiedChinese));
    recipe.width = 1180;
    recipe.height = 760;
    recipe.min_width = 900;
    recipe.min_height = 620;
    recipe.decorations = true;
    recipe.always_on_top = false;
    recipe.shadow = true;
    recipe.skip_taskbar = false;
    VELM_TRY(open_or_update_window(app, k_main_label, recipe));
    if (shell::Window* main = app.window(k_main_label))
        bring_forward(*main);
    return {};
}

void toggle_window_visibility(shell::Application& app) {
    auto state = app.state<DesktopState>();
    if (!state)
        return;
    if (auto restore = take_hidden_windows(*state)) {
        shell::Window* focus_target = nullptr;
        for (const auto& label : *restore) {
            shell::Window* window = app.window(label);
            if (window == nullptr)
                continue;
            window->unminimize();
            window->show();
            if (focus_target == nullptr || label == k_main_label)
                focus_target = window;
        }
        if (focus_target != nullptr)
            focus_target->focus();
        return;
    }
    std::vector<std::string> hidden;
    for (const auto& label : app.window_labels()) {
        shell::Window* window = app.window(label);
        if (window == nullptr || !window->is_visible())
            continue;
        hidden.push_back(label);
        window->hide();
    }
    if (hidden.empty()) {
        if (auto shown = show_main_window(app); !shown)
            std::fprintf(stderr, "failed to show main window from visibility toggle: %s\n",
                         to_string(shown.error()).c_str());
        return;
    }
    state->store_hidden_windows(std::move(hidden));
}

namespace {

void ask_pages_to_save(shell::Application& app, int status) {
    auto state = app.state<DesktopState>();
    // The main window, a pad or a tile may hold text typed since its last autosave (or with
    // autosave off): each is asked to save first, and the run ends once all have answered, or
    // after the wait's limit whatever they do.
    std::vector<std::string> waiting;
    if (state) {
        for (const auto& label : app.window_labels()) {
            if (label != k_main_label && !label.starts_with(k_notepad_prefix) && !label.starts_with(k_tile_prefix))
                continue;
            shell::Window* window = app.window(label);
            if (window != nullptr && window->listens(k_save_before_exit_event))
                waiting.push_back(label);
        }
    }
    if (waiting.empty()) {
        app.quit(status);
        return;
    }
    state->begin_exit_save(waiting, status);
    for (const auto& label : waiting) {
        shell::Window* window = app.window(label);
        shell::AnswerValue payload = shell::AnswerValue::object();
        payload["keys"] = window != nullptr ? window->key_presses() : 0;
        (void)app.emit_to(label, k_save_before_exit_event, payload);
    }
    // Without the limit a page that never answers would keep the process alive.
    app.handle()->post_after(k_exit_save_limit, [](shell::Application& running) {
        if (auto state = running.state<DesktopState>())
            if (auto open = state->end_exit_save())
                running.quit(*open);
    });
}

} // namespace

void request_exit(shell::Application& app, int status) {
    auto state = app.state<DesktopState>();
    if (state)
        state->exit_requested.store(true);
    if (g_exit_started.exchange(true))
        return;
    // Keys the user pressed before the exit (a quit from a signal right after typing) may still be
    // with the display server or in the loop's queue: the pages are asked once those have reached
    // their web views, with the count each view was handed, so that a page can wait for the keys
    // its view still has on their way to it.
    app.run_after_input([&app, status] { ask_pages_to_save(app, status); });
}

void exit_save_answered(shell::Application& app, std::string_view label) {
    auto state = app.state<DesktopState>();
    if (!state)
        return;
    if (auto status = state->exit_save_answered(label))
        app.quit(*status);
}

bool exit_requested(shell::Application& app) {
    auto state = app.state<DesktopState>();
    return (state && state->exit_requested.load()) || g_exit_started.load();
}

MainCloseAction main_close_action(bool exit_already_requested, const Result<AppConfig>& settings) {
    if (exit_already_requested)
        return MainCloseAction::let_close;
    // Unreadable settings keep the application in the tray: quitting would be the surprise.
    bool close_to_tray = settings ? settings->close_to_tray : true;
    return close_to_tray ? MainCloseAction::hide : MainCloseAction::quit;
}

void handle_main_close_request(shell::Application& app, shell::Window& window, shell::WindowEvent& event) {
    // Settings that could not be read count as unreadable here even when a load kept the ones in use.
    auto current = load_current_settings();
    Result<AppConfig> settings = current && current->read_from_file
                                     ? Result<AppConfig>(std::move(current->config))
                                     : fail(current ? new_app_error("io", "settings file unreadable") : current.error());
    switch (main_close_action(exit_requested(app), settings)) {
    case MainCloseAction::let_close:
        return;
    case MainCloseAction::hide:
        event.prevent_close = true;
        window.hide();
        return;
    case MainCloseAction::quit:
        event.prevent_close = true;
        request_exit(app, 0);
        return;
    }
}

} // namespace velm::desktop
