#include "app/desktop_setup.hpp"

#include "app/context.hpp"
#include "app/capture_commands.hpp"
#include "app/shortcut_commands.hpp"
#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "core/unicode_text.hpp"
#include "desktop/desktop_state.hpp"
#include "desktop/main_window.hpp"
#include "desktop/notepad_windows.hpp"
#include "desktop/shortcuts.hpp"
#include "desktop/shortcuts_service.hpp"
#include "desktop/tile_windows.hpp"
#include "desktop/tray_autostart.hpp"
#include "desktop/window_spec.hpp"
#include "desktop/window_titles.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace velm::app {

namespace {

constexpr std::string_view k_config_set_aside_event = "config-set-aside";
constexpr std::string_view k_config_unreadable_event = "config-unreadable";

std::mutex g_startup_file_lock;
std::optional<std::string> g_startup_file;

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size())
        return false;
    text.remove_prefix(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != suffix[i])
            return false;
    }
    return true;
}

bool has_silent_switch(const ArgList& args) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--silent")
            return true;
    return false;
}

// A settings file set aside or unreadable in this process: its login setting is unknown, so the login entry
// the user had is left as it is instead of being brought in line with the defaults.
std::atomic<bool> g_settings_set_aside{false};

void sync_autostart_at_start(shell::Application& app) {
    auto config = desktop::load_current_config(app);
    if (!config)
        return; // the third read below reports unreadable settings
    if (g_settings_set_aside.load())
        return;
    if (auto synced = desktop::sync_autostart(app, config->autostart); !synced)
        std::fprintf(stderr, "failed to sync autostart config: %s\n", synced.error().message.c_str());
}

void register_shortcuts_at_start(shell::Application& app) {
    auto config = desktop::load_current_config(app);
    if (!config)
        return;
    if (auto registered = desktop::register_global_shortcuts(app, *config, false,
                                                             desktop::OnRegistrationFailure::keep_registered);
        !registered) {
        std::string message = "快捷键注册失败：" + registered.error().text();
        std::fprintf(stderr, "%s\n", message.c_str());
        // The main page is not loaded yet: the warning waits until it listens for it.
        if (auto state = app.state<desktop::DesktopState>())
            state->keep_startup_warning(std::move(message));
    }
}

constexpr std::string_view k_shortcut_warning_event = "shortcut-register-failed";

// A page of a quick-note or pinned-note window that is still running its page.
bool closes_through_its_page(shell::Window& window) {
    return window.listens(desktop::k_save_before_exit_event);
}

// The close flow of the page itself (save, then back to the pool or closed), as its own close
// button runs it.
void ask_page_to_close(shell::Window& window) {
    window.evaluate_script("window.dispatchEvent(new CustomEvent('velm-jotleaf:surface-action',"
                           "{detail:{action:'close'}}))");
}

} // namespace

void request_exit(shell::Application& app, int status) { desktop::request_exit(app, status); }

std::optional<std::string> find_startup_text_file(const ArgList& args) {
    // The program's own path is no file to open, whatever it is called: editing it as a note
    // would overwrite the executable.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto& arg = args[i];
        if (ends_with_ascii_ci(arg, ".md") || ends_with_ascii_ci(arg, ".markdown") || ends_with_ascii_ci(arg, ".txt"))
            return arg;
    }
    return std::nullopt;
}

void keep_startup_file(std::optional<std::string> path) {
    std::lock_guard lock(g_startup_file_lock);
    g_startup_file = std::move(path);
}

std::optional<std::string> take_startup_file() {
    std::lock_guard lock(g_startup_file_lock);
    return std::exchange(g_startup_file, std::nullopt);
}

std::optional<std::filesystem::path> legacy_webview_data_dir() { return desktop::legacy_webview_data_dir(); }

Result<> show_main_window(shell::Application& app) { return desktop::show_main_window(app); }

