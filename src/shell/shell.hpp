#pragma once
// The desktop shell over GTK 3 + WebKitGTK: one application object with its main loop, windows by
// label that each host one web view, the app scheme that serves the embedded pages, the asset
// scheme for local files in allowed folders, the command bridge and the event bridge.
//
// Page addresses. Every page is served by the app scheme under the one origin "app://localhost":
//     app://localhost/index.html?view=notepad&noteId=…
// A window's `url` may be given relative ("index.html?view=main"); it is resolved against
// "app://localhost/". Local files are shown through the asset scheme:
//     asset://localhost/<the absolute path, percent-encoded as one component>
// and only when they lie inside a root allowed with Application::allow_asset_root().
//
// Events. Application::emit reaches every page listening for the name; emit_to only the pages of
// windows bearing that label. A window also tells its own page (target = its label) of
// "velm://resize" {width, height}, "velm://move" {x, y}, "velm://focus", "velm://blur" and
// "velm://drag-drop" {type: "drop", paths, position} for files dropped from other programs.
//
// Built-in functions. Pages call the shell's own functions as "plugin:<family>|<command>"
// (window, event, dialog, clipboard-manager, image, resources, opener, app); they are checked
// against the permission set (permissions.hpp) and never reach the command handler.
//
// Threads. Everything here is main-thread only, except MainLoopLifetime, Application::main_loop(),
// run_on_main() and run_after(), the managed states, AppHandle (see command_call.hpp) and
// Application::handle(). GTK and WebKit headers stay out of this header.

#include "core/error.hpp"
#include "shell/command_call.hpp"

#include <any>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace velm::shell {

// Work for the main loop for as long as a lifetime lasts, the one way anything is posted there:
// `post` runs `work` on the main thread in order of posting, once `delay` has passed on the main
// loop's clock when one is given (a timer of the loop: nothing waits anywhere for the time); what
// `work` throws is written to standard error and goes no further. Once the lifetime has ended
// (`end`, which every application does for its own when its run ends) work posted and not yet run
// is destroyed unrun, so that a thread waiting on its result learns at once that none will come,
// and later posts are destroyed at once. Any thread.
class MainLoopLifetime : public std::enable_shared_from_this<MainLoopLifetime> {
  public:
    static std::shared_ptr<MainLoopLifetime> create();
    ~MainLoopLifetime();
    MainLoopLifetime(const MainLoopLifetime&) = delete;
    MainLoopLifetime& operator=(const MainLoopLifetime&) = delete;

    void post(std::function<void()> work, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // As post, but only once nothing of the loop's usual priority (input events, timers, posted
    // work) is ready to run: what was queued before has been handled.
    void post_when_idle(std::function<void()> work);
    void end();
    bool ended() const;

    struct State;
    State& state() { return *m_state; }

  private:
    MainLoopLifetime();
    void post_at(std::function<void()> work, std::chrono::milliseconds delay, int priority);
    std::unique_ptr<State> m_state;
};

// The app scheme's origin and the asset scheme's prefix, as the pages see them.
inline constexpr std::string_view k_app_origin = "app://localhost";
inline constexpr std::string_view k_asset_prefix = "asset://localhost/";
// The error code of every window-layer failure that reaches a page or a command.
inline constexpr std::string_view k_window_error_code = "window";

enum class Units { logical, physical };

struct WindowOptions {
    std::string label;
    // An app page ("index.html?view=main"), a full app URL, or "about:blank".
    std::string url = "index.html";
    std::string title;
    // Position and size in `units`; no position lets the window manager place the window.
    Units units = Units::logical;
    std::optional<int> x;
    std::optional<int> y;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool center = false;
    bool transparent = false;
    bool decorations = true;
    bool visible = true;
    bool resizable = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus = true;
    // Off: files dropped from other programs reach the page as the document's own drag-and-drop
    // events instead of "velm://drag-drop".
    bool native_file_drop = true;
    // Takes over a web view kept from a closed window (WindowEvent::keep_view) when there is one,
    // instead of making a new view: WebKit keeps memory for every view it has made and destroyed.
    // The page loads anew, as in a new view; only views of windows created with these same
    // options are worth taking (the web view's settings are the application's own).
    bool reuse_view = false;
    // Extra rule for this window's navigations inside app pages: return false to refuse one.
    // Addresses outside the app origin are always refused (http/https/mailto/tel go to the system
    // opener) whatever this says; "about:blank" passes when this allows it.
    std::function<bool(std::string_view url)> navigation_filter;
};

struct PhysicalPosition {
    int x = 0;
    int y = 0;
};
struct PhysicalSize {
    int width = 0;
    int height = 0;
};

// hidden: the window was hidden (by hide(), or by the shell). listening: its page has just
// subscribed to an event (`event_name`); an event emitted from the handler reaches that page.
enum class WindowEventKind { close_requested, destroyed, focused, unfocused, moved, resized, hidden, listening };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::moved;
    PhysicalPosition position;   // moved
    PhysicalSize size;           // resized
    // close_requested only: set to true to keep the window open.
    bool prevent_close = false;
    // close_requested only: the window manager asked (a frame's close button, Alt+F4, a pager's
    // close request), not this program or the window's own page.
    bool from_window_manager = false;
    // close_requested only: set to true to keep the window's web view, on a blank page, for a
    // later window created with WindowOptions::reuse_view; the window goes as it otherwise would.
    bool keep_view = false;
    // listening only.
    std::string event_name;
};

