#include "app/desktop_setup.hpp"

#include "app/context.hpp"
#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "platform/known_folders.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace velm::app {

namespace {

std::atomic<bool> g_exit_requested{false};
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

} // namespace

void request_exit(shell::Application& app, int status) {
    if (g_exit_requested.exchange(true))
        return;
    app.quit(status);
}

std::optional<std::string> find_startup_text_file(const ArgList& args) {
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

std::optional<std::filesystem::path> legacy_webview_data_dir() {
    auto base = platform::local_app_data_dir();
    if (!base)
        return std::nullopt;
    std::error_code ec;
    auto dir = *base / "com.corvel-jotleaf.app";
    if (std::filesystem::is_directory(dir, ec))
        return dir;
    return std::nullopt;
}

Result<> show_main_window(shell::Application& app) {
    shell::Window* main = app.window("main");
    if (main == nullptr) {
        auto options = shell::manifest::main_window();
        auto created = app.create_window(options);
        if (!created)
            return fail(std::move(created).error());
        main = *created;
    }
    main->set_title(kProductName);
    main->show();
    main->focus();
    return {};
}

Result<> setup_desktop(shell::Application& app, const ArgList& args) {
    // The settings must be readable for the application to start at all.
    auto paths = VELM_TRY(resolve_app_paths());
    VELM_TRY(load_config(paths));

    bool silent = false;
    for (std::size_t i = 1; i < args.size(); ++i)
        silent = silent || args[i] == "--silent";
    if (!silent) {
        if (auto shown = show_main_window(app); !shown)
            std::fprintf(stderr, "failed to show main window on startup: %s\n", to_string(shown.error()).c_str());
    }
    keep_startup_file(find_startup_text_file(args));
    return {};
}

void handle_window_event(shell::Application& app, shell::Window& window, shell::WindowEvent& event) {
    // Without a tray there is no way back to a hidden main window, so closing it ends the run,
    // and so does losing it any other way.
    bool ends_main = event.kind == shell::WindowEventKind::close_requested ||
                     event.kind == shell::WindowEventKind::destroyed;
    if (ends_main && window.label() == "main")
        request_exit(app, 0);
}

Result<> apply_desktop_config(shell::Application& /*app*/, const AppConfig& /*previous*/, const AppConfig& /*next*/) {
    // No shortcut or launch-at-login facility exists yet, so there is nothing to switch.
    return {};
}

Result<> refresh_desktop_shell(shell::Application& app, const AppConfig& /*saved*/) {
    // The product name is the same in every language.
    if (shell::Window* main = app.window("main"))
        main->set_title(kProductName);
    return {};
}

} // namespace velm::app
