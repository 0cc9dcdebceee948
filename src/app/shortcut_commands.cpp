#include "app/shortcut_commands.hpp"

#include "app/runtime.hpp"
#include "desktop/desktop_state.hpp"
#include "desktop/shortcuts_recording.hpp"
#include "desktop/shortcuts_service.hpp"
#include "shell/shell.hpp"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace velm::app {

namespace {

constexpr std::string_view k_no_service = "global shortcut service is not available";

// The window whose page runs the recording, until the recording stops.
std::mutex g_recording_lock;
std::optional<std::string> g_recording_window;

AppError recording_error(std::string message) {
    return new_app_error_owned("shortcutRecording", std::move(message));
}

} // namespace

Result<> attach_global_shortcuts(shell::Application& app) {
    return desktop::attach_global_shortcut_service(
        app, [](std::function<void()> work) { spawn_task(std::move(work)); });
}

desktop::ShortcutCheckResult global_shortcut_check(shell::Application& app, std::string_view shortcut) {
    auto service = desktop::global_shortcut_service(app);
    if (service && service->hotkeys)
        return desktop::check_global_shortcut(*service->hotkeys, shortcut);

    // Without a service nothing can be registered: every valid shortcut is refused, as a held
    // one would be.
    class Absent final : public platform::GlobalHotkeys {
      public:
        platform::HotKeyResult register_hotkey(const platform::HotKey&) override {
            return std::unexpected(std::string(k_no_service));
        }
        platform::HotKeyResult unregister(const platform::HotKey&) override {
            return std::unexpected(std::string(k_no_service));
        }
        platform::HotKeyResult unregister_all() override { return {}; }
        bool is_registered(const platform::HotKey&) const override { return false; }
    } absent;
    return desktop::check_global_shortcut(absent, shortcut);
}

Result<> start_shortcut_recording(shell::Application& app, std::shared_ptr<shell::AppHandle> handle,
                                  std::string_view window_label) {
    auto service = desktop::global_shortcut_service(app);
    if (service && service->hotkeys) {
        if (auto cleared = service->hotkeys->unregister_all(); !cleared)
            return fail(recording_error(std::move(cleared).error()));
    }
    desktop::start_keyboard_hook(std::move(handle));
    {
        std::lock_guard lock(g_recording_lock);
        g_recording_window = std::string(window_label);
    }
    // The listener reports the keys; the grab keeps them from the program that has the focus.
    if (service && service->hotkeys) {
        if (auto grabbed = desktop::recording_grab(app).begin(service->hotkeys, std::string(window_label)); !grabbed)
            std::fprintf(stderr, "[keyboard_hook] keyboard grab failed: %s\n", grabbed.error().c_str());
    }
    return {};
}

Result<> stop_shortcut_recording(shell::Application& app) {
    {
        std::lock_guard lock(g_recording_lock);
        g_recording_window.reset();
    }
    desktop::recording_grab(app).release();
    desktop::stop_keyboard_hook();
    auto config = desktop::load_current_config(app);
    if (!config)
        return fail(recording_error(to_string(config.error())));
    if (auto registered = desktop::register_global_shortcuts(app, *config, false,
                                                             desktop::OnRegistrationFailure::restore_previous);
        !registered)
        std::fprintf(stderr, "failed to re-register global shortcuts after recording: %s\n",
                     registered.error().text().c_str());
    return {};
}

void end_recording_of_window(shell::Application& app, std::string_view label, bool destroyed) {
    if (!destroyed) {
        desktop::recording_grab(app).window_hidden(label);
        return;
    }
    {
        std::lock_guard lock(g_recording_lock);
        if (!g_recording_window || *g_recording_window != label)
            return;
    }
    // Its page can no longer stop the recording: the keys would stay unregistered for good.
    (void)stop_shortcut_recording(app);
}

std::vector<CommandEntry> shortcut_commands() {
    return {
        sync_command("global_shortcut_check",
                     [](shell::CommandCall& call) -> Reply {
                         auto shortcut = VELM_TRY(arg_text(call, "shortcut"));
                         return shell::AnswerValue(
                             desktop::to_json(global_shortcut_check(call.app->application(), shortcut)));
                     }),
        sync_command("start_shortcut_recording",
                     [](shell::CommandCall& call) -> Reply {
                         return reply(start_shortcut_recording(call.app->application(), call.app,
                                                               call.window.label));
                     }),
        sync_command("stop_shortcut_recording",
                     [](shell::CommandCall& call) -> Reply {
                         return reply(stop_shortcut_recording(call.app->application()));
                     }),
    };
}

} // namespace velm::app