class Application;

// A window and its web view. Owned by the Application; valid on the main thread until it is
// destroyed (WindowEventKind::destroyed is the last thing a handler sees of it).
class Window {
  public:
    const std::string& label() const;

    void show();
    // Maps the window without taking the keyboard focus (focus-on-map off) and keeps it above the
    // others; a later focus() hands it the focus.
    void show_without_activation();
    void hide();
    bool is_visible() const;
    void focus();
    void minimize();
    void unminimize();
    bool is_minimized() const;
    // Whether the window holds the keyboard focus of the desktop.
    bool is_focused() const;
    void toggle_maximize();
    bool is_maximized() const;
    // Asks the window to close: a close_requested event that a handler may prevent.
    void close();
    // Destroys the window without a close request.
    void destroy();
    void set_always_on_top(bool on);
    bool is_always_on_top() const;
    void set_skip_taskbar(bool on);
    void set_title(std::string_view title);
    std::string title() const;

    int scale_factor() const;
    PhysicalPosition outer_position() const;
    PhysicalPosition inner_position() const;
    PhysicalSize inner_size() const;
    PhysicalSize outer_size() const;
    void set_position(PhysicalPosition position);
    void set_size(PhysicalSize size);
    void set_min_size(std::optional<PhysicalSize> size);

    // Starts a window move with the pointer, as a press on a title bar does.
    Result<void> start_dragging();
    // Edge: "North", "South", "East", "West", "NorthEast", "NorthWest", "SouthEast", "SouthWest".
    Result<void> start_resize_dragging(std::string_view edge);

    Result<void> navigate(std::string_view url);
    // The web view's current address ("" before the first load).
    std::string url() const;
    void load_html(std::string_view html, std::string_view base_uri);
    void evaluate_script(std::string_view script);
    // Whether the window's page is subscribed to `event` right now.
    bool listens(std::string_view event) const;
    // How many key presses the web view was handed since its page was committed. The view gives
    // its page one key at a time, so keys can still be on their way to the page when this is read.
    std::uint64_t key_presses() const;

    // WebKitWebView* and GtkWindow* for code that needs WebKit itself (printing to PDF).
    void* native_web_view() const;
    void* native_window() const;

    struct Impl;
    explicit Window(std::unique_ptr<Impl> impl);
    ~Window();
    Impl& impl() { return *m_impl; }

  private:
    std::unique_ptr<Impl> m_impl;
};

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

struct ApplicationOptions {
    // The process arguments, program path first (gtk_init may take its own out of them).
    std::vector<std::string> args;
    // Driven by WebKitWebDriver: views are created as controlled by automation and the session's
    // web view is the window "main" (create it in on_ready). The driver does not add
    // "--automation" by itself: the harness passes it in "webkitgtk:browserOptions" "args", and the
    // entry sets this flag when that argument is present.
    bool automation = false;
    // Web storage and cache of every web view; unset: "<data home>/com.velm.jotleaf/webview" and
    // "<cache home>/com.velm.jotleaf/webview".
    std::optional<std::filesystem::path> website_data_dir;
    // Embedded pages to serve; unset: the interface built into the executable.
    const struct EmbeddedAssets* assets = nullptr;
    // Runs work off the main thread, the taking apart of request bodies: the application's task
    // pool. Unset: a pool of the shell's own, as many threads as cores. Any thread.
    std::function<void(std::function<void()>)> background;
};

