#include "shell/manifest.hpp"
#include "shell/bundled_fonts.hpp"

#include "core/thread_handover.hpp"
#include "shell/shell_internal.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <memory>
#include <thread>
#include <vector>

namespace velm::shell {

namespace {

std::atomic<std::thread::id> g_main_thread{};

class HandleImpl final : public AppHandle {
  public:
    explicit HandleImpl(std::shared_ptr<HandleCore> core) : m_core(std::move(core)) {}

    bool emit(std::string_view event, const AnswerValue& payload) override { return send(event, payload, std::nullopt); }
    bool emit_to(std::string_view label, std::string_view event, const AnswerValue& payload) override {
        return send(event, payload, std::string(label));
    }
    Application& application() override {
        if (!Application::is_main_thread())
            throw std::logic_error("the application object is main-thread only");
        std::lock_guard lock(m_core->mutex);
        if (!m_core->app)
            throw std::logic_error("the application has ended");
        return *m_core->app;
    }
    void post(std::function<void(Application&)> work) override { post_after(std::chrono::milliseconds(0), std::move(work)); }
    void post_after(std::chrono::milliseconds delay, std::function<void(Application&)> work) override {
        m_core->main_loop->post(
            [core = m_core, work = std::move(work)] {
                if (auto* app = core->app)
                    work(*app);
            },
            delay);
    }

  protected:
    std::any find_state(std::type_index type) override {
        // Held across the look-up: the application's destructor takes this lock before anything
        // of it goes, so the states are there for as long as the look-up runs.
        std::lock_guard lock(m_core->mutex);
        if (!m_core->app)
            return {};
        return m_core->app->impl().find_state(type);
    }

  private:

  private:
    bool send(std::string_view event, const AnswerValue& payload, std::optional<std::string> label) {
        if (!valid_event_name(event))
            return false;
        if (m_core->main_loop->ended())
            return false;
        if (Application::is_main_thread()) {
            auto* app = m_core->app;
            return app && (label ? app->emit_to(*label, event, payload) : app->emit(event, payload));
        }
        m_core->main_loop->post([core = m_core, event = std::string(event), payload, label] {
            if (auto* app = core->app)
                label ? app->emit_to(*label, event, payload) : app->emit(event, payload);
        });
        return true;
    }
    std::shared_ptr<HandleCore> m_core;
};

} // namespace

struct MainLoopLifetime::State {
    std::mutex mutex;
    bool alive = true;                 // guarded by mutex
    std::unordered_set<void*> pending; // posted and not yet run or destroyed, guarded by mutex
};

namespace {

struct Posted {
    std::shared_ptr<MainLoopLifetime> lifetime;
    std::function<void()> work;
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    velm::taken_over(posted);
    std::function<void()> work;
    {
        auto& state = posted->lifetime->state();
        std::lock_guard lock(state.mutex);
        state.pending.erase(posted);
        if (state.alive)
            work = std::move(posted->work);
    }
    if (work) {
        try {
            work();
        } catch (const std::exception& e) {
            g_printerr("velm shell: main-thread task failed: %s\n", e.what());
        } catch (...) {
            g_printerr("velm shell: main-thread task failed\n");
        }
    }
    return G_SOURCE_REMOVE;
}

void forget_posted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    velm::taken_over(posted);
    {
        auto& state = posted->lifetime->state();
        std::lock_guard lock(state.mutex);
        state.pending.erase(posted);
    }
    delete posted;
}

std::filesystem::path xdg_dir(const char* env, const char* fallback) {
    if (const char* v = std::getenv(env); v && *v == '/')
        return v;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / fallback;
}

} // namespace

MainLoopLifetime::MainLoopLifetime() : m_state(std::make_unique<State>()) {}
MainLoopLifetime::~MainLoopLifetime() = default;

std::shared_ptr<MainLoopLifetime> MainLoopLifetime::create() {
    return std::shared_ptr<MainLoopLifetime>(new MainLoopLifetime());
}

void MainLoopLifetime::post(std::function<void()> work, std::chrono::milliseconds delay) {
    post_at(std::move(work), delay, G_PRIORITY_DEFAULT);
}

