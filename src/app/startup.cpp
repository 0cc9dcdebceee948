#include "app/startup.hpp"

#include "app/capture_commands.hpp"
#include "app/context.hpp"
#include "app/desktop_setup.hpp"
#include "app/dispatcher.hpp"
#include "app/mcp_commands.hpp"
#include "app/managed_states.hpp"
#include "app/runtime.hpp"
#include "app/startup_failure.hpp"
#include "core/data_dir_gate.hpp"
#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "notes/note_images.hpp"
#include "notes/note_order.hpp"
#include "notes/picture_check.hpp"
#include "shell/manifest.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <glib-unix.h>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace velm::app {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<AppContext> context;
    std::string failure;
};

void* build_context(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    try {
        job->context = create_context();
    } catch (const std::exception& err) {
        job->failure = err.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

// The context is built on a thread of its own with a large stack, so that assembling it never
// depends on the size of the main thread's stack.
std::optional<AppContext> create_context_on_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", os_error_text(rc).c_str());
        return std::nullopt;
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "context thread failed: %s\n", job.failure.c_str());
        std::fprintf(stderr, "failed to create the generated application context\n");
    }
    return std::move(job.context);
}

bool has_arg(const ArgList& args, std::string_view wanted) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == wanted)
            return true;
    return false;
}

std::string current_dir() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

// Grants the asset scheme a folder of the data folder. The folder is created first: a grant needs
// an existing folder, and pictures saved later in this run must show without a restart.
void allow_data_subdir(shell::Application& app, const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    (void)app.allow_asset_root(dir); // a refused grant only hides pictures; start-up goes on
}

// A session logout or a plain `kill` ends the run like a quit: the loop stops, the hand-over socket
// is removed and running tasks finish.
gboolean quit_on_signal(gpointer data) {
    request_exit(*static_cast<shell::Application*>(data), 0);
    return G_SOURCE_CONTINUE;
}

} // namespace

Result<> setup_app(shell::Application& app, const ArgList& args) {
    setup_capture(app);
    // Pictures reach the data folder by other ways than the store (a sync, a hand copy): each is
    // judged again as it is served, so a page never decodes one the store would refuse.
    app.set_asset_check([](const fs::path& file) { return notes::picture_file_may_be_drawn(file); });
    app.manage<DictationState>(std::make_shared<DictationState>());
    if (auto paths = resolve_app_paths()) {
        // The first load of this run may move the data into a new data folder, which it does only
        // while that folder is still empty: the picture folders are made after it. Unreadable
        // settings are the desktop setup's to report.
        (void)load_config(*paths);
        allow_data_subdir(app, paths->data_dir / "images");
        allow_data_subdir(app, paths->data_dir / "backgrounds");
        // The main window's page asks for the note list as soon as its script runs: reading the
        // index and the folders now, in the note commands' own line, has the answer ready by then.
        // A failure here is the page's call's to report; it reads afresh.
        // Attachment folders left by an import or capture that was killed before its note was
        // saved belong to no note; no such write is running yet, so they go now.
        spawn_serial([] {
            (void)with_data_dir([](const AppPaths& paths) -> Result<> {
                (void)notes::read_note_list_text(paths);
                (void)notes::remove_orphan_image_folders(paths);
                return {};
            });
        });
    }
    VELM_TRY(setup_desktop(app, args));
    setup_mcp(app);
    return {};
}

void on_second_instance(shell::Application& app, const platform::InstanceMessage& message) {
    if (auto file = find_startup_text_file(message.args)) {
        // A relative name means the second launch's folder, not ours.
        fs::path path(*file);
        if (path.is_relative() && !message.working_dir.empty())
            path = fs::path(message.working_dir) / path;
        (void)app.emit("open-external-file", nlohmann::json(path.string()));
    }
    (void)show_main_window(app);
}

int run(const ArgList& args) {
    auto context = create_context_on_thread();
    if (!context)
        return kStartupFailed;

    shell::ApplicationOptions options;
    options.args = args;
    options.automation = has_arg(args, "--automation");
    // Request bodies are taken apart on the application's own task pool.
    options.background = [](std::function<void()> work) { spawn_task(std::move(work)); };
    if (auto legacy = legacy_webview_data_dir())
        options.website_data_dir = *legacy;

    // Single instance, before the shell exists: a second launch needs no display and makes no window.
    std::unique_ptr<platform::SingleInstance> instance;
    if (auto dir = platform::user_socket_dir("velm-jotleaf")) {
        platform::SingleInstance::Role role = platform::SingleInstance::Role::primary;
        auto acquired = platform::SingleInstance::acquire(*dir, {current_dir(), args}, role);
        if (!acquired) {
            std::fprintf(stderr, "failed to hand over to the running instance: %s\n",
                         to_string(acquired.error()).c_str());
            return 1;
        }
        if (role == platform::SingleInstance::Role::handed_over)
            return 0;
        instance = std::move(acquired).value();
    } else {
        std::fprintf(stderr, "single-instance check unavailable: %s\n", to_string(dir.error()).c_str());
    }

    // The window icon is drawn in code, about 12 ms of the main window's making; drawn beside GTK's
    // and the web context's start instead, it is ready when the window asks for it.
    std::optional<std::thread> icon;
    try {
        icon.emplace([] { (void)shell::manifest::default_window_icon(); });
    } catch (const std::system_error&) {
        // No thread to spare: the window draws it when it asks for it.
    }
    auto built = shell::Application::create(std::move(options));
    if (icon)
        icon->join();
    if (!built) {
        std::fprintf(stderr, "error while building the application: %s\n", to_string(built.error()).c_str());
        return kStartupFailed;
    }
    std::unique_ptr<shell::Application> app = std::move(built).value();
    shell::Application* raw_app = app.get();

    app->set_command_handler([](shell::CommandCall&& call) { return invoke_handler(std::move(call)); });
    app->set_window_event_handler([raw_app](shell::Window& window, shell::WindowEvent& event) {
        handle_window_event(*raw_app, window, event);
    });
    app->on_ready([raw_app, &context, &args] {
        auto main = raw_app->create_window(context->main_window);
        if (!main) {
            std::fprintf(stderr, "Failed to setup app: %s\n", main.error().message.c_str());
            report_startup_failure(main.error().message);
            request_exit(*raw_app, kStartupFailed);
            return;
        }
        if (auto setup = setup_app(*raw_app, args); !setup) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                         to_string(setup.error()).c_str());
            // The automation driver has no one to close a dialog.
            if (!has_arg(args, "--automation"))
                report_startup_failure(setup.error().message);
            request_exit(*raw_app, kStartupFailed);
        }
    });

    if (instance) {
        // The listener's thread holds the handle, which knows when the run has ended.
        auto listening = instance->listen([handle = app->handle()](platform::InstanceMessage message) {
            handle->post([message = std::move(message)](shell::Application& running) { on_second_instance(running, message); });
        });
        if (!listening)
            std::fprintf(stderr, "single-instance hand-over unavailable: %s\n", to_string(listening.error()).c_str());
    }

    g_unix_signal_add(SIGTERM, &quit_on_signal, raw_app);
    g_unix_signal_add(SIGINT, &quit_on_signal, raw_app);
    int status = app->run();
    instance.reset(); // no more hand-overs into an application that is going away
    shutdown_mcp(*app);
    stop_runtime();
    app.reset();
    return status;
}

} // namespace velm::app