desktop::TrayActions tray_actions(shell::Application& app) {
    shell::Application* running = &app;
    desktop::TrayActions actions;
    actions.show_main_window = [running] { return desktop::show_main_window(*running); };
    actions.open_quick_note = [running]() -> Result<> {
        VELM_TRY(desktop::open_notepad(*running, std::nullopt, std::nullopt));
        return {};
    };
    actions.quit = [running] { desktop::request_exit(*running, 0); };
    actions.sync_autostart = [running](bool enabled) { return desktop::sync_autostart(*running, enabled); };
    actions.login_item_enabled = [running] { return desktop::login_item_enabled(*running); };
    actions.refresh_desktop_shell = [running](const AppConfig& saved) { return refresh_desktop_shell(*running, saved); };
    actions.announce_config = [running](const AppConfig& saved) {
        (void)running->emit("config-changed", shell::AnswerValue(app_config_to_value(saved)));
    };
    return actions;
}

Result<> setup_desktop(shell::Application& app, const ArgList& args) {
    app.manage<desktop::DesktopState>(std::make_shared<desktop::DesktopState>());
    app.manage<desktop::NotepadPool>(std::make_shared<desktop::NotepadPool>());
    // A close asked of a pad whose page is still starting (the close key pressed right after it
    // opened) is kept for the page, which saves and closes as soon as it listens.
    app.hold_until_listened(desktop::k_close_requested_event);
    // A settings file set aside by any load, this start's included, is told to the main window's
    // page, which may not be listening yet at start-up.
    app.hold_until_listened(k_config_set_aside_event);
    app.hold_until_listened(k_config_unreadable_event);
    on_settings_notice([handle = app.handle()](const SettingsNotice& notice) {
        g_settings_set_aside.store(true);
        if (notice.set_aside_as)
            (void)handle->emit_to(desktop::k_main_label, k_config_set_aside_event,
                                  shell::AnswerValue{{"path", path_text(*notice.set_aside_as)},
                                                     {"dataDir", path_text(notice.data_dir)}});
        else
            (void)handle->emit_to(desktop::k_main_label, k_config_unreadable_event,
                                  shell::AnswerValue{{"dataDir", path_text(notice.data_dir)}});
    });
    // No application menu exists on this desktop, so on_app_menu_event has no menu to serve.

    desktop::attach_launch_at_login(app, VELM_TRY(desktop::make_login_item()));
    VELM_TRY(attach_global_shortcuts(app));

    sync_autostart_at_start(app);
    register_shortcuts_at_start(app);

    AppConfig config = VELM_TRY(desktop::load_current_config(app));
    app.set_background_theme(config.theme);
    VELM_TRY(desktop::create_main_tray(app, config, tray_actions(app), &platform::create_status_notifier_tray));

    // Standby pads come after the main window has been shown, one at a time.
    desktop::run_after_delay(app, 800);
    desktop::run_after_delay(app, 1200);

    if (!has_silent_switch(args)) {
        if (auto shown = show_main_window(app); !shown)
            std::fprintf(stderr, "failed to show main window on startup: %s\n", to_string(shown.error()).c_str());
    }
    if (auto file = find_startup_text_file(args))
        keep_startup_file(std::move(file));
    return {};
}

void handle_window_event(shell::Application& app, shell::Window& window, shell::WindowEvent& event) {
    const std::string& label = window.label();
    capture_window_event(app, window, event);
    switch (event.kind) {
    case shell::WindowEventKind::close_requested:
        if (label == desktop::k_main_label) {
            desktop::handle_main_close_request(app, window, event);
        } else if (label.starts_with(desktop::k_notepad_prefix) || label.starts_with(desktop::k_tile_prefix)) {
            // Closed from its frame, a key of the window manager or a pager, the window would go
            // with text its page has not saved yet: the page closes it itself once saved.
            if (event.from_window_manager && !desktop::exit_requested(app) && closes_through_its_page(window)) {
                event.prevent_close = true;
                ask_page_to_close(window);
                return;
            }
            desktop::remember_surface_size(window);
            // The next note window takes this one's web view instead of making another.
            event.keep_view = !desktop::exit_requested(app);
        }
        return;
    case shell::WindowEventKind::destroyed:
        desktop::forget_notepad_window(app, label);
        if (label.starts_with(desktop::k_tile_prefix))
            (void)app.emit("tile-window-closed", shell::AnswerValue(std::string(desktop::tile_note_part(label))));
        desktop::exit_save_answered(app, label);
        end_recording_of_window(app, label, true);
        return;
    case shell::WindowEventKind::hidden:
        end_recording_of_window(app, label, false);
        return;
    case shell::WindowEventKind::listening:
        if (label == desktop::k_main_label && event.event_name == k_shortcut_warning_event) {
            if (auto state = app.state<desktop::DesktopState>())
                if (auto warning = state->take_startup_warning())
                    (void)app.emit_to(label, k_shortcut_warning_event, shell::AnswerValue(*warning));
        }
        return;
    default:
        return;
    }
}