void MainLoopLifetime::post_when_idle(std::function<void()> work) {
    post_at(std::move(work), std::chrono::milliseconds(0), G_PRIORITY_DEFAULT_IDLE);
}

void MainLoopLifetime::post_at(std::function<void()> work, std::chrono::milliseconds delay, int priority) {
    auto posted = std::make_unique<Posted>(Posted{shared_from_this(), std::move(work)});
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->alive)
            return; // the work is destroyed after the lock is let go
        m_state->pending.insert(posted.get());
    }
    // A timer of the main loop, not a thread that sleeps: nothing waits anywhere for the time.
    GSource* source = delay.count() > 0 ? g_timeout_source_new(static_cast<guint>(delay.count())) : g_idle_source_new();
    g_source_set_priority(source, priority);
    velm::handed_over(posted.get());
    g_source_set_callback(source, run_posted, posted.release(), forget_posted);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void MainLoopLifetime::end() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->alive = false;
        for (void* pending : m_state->pending)
            dropped.push_back(std::move(static_cast<Posted*>(pending)->work));
    }
    // Destroyed here, outside the lock: a waiter's promise breaks and it stops waiting.
    dropped.clear();
}

bool MainLoopLifetime::ended() const {
    std::lock_guard lock(m_state->mutex);
    return !m_state->alive;
}