class Application {
  public:
    // Initialises GTK (fails without a display) and builds the shared web context.
    static Result<std::unique_ptr<Application>> create(ApplicationOptions options);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the main loop until quit(); returns the exit status given to quit(). `on_ready` (set
    // before run) runs first, inside the loop, before any page call is served.
    int run();
    void on_ready(std::function<void()> ready);
    // Where the X screen is not composited, a transparent window would show black wherever the
    // page has not painted yet: such windows are made opaque and filled with the theme's
    // background instead. This names that theme for them, the open ones included: "light" or
    // "dark", anything else follows the desktop's preference.
    void set_background_theme(std::string_view theme);
    void quit(int status = 0);

    // The application's lifetime on the main loop, ended when its run ends.
    const std::shared_ptr<MainLoopLifetime>& main_loop() const;
    // Any thread: main_loop()->post(work), and with a delay.
    void run_on_main(std::function<void()> work);
    void run_after(std::chrono::milliseconds delay, std::function<void()> work);
    // Main thread: runs `work` once the input the display server had for the application when
    // this was called has been handed to its windows (a round trip to the server, then
    // post_when_idle).
    void run_after_input(std::function<void()> work);
    static bool is_main_thread();

    // The thread-safe handle that command calls carry.
    std::shared_ptr<AppHandle> handle();

    // The one command handler for every page call that is not a shell built-in function.
    void set_command_handler(CommandHandler handler);
    void set_window_event_handler(WindowEventHandler handler);

    Result<Window*> create_window(const WindowOptions& options);
    Window* window(std::string_view label);
    std::vector<std::string> window_labels() const;

    // Main thread. Events to all pages, or to the pages of the windows with this label.
    bool emit(std::string_view event, const AnswerValue& payload);
    bool emit_to(std::string_view label, std::string_view event, const AnswerValue& payload);
    // An event that must not be lost when sent to a window whose page does not listen for it
    // yet (a request right after the window opened): the window keeps the last one sent and
    // hands it to the page as soon as the page listens. Main thread.
    void hold_until_listened(std::string_view event);

    // Lets the asset scheme serve files below `root` (canonicalised now; it must exist).
    Result<void> allow_asset_root(const std::filesystem::path& root);
    // Takes a root back (matched on the canonical path, or on the path as given once the folder is
    // gone); files below it are refused from then on. A root never allowed is no error.
    void forbid_asset_root(const std::filesystem::path& root);
    // Asked of every file before the asset scheme serves it (main thread): false answers 415, and
    // the page shows a broken picture. A page decodes whatever picture bytes it is handed.
    void set_asset_check(std::function<bool(const std::filesystem::path&)> check);

    // Managed states: one shared object per type for the whole run; any thread.
    template <typename T> void manage(std::shared_ptr<T> state) { put_state(typeid(T), std::move(state)); }
    template <typename T> std::shared_ptr<T> state() const {
        auto any = get_state(typeid(T));
        return any.has_value() ? std::any_cast<std::shared_ptr<T>>(any) : nullptr;
    }

    struct Impl;
    Impl& impl() { return *m_impl; }

  private:
    explicit Application(std::unique_ptr<Impl> impl);
    void put_state(std::type_index type, std::any state);
    std::any get_state(std::type_index type) const;
    std::unique_ptr<Impl> m_impl;
};

// Main thread. The pointer's position on the screen in physical pixels; nullopt without a pointer.
std::optional<PhysicalPosition> pointer_position();
struct PhysicalRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
// The work area (the monitor less panels) of the monitor at or nearest to a point, and that
// monitor's scale factor; nullopt without a display.
struct MonitorArea {
    PhysicalRect work_area;
    int scale = 1;
};
std::optional<MonitorArea> monitor_area_at(PhysicalPosition point);

// Main thread. Shows a file selected in the system file manager (FileManager1.ShowItems, else the
// folder opened by the default handler); `done` receives nothing on success, else the failure text.
void reveal_in_file_manager(const std::filesystem::path& file, std::function<void(std::optional<std::string>)> done);

// Main thread. A plain error dialog of the toolkit's own, for a failure that leaves no page to tell
// it (the start-up failing); returns once the user has closed it. Nothing without a display.
void show_failure_dialog(std::string_view title, std::string_view headline, std::string_view details,
                         std::string_view button);

// The app URL of a page path with its query: "index.html?view=tile" -> "app://localhost/index.html?view=tile".
std::string app_page_url(std::string_view page);

} // namespace velm::shell