constexpr std::string_view k_open_about_panel_event = "open-about-panel";

void emit_about_panel_later(shell::Application& app) {
    // The page of a just-created main window does not listen yet: the window keeps the request
    // and hands it over once the page listens for it, however long its load takes.
    app.hold_until_listened(k_open_about_panel_event);
    (void)app.emit_to(desktop::k_main_label, k_open_about_panel_event, shell::AnswerValue(nullptr));
}

Result<> handle_app_menu_event(shell::Application& app, std::string_view item_id) {
    if (item_id != "macos-about")
        return {};
    bool existed = app.window(desktop::k_main_label) != nullptr;
    VELM_TRY(show_main_window(app));
    if (existed)
        (void)app.emit(k_open_about_panel_event, shell::AnswerValue(nullptr));
    else
        emit_about_panel_later(app);
    return {};
}

void on_app_menu_event(shell::Application& app, std::string_view item_id) {
    if (auto handled = handle_app_menu_event(app, item_id); !handled)
        std::fprintf(stderr, "failed to handle app menu event %.*s: %s\n", static_cast<int>(item_id.size()),
                     item_id.data(), to_string(handled.error()).c_str());
}

Result<> apply_desktop_config(const DesktopConfigSteps& steps, const AppConfig& previous, const AppConfig& next) {
    if (previous.close_notepad_shortcut != next.close_notepad_shortcut)
        VELM_TRY(steps.validate_shortcuts(next));
    if (previous.global_shortcut != next.global_shortcut || previous.capture_shortcut != next.capture_shortcut ||
        previous.toggle_visibility_shortcut != next.toggle_visibility_shortcut)
        VELM_TRY(steps.register_shortcuts(next));
    if (previous.autostart != next.autostart)
        VELM_TRY(steps.sync_autostart(next.autostart));
    return {};
}

Result<> apply_desktop_config(shell::Application& app, const AppConfig& previous, const AppConfig& next) {
    DesktopConfigSteps steps;
    steps.validate_shortcuts = [](const AppConfig& config) -> Result<> {
        VELM_TRY(desktop::validate_shortcut_settings(config));
        return {};
    };
    steps.register_shortcuts = [&app](const AppConfig& config) -> Result<> {
        auto registered =
            desktop::register_global_shortcuts(app, config, true, desktop::OnRegistrationFailure::restore_previous);
        if (!registered)
            return fail(registered.error().to_app_error());
        return {};
    };
    steps.sync_autostart = [&app](bool enabled) { return desktop::sync_autostart(app, enabled); };
    return apply_desktop_config(steps, previous, next);
}

Result<> refresh_desktop_shell(shell::Application& app, const AppConfig& saved) {
    app.set_background_theme(saved.theme);
    UiLanguage language = resolve_locale(saved.locale);
    if (shell::Window* main = app.window(desktop::k_main_label))
        main->set_title(desktop::window_title(desktop::WindowKind::main, language));
    for (const auto& label : app.window_labels()) {
        auto kind = desktop::window_kind_of_label(label);
        if (!kind || *kind == desktop::WindowKind::main)
            continue;
        if (shell::Window* window = app.window(label))
            window->set_title(desktop::window_title(*kind, language));
    }
    return desktop::refresh_tray(desktop::tray_icon(app, desktop::k_tray_id), tray_actions(app), saved);
}

} // namespace velm::app