std::string safe_dump(const AnswerValue& value) {
    // ASCII-only output: no U+2028/U+2029 surprises inside scripts, no throw on invalid UTF-8.
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string answer_envelope(bool ok, const AnswerValue& value) {
    AnswerValue envelope = ok ? AnswerValue{{"ok", true}, {"value", value}} : AnswerValue{{"ok", false}, {"error", value}};
    return safe_dump(envelope);
}

bool valid_event_name(std::string_view name) {
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_'))
            return false;
    return true;
}

std::string app_page_url(std::string_view page) {
    if (page.starts_with("app://") || page.starts_with("about:"))
        return std::string(page);
    while (page.starts_with('/'))
        page.remove_prefix(1);
    return std::string(k_app_origin) + "/" + std::string(page);
}

Application::Application(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Result<std::unique_ptr<Application>> Application::create(ApplicationOptions options) {
    std::vector<char*> argv_storage;
    for (auto& arg : options.args)
        argv_storage.push_back(arg.data());
    int argc = static_cast<int>(argv_storage.size());
    char** argv = argv_storage.data();
    // Before GTK, which starts fontconfig with whatever FONTCONFIG_FILE names then.
    std::filesystem::path fonts_dir = options.website_data_dir
                                          ? *options.website_data_dir / "fonts"
                                          : xdg_dir("XDG_CACHE_HOME", ".cache") / manifest::identifier / "fonts";
    if (auto fonts = use_bundled_fonts(options.assets ? *options.assets : builtin_assets(), fonts_dir); !fonts)
        g_printerr("velm shell: the interface's faces go to each page on their own: %s\n", fonts.error().message.c_str());
    if (!gtk_init_check(&argc, &argv))
        return fail(k_window_error_code, "cannot open the display");
    g_main_thread.store(std::this_thread::get_id());
    // The CUPS print backend wakes the keyring, which wants a prompt; only printing to a file is used.
    g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
    g_set_prgname(manifest::identifier.data());
    g_set_application_name(manifest::product_name.data());

    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->assets = impl->options.assets ? impl->options.assets : &builtin_assets();
    impl->permissions = &app_permissions();

    std::filesystem::path data_dir = impl->options.website_data_dir.value_or(
        xdg_dir("XDG_DATA_HOME", ".local/share") / manifest::identifier / "webview");
    std::filesystem::path cache_dir = impl->options.website_data_dir
                                          ? *impl->options.website_data_dir / "cache"
                                          : xdg_dir("XDG_CACHE_HOME", ".cache") / manifest::identifier / "webview";
    GRef<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    impl->context = GRef<WebKitWebContext>(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(), nullptr)));
    webkit_web_context_set_cache_model(impl->context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    impl->settings = GRef<WebKitSettings>(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(impl->settings.get(), std::getenv("VELM_DEVTOOLS") != nullptr);
    impl->log_first_calls = std::getenv("VELM_LOG_FIRST_CALLS") != nullptr;
    webkit_settings_set_javascript_can_open_windows_automatically(impl->settings.get(), FALSE);
    // Dictation records the microphone from the page (getUserMedia and an AudioWorklet).
    webkit_settings_set_enable_media_stream(impl->settings.get(), TRUE);
    webkit_settings_set_enable_webaudio(impl->settings.get(), TRUE);
    // Tests record from WebKit's own mock microphone, since a test machine has no audio device.
    if (const char* mock = std::getenv("VELM_MOCK_MICROPHONE"); mock && std::string_view(mock) == "1")
        webkit_settings_set_enable_mock_capture_devices(impl->settings.get(), TRUE);
    if (std::getenv("VELM_WEB_CONSOLE"))
        webkit_settings_set_enable_write_console_messages_to_stdout(impl->settings.get(), TRUE);

    auto app = std::unique_ptr<Application>(new Application(std::move(impl)));
    app->m_impl->owner = app.get();
    app->m_impl->core = std::make_shared<HandleCore>();
    app->m_impl->core->app = app.get();
    app->m_impl->handle = std::make_shared<HandleImpl>(app->m_impl->core);
    register_schemes(*app->m_impl);
    if (app->m_impl->options.automation)
        connect_automation(*app->m_impl);
    return app;
}

Application::~Application() {
    {
        std::lock_guard lock(m_impl->core->mutex);
        m_impl->core->app = nullptr;
    }
    m_impl->core->main_loop->end();
    auto windows = std::move(m_impl->windows);
    for (auto& [label, window] : windows)
        if (!window->impl().destroyed) {
            window->impl().destroyed = true;
            gtk_widget_destroy(window->impl().window);
        }
    windows.clear();
    m_impl->images.clear();
    if (m_impl->loop)
        g_main_loop_unref(m_impl->loop);
}

bool Application::is_main_thread() { return std::this_thread::get_id() == g_main_thread.load(); }

int Application::run() {
    m_impl->loop = g_main_loop_new(nullptr, FALSE);
    m_impl->running = true;
    if (m_impl->ready)
        run_on_main([this] {
            if (auto ready = std::move(m_impl->ready))
                ready();
        });
    // A quit asked for before the loop started still ends the run.
    if (!m_impl->quit_requested)
        g_main_loop_run(m_impl->loop);
    m_impl->running = false;
    // Nothing runs posted work any more: threads waiting on it must not wait forever.
    m_impl->core->main_loop->end();
    return m_impl->exit_status;
}

void Application::on_ready(std::function<void()> ready) { m_impl->ready = std::move(ready); }

void Application::quit(int status) {
    auto stop = [impl = m_impl.get(), status] {
        impl->exit_status = status;
        impl->quit_requested = true;
        if (impl->loop)
            g_main_loop_quit(impl->loop);
    };
    if (is_main_thread())
        stop();
    else
        run_on_main(stop);
}

const std::shared_ptr<MainLoopLifetime>& Application::main_loop() const { return m_impl->core->main_loop; }

void Application::run_on_main(std::function<void()> work) { main_loop()->post(std::move(work)); }

void Application::run_after(std::chrono::milliseconds delay, std::function<void()> work) {
    main_loop()->post(std::move(work), delay);
}

void Application::run_after_input(std::function<void()> work) {
    // The round trip leaves every event the server made before it in the toolkit's queue, and
    // events are handled at a higher priority than idle work.
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_sync(display);
    main_loop()->post_when_idle(std::move(work));
}

std::shared_ptr<AppHandle> Application::handle() { return m_impl->handle; }

void Application::set_command_handler(CommandHandler handler) { m_impl->command_handler = std::move(handler); }
void Application::set_window_event_handler(WindowEventHandler handler) {
    m_impl->window_event_handler = std::move(handler);
}

Window* Application::window(std::string_view label) {
    auto it = m_impl->windows.find(label);
    return it == m_impl->windows.end() || it->second->impl().destroyed ? nullptr : it->second.get();
}

std::vector<std::string> Application::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, window] : m_impl->windows)
        if (!window->impl().destroyed)
            labels.push_back(label);
    return labels;
}

