#pragma once
// The inside of the shell, shared by its source files only: GTK and WebKit appear here.

#include "shell/assets.hpp"
#include "shell/permissions.hpp"
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>
#include <string>
#include <typeindex>

namespace velm::shell {

// Owns one reference of a GObject.
template <typename T> class GRef {
  public:
    GRef() = default;
    explicit GRef(T* adopt) : m_ptr(adopt) {}
    static GRef ref(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
    GRef(const GRef& o) : m_ptr(o.m_ptr ? static_cast<T*>(g_object_ref(o.m_ptr)) : nullptr) {}
    GRef(GRef&& o) noexcept : m_ptr(std::exchange(o.m_ptr, nullptr)) {}
    GRef& operator=(GRef o) noexcept {
        std::swap(m_ptr, o.m_ptr);
        return *this;
    }
    ~GRef() {
        if (m_ptr)
            g_object_unref(m_ptr);
    }
    T* get() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

  private:
    T* m_ptr = nullptr;
};

// What outlives the Application for handles held by other threads: the application while it
// lives, and its lifetime on the main loop, ended with its run.
struct HandleCore {
    std::mutex mutex;
    Application* app = nullptr; // guarded by mutex
    std::shared_ptr<MainLoopLifetime> main_loop = MainLoopLifetime::create();
};

// A window's own event: where this application's always-on-top windows lie over its page,
// {"windows": [{x, y, width, height}]} in the page's CSS pixels, each cut to the page's viewport.
inline constexpr std::string_view k_covered_event = "velm://covered";

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};
// The parts of `over` (physical screen pixels) that lie on `page`, relative to the page's origin
// and divided by its scale; nothing for those that miss it.
std::vector<ScreenRect> covered_parts(const ScreenRect& page, int scale, const std::vector<ScreenRect>& over);

struct IpcRead;
struct IpcUpload;

struct Window::Impl {
    Application::Impl* app = nullptr;
    Window* owner = nullptr;
    std::string label;
    GtkWidget* window = nullptr; // owned by GTK as a toplevel
    WebKitWebView* view = nullptr;
    GRef<WebKitUserContentManager> content_manager;
    std::function<bool(std::string_view)> navigation_filter;
    std::map<std::string, int, std::less<>> listened;
    // Key presses handed to the web view since its page was committed, each counted once: WebKit
    // hands a key the page left unhandled back to GTK, which brings the same event past again.
    std::uint64_t key_presses = 0;
    guint32 last_key_time = 0;
    guint16 last_key_code = 0;
    // Messages of held events sent to this window before its page listened for them.
    std::map<std::string, std::string, std::less<>> held;
    bool always_on_top = false;
    // The last "velm://covered" payload sent to this window's page ("" before the first).
    std::string last_covered;
    // Asked for a transparent window on a screen that cannot show one: opaque, in the theme's
    // background colour.
    bool opaque_stand_in = false;
    bool destroyed = false;
    PhysicalPosition last_position{-1, -1};
    PhysicalSize last_size{-1, -1};
    bool drop_pending = false;
    PhysicalPosition drop_position;

    // Whether the web view shows one of the app's own pages right now.
    bool shows_app_page() const;
    void deliver_event(std::string_view event, const std::string& message_json, std::string_view target);
    // A close request; handlers may prevent it. `from_window_manager` when the window manager
    // asked for it.
    void request_close(bool from_window_manager = false);
    // Takes the web view out of the window and keeps it for a later window; false when no more
    // views may be kept (the window is then destroyed with its view as usual).
    bool keep_view();
};

struct Application::Impl {
    Application* owner = nullptr;
    ApplicationOptions options;
    const EmbeddedAssets* assets = nullptr;
    const PermissionSet* permissions = nullptr;
    GRef<WebKitWebContext> context;
    bool dark_background = false;
    GRef<WebKitSettings> settings;
    GMainLoop* loop = nullptr;
    int exit_status = 0;
    bool running = false;
    bool quit_requested = false;
    std::function<void()> ready;
    CommandHandler command_handler;
    WindowEventHandler window_event_handler;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    std::vector<std::filesystem::path> asset_roots;
    std::function<bool(const std::filesystem::path&)> asset_check;
    std::shared_ptr<HandleCore> core;
    std::shared_ptr<AppHandle> handle;
    std::uint64_t next_event_id = 1;
    std::set<std::string, std::less<>> held_events;

    mutable std::mutex states_mutex;
    std::map<std::type_index, std::any> states;
    std::any find_state(std::type_index type) const; // any thread

    std::map<std::uint32_t, GRef<GdkPixbuf>> images;
    // App-scheme calls whose bodies are being read, in arrival order, and body calls that come
    // in pieces, by window and upload id (main thread only).
    std::deque<std::shared_ptr<IpcRead>> ipc_reads;
    std::map<std::string, std::shared_ptr<IpcUpload>, std::less<>> ipc_uploads;
    std::uint32_t next_resource_id = 1;