bool Application::emit(std::string_view event, const AnswerValue& payload) {
    return m_impl->deliver(event, payload, std::nullopt);
}

bool Application::emit_to(std::string_view label, std::string_view event, const AnswerValue& payload) {
    return m_impl->deliver(event, payload, label);
}

void Application::hold_until_listened(std::string_view event) { m_impl->held_events.emplace(event); }

bool Application::Impl::deliver(std::string_view event, const AnswerValue& payload,
                                std::optional<std::string_view> label) {
    if (!valid_event_name(event))
        return false;
    AnswerValue message{{"event", event}, {"id", next_event_id++}, {"payload", payload},
                        {"target", label ? AnswerValue(*label) : AnswerValue(nullptr)}};
    std::string text = safe_dump(message);
    for (auto& [window_label, window] : windows) {
        if (label && window_label != *label)
            continue;
        window->impl().deliver_event(event, text, label.value_or(""));
    }
    return true;
}

Result<void> Application::allow_asset_root(const std::filesystem::path& root) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(root, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    if (!std::filesystem::is_directory(canonical, ec))
        return fail("io", "not a folder: " + canonical.string());
    auto& roots = m_impl->asset_roots;
    if (std::find(roots.begin(), roots.end(), canonical) == roots.end())
        roots.push_back(canonical);
    return {};
}

void Application::forbid_asset_root(const std::filesystem::path& root) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(root, ec);
    auto& roots = m_impl->asset_roots;
    std::erase_if(roots, [&](const std::filesystem::path& allowed) {
        return allowed == root || (!ec && allowed == canonical);
    });
}

void Application::set_asset_check(std::function<bool(const std::filesystem::path&)> check) {
    m_impl->asset_check = std::move(check);
}

void Application::put_state(std::type_index type, std::any state) {
    std::lock_guard lock(m_impl->states_mutex);
    m_impl->states[type] = std::move(state);
}

std::any Application::get_state(std::type_index type) const { return m_impl->find_state(type); }

std::any Application::Impl::find_state(std::type_index type) const {
    std::lock_guard lock(states_mutex);
    auto it = states.find(type);
    return it == states.end() ? std::any() : it->second;
}

WebKitWebView* Application::Impl::any_view() const {
    for (const auto& [label, window] : windows)
        if (!window->impl().destroyed && window->impl().view)
            return window->impl().view;
    return nullptr;
}

Window::Impl* Application::Impl::window_of_view(WebKitWebView* view) const {
    for (const auto& [label, window] : windows)
        if (window->impl().view == view && !window->impl().destroyed)
            return &window->impl();
    return nullptr;
}

void Application::Impl::fire_window_event(Window::Impl& window, WindowEvent& event) {
    switch (event.kind) {
    case WindowEventKind::moved:
    case WindowEventKind::resized:
    case WindowEventKind::hidden:
    case WindowEventKind::destroyed:
        schedule_covered_report();
        break;
    case WindowEventKind::listening:
        if (event.event_name == k_covered_event) {
            window.last_covered.clear(); // a page loaded anew learns it even when nothing moved
            schedule_covered_report();
        }
        break;
    default:
        break;
    }
    if (!window_event_handler)
        return;
    try {
        window_event_handler(*window.owner, event);
    } catch (const std::exception& e) {
        g_printerr("velm shell: window event handler failed: %s\n", e.what());
    } catch (...) {
        g_printerr("velm shell: window event handler failed\n");
    }
}

void connect_automation(Application::Impl& app) {
    webkit_web_context_set_automation_allowed(app.context.get(), TRUE);
    g_signal_connect(app.context.get(), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                         auto* impl = static_cast<Application::Impl*>(data);
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, manifest::package_name.data());
                         webkit_application_info_set_version(info, 1, 2, 0);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                              auto* app = static_cast<Application::Impl*>(d);
                                              // The session drives the main window's page.
                                              if (auto* main = app->owner->window("main"))
                                                  return main->impl().view;
                                              return app->any_view();
                                          }),
                                          impl);
                     }),
                     &app);
}

} // namespace velm::shell