    // Web views of closed windows, on a blank page, kept for later windows (newest last).
    struct KeptView {
        GRef<WebKitWebView> view;
        GRef<WebKitUserContentManager> content_manager;
    };
    static constexpr std::size_t k_kept_views = 3;
    std::vector<KeptView> kept_views;

    WebKitWebView* any_view() const;
    Window::Impl* window_of_view(WebKitWebView* view) const;
    void fire_window_event(Window::Impl& window, WindowEvent& event);
    // "velm://covered": tells each page that listens where this application's always-on-top
    // windows cover it, once per turn of the main loop however many windows changed.
    bool covered_report_pending = false;
    // VELM_LOG_FIRST_CALLS set: the labels whose page's first call has been logged (a benchmark's
    // sign of a page's own first call, which no file the start-up opens can give).
    bool log_first_calls = false;
    std::set<std::string, std::less<>> first_calls_logged;
    void schedule_covered_report();
    void report_covered();
    bool deliver(std::string_view event, const AnswerValue& payload, std::optional<std::string_view> label);

    // One call of a page, JSON or raw, from the bridge; answers exactly once.
    void dispatch(Window::Impl& window, std::string command, Payload payload, Headers headers, Responder answer,
                  ByteArgs byte_args = {});
    // The shell's own functions; false when `command` is none of them.
    bool serve_builtin(Window::Impl& window, std::string_view command, const Payload& payload, Responder& answer);
};

// The answer envelope the page-side client reads: {"ok":true,"value":…} / {"ok":false,"error":…}.
// The longest text handed to a page in one piece, whichever way it goes (the reply to a script
// message, a response body, a script, an event). JavaScriptCore makes one string of it in this
// process and stops the process outright (a trap, no error) past its own limit of 2^31 - 1
// characters, and each copy WebKit makes on the way costs as much again. A note of 16 MiB whose
// every byte must be escaped stays well within this.
inline constexpr std::size_t k_max_page_text = 256u << 20;

std::string answer_envelope(bool ok, const AnswerValue& value);
// JSON text that is also safe inside a script and never throws on broken UTF-8.
std::string safe_dump(const AnswerValue& value);
bool valid_event_name(std::string_view name);

// An app-scheme request body taken out of WebKit's stream, on the main thread: WebKit's stream
// and what it reads from belong to that thread, so it is read and let go of there, a step at a
// time so that the main loop goes on between steps; what is read is plain bytes that any
// thread may take. Takes the stream's reference (null: a POST without a body).
class BodyDrain {
  public:
    enum class End { whole, failed, too_large };
    BodyDrain(GInputStream* stream, std::size_t expected);
    ~BodyDrain();
    BodyDrain(const BodyDrain&) = delete;
    BodyDrain& operator=(const BodyDrain&) = delete;
    // Reads up to `n` more bytes; true once the body has ended, failed or outgrown memory, the
    // stream then let go of.
    bool step(std::size_t n);
    End end() const { return m_too_large ? End::too_large : m_failed ? End::failed : End::whole; }
    Bytes take() { return std::move(m_bytes); }

  private:
    void finish();
    GInputStream* m_stream;
    Bytes m_bytes;
    std::size_t m_size = 0;
    bool m_failed = false;
    bool m_too_large = false;
};

// What a drained body is, on any thread: the raw bytes, or with `reader` the next piece of a
// body call (`whole`: the body must complete it). Gives the refusal text, empty when the body
// came whole.
std::string take_request_body(Bytes body, BodyDrain::End end, BodyCallReader* reader, bool whole, Bytes& raw);
// Both at once, on the thread that owns the stream.
std::string read_request_body(GInputStream* body, BodyCallReader* reader, bool whole, std::size_t expected, Bytes& raw);

// Tests: runs on the reader thread before each drained body is taken, with the call's headers,
// so that a test can hold one call's read and see the main thread answer meanwhile. Empty by
// default.
void set_body_read_hook(std::function<void(const Headers&)> hook);

// Off-main-thread work when the application gives no pool of its own: GLib's thread pool, as many
// threads as cores (at least two), each reused from job to job. Any thread.
void run_in_shell_pool(std::function<void()> work);

// Tests, main thread: the scripts of answers in parts (runs of rows, parts of long texts) handed
// to WebKit so far, and how many at most were handed over and not yet run by the page at once. A
// chain hands its next part only once the page has run the last, so the page has a task of its
// own between any two. `reset` starts both counts again.
struct ChainedScripts {
    std::size_t sent = 0;
    std::size_t peak_unrun = 0;
};
ChainedScripts chained_scripts(bool reset = false);

void register_schemes(Application::Impl& app);
void connect_bridge(Window::Impl& window);
void connect_automation(Application::Impl& app);

} // namespace velm::shell
