// Start-up and memory of the real application against the floor: a bare GTK + WebKitGTK window
// whose empty page, served from a custom scheme, makes one call to the native side.
//
// This one file builds two programs. Built with VELM_BENCH_FLOOR it is the floor and nothing else,
// so that the floor loads no more libraries than GTK and WebKit. Built without it, it is the
// driver, which runs every case as a child process in a private home, and, with --ui-windows N,
// the real interface in N windows through the shell library (the application itself opens only
// one window so far). Run it on a display with its own D-Bus session; see bench/README.md.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

#ifdef VELM_BENCH_FLOOR

namespace {

constexpr char k_empty_page[] =
    "<!doctype html><meta "
    "charset=\"utf-8\"><script>webkit.messageHandlers.ready.postMessage('ready')</script>";

// Under a WebDriver session (--automation) the floor is one window whose page marks its first
// painted frame the way the main window's list marks its own: the frame after the content, then the
// task after it. The driver reads the mark, as it reads the application's.
constexpr char k_painted_page[] =
    "<!doctype html><meta charset=\"utf-8\"><title>floor</title><p>floor</p><script>"
    "requestAnimationFrame(()=>setTimeout(()=>performance.mark('floor-painted'),0))</script>";

struct Floor {
    int windows = 1;
    int calls = 0;
    bool automation = false;
    std::string sign_file;
    WebKitWebView* first = nullptr;
};

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    const bool painted = static_cast<Floor*>(data)->automation;
    const char* page = painted ? k_painted_page : k_empty_page;
    const gsize size = painted ? sizeof k_painted_page - 1 : sizeof k_empty_page - 1;
    GInputStream* stream = g_memory_input_stream_new_from_data(page, static_cast<gssize>(size), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), "text/html");
    g_object_unref(stream);
}

// Reads a small file in answer to the page, as the application's first command does, so that the
// driver sees both programs' first page call the same way: as an open of a file it watches.
gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    gchar* text = nullptr;
    if (!g_file_get_contents(floor->sign_file.c_str(), &text, nullptr, nullptr))
        std::fprintf(stderr, "bench_startup_floor: cannot read %s\n", floor->sign_file.c_str());
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text ? text : "");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_free(text);
    if (++floor->calls == floor->windows) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    return TRUE;
}

gboolean quit_on_signal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Floor floor;
    floor.automation = argc > 1 && std::string_view(argv[1]) == "--automation";
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <sign file> [windows] | --automation\n", argv[0]);
        return 2;
    }
    if (!floor.automation) {
        floor.sign_file = argv[1];
        floor.windows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    }

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", serve_page, &floor, nullptr);
    if (floor.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                                  return static_cast<Floor*>(d)->first;
                                              }),
                                              data);
                         }),
                         &floor);
    }
    WebKitWebView* first = nullptr;
    for (int i = 0; i < floor.windows; ++i) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "ready", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::ready", G_CALLBACK(on_call), &floor);
        // Later views share the first one's web process, as the application's windows do.
        auto* view = WEBKIT_WEB_VIEW(first ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first,
                                                          "user-content-manager", content, nullptr)
                                           : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                          "user-content-manager", content,
                                                          "is-controlled-by-automation", gboolean(floor.automation),
                                                          nullptr));
        g_object_unref(content);
        first = first ? first : view;
        floor.first = first;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), i == 0 ? 1180 : 420, i == 0 ? 760 : 520);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        webkit_web_view_load_uri(view, "floor://localhost/index.html");
        gtk_widget_show_all(window);
    }
    g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
    g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
    gtk_main();
    return 0;
}

#else // the driver and the real interface in N windows

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "figures.hpp"
#include "shell/assets.hpp"
#include "shell/manifest.hpp"
#include "shell/shell.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// ---- The real interface in N windows ------------------------------------------------------------

gboolean quit_app_on_signal(gpointer data) {
    static_cast<velm::shell::Application*>(data)->quit(0);
    return G_SOURCE_CONTINUE;
}

} // namespace

namespace velm::shell {
// The shell tests' tiny page (a styled box and a script that speaks the bridge, no framework).
const EmbeddedAssets& test_page_assets();
} // namespace velm::shell

namespace {

// Opens the main window and N-1 note windows the way the application will, all on the built-in
// interface and the real command table, and says "ready" once every page has made its first call.
// With `tiny_page` the same windows show the shell tests' tiny page instead, which makes no call:
// the shell and WebKit as the application runs them, without the interface.
// The application's windows by kind, as it makes them at start: "main" (shown), "pad" (a hidden
// standby quick-note pad, 260 x 260, transparent, its page in standby), "capture" (the hidden
// capture window waiting for a session) and "note" (a shown note window, 420 x 520).
int run_ui_views(const std::vector<std::string>& views, char* program, bool tiny_page);

int run_ui_windows(int count, char* program, bool tiny_page) {
    std::vector<std::string> views{"main"};
    for (int i = 1; i < count; ++i)
        views.push_back("note");
    return run_ui_views(views, program, tiny_page);
}

int run_ui_views(const std::vector<std::string>& views, char* program, bool tiny_page) {
    int count = static_cast<int>(views.size());
    using namespace velm;
    shell::ApplicationOptions options;
    options.args = {program};
    if (tiny_page)
        options.assets = &shell::test_page_assets();
    auto created = shell::Application::create(options);
    if (!created) {
        std::fprintf(stderr, "bench_startup_memory: %s\n", created.error().message.c_str());
        return 1;
    }
    auto app = std::move(created).value();
    shell::Application* raw = app.get();
    std::set<std::string> called;
    app->set_command_handler([&called, count](shell::CommandCall&& call) {
        std::string label = call.window.label;
        bool known = app::invoke_handler(std::move(call));
        if (called.insert(label).second && static_cast<int>(called.size()) == count) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
        return known;
    });
    int status = 0;
    app->on_ready([raw, &views, tiny_page, &status] {
        for (std::size_t i = 0; i < views.size(); ++i) {
            const std::string& kind = views[i];
            shell::WindowOptions window = shell::manifest::main_window();
            window.visible = true;
            if (kind != "main") {
                window.label = "notepad-bench-" + std::to_string(i);
                window.url = tiny_page ? "index.html" : "index.html?view=notepad";
                window.width = 420;
                window.height = 520;
                window.min_width.reset();
                window.min_height.reset();
            }
            if (kind == "pad") {
                window.url = tiny_page ? "index.html" : "index.html?view=notepad&standby=1";
                window.width = window.height = 260;
                window.visible = false;
                window.decorations = false;
                window.always_on_top = true;
                window.skip_taskbar = true;
                window.focus = false;
                window.native_file_drop = false;
            } else if (kind == "capture") {
                window.label = "capture";
                window.url = tiny_page ? "index.html" : "index.html?view=capture&standby=1";
                window.width = 1280;
                window.height = 1024;
                window.visible = false;
                window.transparent = false;
                window.resizable = false;
                window.decorations = false;
                window.always_on_top = true;
                window.skip_taskbar = true;
            }
            if (auto made = raw->create_window(window); !made) {
                std::fprintf(stderr, "bench_startup_memory: %s\n", made.error().message.c_str());
                status = 1;
                raw->quit(1);
                return;
            }
        }
    });
    g_unix_signal_add(SIGTERM, quit_app_on_signal, raw);
    g_unix_signal_add(SIGINT, quit_app_on_signal, raw);
    int rc = app->run();
    app::stop_runtime();
    app.reset();
    return status ? status : rc;
}

// ---- Process tree and memory --------------------------------------------------------------------

struct ProcInfo {
    pid_t ppid = 0;
    std::string comm;
};

// A process may end while its files are read: libstdc++ then throws from the read ("No such
// process"), which must end no run. What was read is all there is.
std::string read_proc_file(const std::string& path) {
    std::string text;
    try {
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::exception&) {
        text.clear();
    }
    return text;
}

std::map<pid_t, ProcInfo> read_processes() {
    std::map<pid_t, ProcInfo> table;
    DIR* dir = opendir("/proc");
    if (!dir)
        return table;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        std::string stat = read_proc_file(std::string("/proc/") + entry->d_name + "/stat");
        // The name is in parentheses and may hold spaces and ')': the fields follow the last ')'.
        auto open = stat.find('(');
        auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        ProcInfo info;
        info.comm = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        rest >> state >> info.ppid;
        table[static_cast<pid_t>(pid)] = info;
    }
    closedir(dir);
    return table;
}

// The process and everything below it (WebKit's network and web processes, bubblewrap, proxies).
std::vector<pid_t> process_tree(pid_t root, std::map<pid_t, ProcInfo>* out = nullptr) {
    auto table = read_processes();
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, info] : table)
            if (info.ppid == tree[i])
                tree.push_back(pid);
    if (out)
        *out = std::move(table);
    return tree;
}

struct ProcMemory {
    long pss_kib = 0;
    long private_kib = 0;
};

ProcMemory proc_memory(pid_t pid) {
    ProcMemory memory;
    std::istringstream in(read_proc_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0)
            memory.pss_kib = std::atol(line.c_str() + 4);
        else if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
            memory.private_kib += std::atol(line.c_str() + 14);
    }
    return memory;
}

struct TreeMemory {
    long pss_kib = 0;
    long root_kib = 0; // the process itself, without its children
    // Pages of no other process: unlike PSS, not lowered by other WebKit programs on the machine.
    long private_kib = 0;
    int processes = 0;
};

TreeMemory tree_memory(pid_t root) {
    TreeMemory memory;
    for (pid_t pid : process_tree(root)) {
        ProcMemory one = proc_memory(pid);
        memory.pss_kib += one.pss_kib;
        memory.private_kib += one.private_kib;
        if (pid == root)
            memory.root_kib = one.pss_kib;
        ++memory.processes;
    }
    return memory;
}

// Pages go on working after their first call (rendering, lazy chunks, caches): the figure is taken
// once the sum has held still for a second, at least 1.5 s after the call.
TreeMemory settled_memory(pid_t root) {
    auto start = Clock::now();
    std::vector<long> samples;
    TreeMemory memory;
    while (Clock::now() - start < 20s) {
        std::this_thread::sleep_for(250ms);
        memory = tree_memory(root);
        samples.push_back(memory.pss_kib);
        if (Clock::now() - start < 1500ms || samples.size() < 5)
            continue;
        auto [lo, hi] = std::minmax_element(samples.end() - 5, samples.end());
        if (*hi - *lo <= std::max(512L, *hi / 100))
            break;
    }
    return memory;
}

// ---- Private homes and child processes ----------------------------------------------------------

struct Home {
    fs::path root;
    fs::path config_home;
    std::vector<std::string> env;

    static Home make(const std::string& name) {
        std::string pattern = (fs::temp_directory_path() / ("velm-bench-" + name + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        Home home;
        home.root = pattern;
        home.config_home = home.root / "config";
        for (const char* sub : {"config", "share", "cache", "runtime", "Documents"})
            fs::create_directories(home.root / sub);
        fs::permissions(home.root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        const std::map<std::string, std::string> overrides{
            {"HOME", home.root.string()},
            {"XDG_CONFIG_HOME", home.config_home.string()},
            {"XDG_DATA_HOME", (home.root / "share").string()},
            {"XDG_CACHE_HOME", (home.root / "cache").string()},
            {"XDG_RUNTIME_DIR", (home.root / "runtime").string()},
            {"XDG_DOCUMENTS_DIR", (home.root / "Documents").string()},
            {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
            {"JSC_logGC", "1"},
            // The shell writes the time of each window's first page call to standard error.
            {"VELM_LOG_FIRST_CALLS", "1"},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"},
        };
        const std::set<std::string> dropped{"VELM_JOTLEAF_CONFIG_DIR", "VELM_JOTLEAF_DATA_DIR",
                                            "CORVEL_JOTLEAF_CONFIG_DIR", "CORVEL_JOTLEAF_DATA_DIR"};
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string key = entry.substr(0, entry.find('='));
            if (!overrides.contains(key) && !dropped.contains(key))
                home.env.push_back(entry);
        }
        for (const auto& [key, value] : overrides)
            home.env.push_back(key + "=" + value);
        return home;
    }

    void remove() const {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

struct Child {
    pid_t pid = -1;
    int stdout_fd = -1;
    Clock::time_point started;
};

Child spawn_child(const std::vector<std::string>& argv, const Home& home) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : home.env)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    std::string log = (home.root / "stderr.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, home.root.c_str());
    Child child;
    child.started = Clock::now();
    int rc = posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        std::fprintf(stderr, "bench_startup_memory: cannot start %s: %s\n", args[0], std::strerror(rc));
        std::exit(1);
    }
    child.stdout_fd = out[0];
    return child;
}

// Ends the child and waits until its WebKit processes, which come to us as orphans (we are their
// subreaper), have gone too, so that no run overlaps the next.
void stop_child(Child& child) {
    auto tree = process_tree(child.pid);
    kill(child.pid, SIGTERM);
    auto deadline = Clock::now() + 10s;
    for (;;) {
        pid_t done = waitpid(-1, nullptr, WNOHANG);
        if (done < 0 && errno == ECHILD)
            break;
        if (done > 0)
            continue;
        if (Clock::now() > deadline) {
            for (pid_t pid : tree)
                kill(pid, SIGKILL);
            deadline = Clock::now() + 5s;
        }
        std::this_thread::sleep_for(10ms);
    }
    close(child.stdout_fd);
    child.pid = -1;
}

bool wait_for_line(const Child& child, std::string_view wanted, std::chrono::milliseconds limit) {
    std::string text;
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd p{child.stdout_fd, POLLIN, 0};
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (poll(&p, 1, std::max(left, 1)) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(child.stdout_fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

// Opens of one file, seen from outside through inotify on its folder: the moment the child reads
// it, with nothing added to the child.
class OpenWatch {
  public:
    OpenWatch(const fs::path& file) : m_name(file.filename().string()) {
        fs::create_directories(file.parent_path());
        m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        // Closes are watched too: inotify merges an event into an identical one still unread, so
        // two opens in a row would count as one, while open, close, open, close never merge.
        if (m_fd < 0 || inotify_add_watch(m_fd, file.parent_path().c_str(), IN_OPEN | IN_CLOSE) < 0) {
            std::perror("inotify");
            std::exit(1);
        }
    }
    ~OpenWatch() { close(m_fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Waits at most `limit` for the next open; gives its time.
    std::optional<Clock::time_point> next(std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        for (;;) {
            if (!m_pending.empty()) {
                auto t = m_pending.front();
                m_pending.erase(m_pending.begin());
                return t;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0)
                return std::nullopt;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) > 0)
                drain();
        }
    }

  private:
    void drain() {
        alignas(inotify_event) char buffer[8192];
        ssize_t n = read(m_fd, buffer, sizeof buffer);
        auto now = Clock::now();
        for (ssize_t at = 0; at < n;) {
            auto* event = reinterpret_cast<inotify_event*>(buffer + at);
            if ((event->mask & IN_OPEN) && event->len > 0 && m_name == event->name &&
                !(event->mask & IN_ISDIR))
                m_pending.push_back(now);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }

    std::string m_name;
    int m_fd = -1;
    std::vector<Clock::time_point> m_pending;
};

// ---- The cases ----------------------------------------------------------------------------------

enum class Kind { app, ui, tiny, floor, views };

struct Case {
    std::string name;
    Kind kind = Kind::app;
    int windows = 1;
    // Kind::views: the windows by kind, comma-separated (see run_ui_views).
    std::string views;
};

// What a case runs and how its page's first call shows, once its home exists.
struct Setup {
    std::vector<std::string> argv;
    // The file whose opens mark the page's first call, for the cases timed by it.
    std::optional<fs::path> sign_file;
    // The window whose page's first call the shell logs (VELM_LOG_FIRST_CALLS), for the cases
    // timed by it.
    std::optional<std::string> logged_window;
    // The child prints "ready" when every window's page has called.
    bool says_ready = false;
};

struct Paths {
    fs::path app;
    fs::path floor;
    fs::path self;
};

Setup setup_for(const Case& c, const Home& home, const Paths& paths) {
    Setup s;
    switch (c.kind) {
    case Kind::app:
        // The native start-up and the standby pads read config.json too, in an order that varies
        // from run to run: the sign is the shell's own line for the main window's first call.
        s.argv = {paths.app.string()};
        s.logged_window = "main";
        break;
    case Kind::ui:
        s.argv = {paths.self.string(), "--ui-windows", std::to_string(c.windows)};
        s.says_ready = true;
        break;
    case Kind::views:
        s.argv = {paths.self.string(), "--views", c.views};
        s.says_ready = true;
        break;
    case Kind::tiny:
        // The tiny page makes no call: its memory is taken once it has held still.
        s.argv = {paths.self.string(), "--tiny-windows", std::to_string(c.windows)};
        break;
    case Kind::floor:
        s.sign_file = home.config_home / "floor" / "sign.json";
        s.argv = {paths.floor.string(), s.sign_file->string(), std::to_string(c.windows)};
        s.says_ready = c.windows > 1;
        if (c.windows > 1)
            s.sign_file.reset();
        break;
    }
    return s;
}

struct Figures {
    std::vector<double> startup_ms;
    std::vector<double> pss_mib;
    std::vector<double> root_mib;
    std::vector<double> private_mib;
    int processes = 0;
    // JavaScriptCore's heap after its last collection in the run (from its GC log), when it logged.
    std::vector<double> js_heap_mib;
};

// JavaScriptCore logs every collection when JSC_logGC is set (its options come from the
// environment in release builds too): "[GC<0x…>: START E 1234kb … => 2345kb, 1.2ms]". The figure
// is the heap's size after the last collection of each heap (one per web process); they are summed.
std::optional<double> js_heap_after_last_gc(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    static const std::regex finished(R"(\[GC<(0x[0-9a-f]+)>:.*=> ([0-9]+)kb)");
    std::map<std::string, long> last;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, finished))
            last[m[1].str()] = std::atol(m[2].str().c_str());
    }
    if (last.empty())
        return std::nullopt;
    long kib = 0;
    for (const auto& [heap, size] : last)
        kib += size;
    return kib / 1024.0;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void fail_run(const Case& c, const Home& home, const std::string& what) {
    std::fprintf(stderr, "bench_startup_memory: %s: %s; its home %s is kept; its standard error:\n",
                 c.name.c_str(), what.c_str(), home.root.c_str());
    std::ifstream log(home.root / "stderr.log");
    std::fprintf(stderr, "%s\n", std::string((std::istreambuf_iterator<char>(log)), {}).c_str());
    std::exit(1);
}

// The time the shell logged for the first page call of `window` ("velm first call: <label>
// <command> <steady-clock ns>" on the child's standard error), once it is there.
std::optional<Clock::time_point> logged_first_call(const fs::path& log, const std::string& window,
                                                   std::chrono::milliseconds limit) {
    const std::string mark = "velm first call: " + window + " ";
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(mark, 0) != 0)
                continue;
            auto space = line.rfind(' ');
            long long ns = std::atoll(line.c_str() + space + 1);
            if (ns > 0)
                return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
        }
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

Figures run_case(const Case& c, const Paths& paths, int runs) {
    Home home = Home::make(c.kind == Kind::app ? "app" : c.kind == Kind::ui ? "ui" : c.kind == Kind::tiny ? "tiny" : "floor");
    Setup s = setup_for(c, home, paths);
    Figures figures;
    if (c.kind == Kind::floor) {
        fs::create_directories(home.config_home / "floor");
        std::ofstream(home.config_home / "floor" / "sign.json") << "{}\n";
    }
    // The first run lays out the home (settings, web storage); the figures are of later starts.
    for (int i = -1; i < runs; ++i) {
        std::optional<OpenWatch> watch;
        if (s.sign_file && i >= 0)
            watch.emplace(*s.sign_file);
        std::ofstream(home.root / "stderr.log", std::ios::trunc); // this run's GC log only
        Child child = spawn_child(s.argv, home);
        if (watch) {
            // The floor's file is read by its page's call alone.
            auto at = watch->next(30s);
            if (!at)
                fail_run(c, home, "the page made no call");
            figures.startup_ms.push_back(std::chrono::duration<double, std::milli>(*at - child.started).count());
        } else if (s.logged_window) {
            auto at = logged_first_call(home.root / "stderr.log", *s.logged_window, 30s);
            if (!at)
                fail_run(c, home, "the page made no call");
            figures.startup_ms.push_back(std::chrono::duration<double, std::milli>(*at - child.started).count());
        } else if (s.says_ready) {
            if (!wait_for_line(child, "ready", 30s))
                fail_run(c, home, "not every page made a call");
        } else {
            std::this_thread::sleep_for(3s); // loads and lays out; the memory settles below
        }
        TreeMemory memory = settled_memory(child.pid);
        if (i >= 0) {
            if (auto heap = js_heap_after_last_gc(home.root / "stderr.log"))
                figures.js_heap_mib.push_back(*heap);
            figures.pss_mib.push_back(memory.pss_kib / 1024.0);
            figures.root_mib.push_back(memory.root_kib / 1024.0);
            figures.private_mib.push_back(memory.private_kib / 1024.0);
            figures.processes = memory.processes;
        }
        stop_child(child);
    }
    home.remove();
    return figures;
}

void print_row(const char* label, double value, const char* unit, const std::vector<double>& all,
               const char* tail = "") {
    auto [lo, hi] = std::minmax_element(all.begin(), all.end());
    std::printf("  %-40s %8.1f %s  (%.1f-%.1f)%s\n", label, value, unit, *lo, *hi, tail);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    Paths paths;
    paths.self = fs::read_symlink("/proc/self/exe");
    paths.app = VELM_BENCH_APP;
    paths.floor = paths.self.parent_path() / "bench_startup_floor";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--ui-windows" && i + 1 < argc)
            return run_ui_windows(std::max(1, std::atoi(argv[i + 1])), argv[0], false);
        if (arg == "--tiny-windows" && i + 1 < argc)
            return run_ui_windows(std::max(1, std::atoi(argv[i + 1])), argv[0], true);
        if (arg == "--views" && i + 1 < argc) {
            std::vector<std::string> views;
            std::stringstream list(argv[i + 1]);
            for (std::string view; std::getline(list, view, ',');)
                views.push_back(view);
            return run_ui_views(views, argv[0], false);
        }
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--app" && i + 1 < argc)
            paths.app = fs::absolute(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--app path/to/velm-jotleaf]\n", argv[0]);
            return 2;
        }
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr,
                     "bench_startup_memory: no DISPLAY; run it under xvfb-run (see bench/README.md)\n");
        return 2;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    const std::vector<Case> cases{
        {"velm-jotleaf, 1 window", Kind::app, 1, ""},       {"floor, 1 window", Kind::floor, 1, ""},
        {"shell + interface, 1 window", Kind::ui, 1, ""},   {"shell + interface, 3 windows", Kind::ui, 3, ""},
        {"floor, 3 windows", Kind::floor, 3, ""},           {"shell + tiny page, 1 window", Kind::tiny, 1, ""},
        {"shell + tiny page, 3 windows", Kind::tiny, 3, ""},
        {"floor, 4 windows", Kind::floor, 4, ""},
        {"floor, 2 windows", Kind::floor, 2, ""},
        {"views: main", Kind::views, 1, "main"},
        {"views: main, pad", Kind::views, 2, "main,pad"},
        {"views: main, 2 pads", Kind::views, 3, "main,pad,pad"},
        {"views: main, 2 pads, capture", Kind::views, 4, "main,pad,pad,capture"},
    };
    std::vector<Figures> f;
    for (const auto& c : cases) {
        std::fprintf(stderr, "# %s: %d runs\n", c.name.c_str(), runs);
        f.push_back(run_case(c, paths, runs));
    }
    const Figures& app = f[0];
    const Figures& floor1 = f[1];
    const Figures& ui1 = f[2];
    const Figures& ui3 = f[3];
    const Figures& floor3 = f[4];
    const Figures& tiny1 = f[5];
    const Figures& tiny3 = f[6];
    const Figures& floor4 = f[7];
    const Figures& floor2 = f[8];
    const Figures* views[] = {&f[9], &f[10], &f[11], &f[12]};
    constexpr std::string_view group = "start-up and memory";
    auto report_figure = [](std::string_view group_name, std::string_view name, double value, std::string_view unit,
                            std::optional<double> floor, std::string_view floor_name) {
        velm::bench::report_figure({group_name, name, value, unit, floor, floor_name, std::nullopt, std::nullopt});
    };
    constexpr std::string_view floor_name = "bare GTK + WebKitGTK window, empty page";

    std::printf("Start-up: process start to the page's first command call, median of %d runs (min-max)\n",
                runs);
    print_row("velm-jotleaf (main window's first call)", median(app.startup_ms), "ms ", app.startup_ms);
    print_row("floor (bare GTK+WebKitGTK, empty page)", median(floor1.startup_ms), "ms ", floor1.startup_ms);
    std::printf("  %-40s %8.2f\n", "ratio velm-jotleaf / floor",
                median(app.startup_ms) / median(floor1.startup_ms));
    report_figure(group, "start to the page's first call", median(app.startup_ms), "ms",
                   median(floor1.startup_ms), floor_name);

    std::printf("Memory: PSS summed over the process and its children, median of %d runs (min-max)\n", runs);
    std::printf("  (own: PSS of the first process alone; private: pages of no other process)\n");
    auto mem = [](const char* label, const Figures& x) {
        char tail[96];
        std::snprintf(tail, sizeof tail, "  %d proc, own %.1f, private %.1f", x.processes, median(x.root_mib),
                      median(x.private_mib));
        print_row(label, median(x.pss_mib), "MiB", x.pss_mib, tail);
    };
    mem("velm-jotleaf as it starts (main, 2 pads, capture)", app);
    mem("shell + real interface, 1 window", ui1);
    mem("shell + tiny page, 1 window", tiny1);
    mem("floor, 1 window", floor1);
    mem("shell + real interface, 3 windows", ui3);
    mem("shell + tiny page, 3 windows", tiny3);
    mem("floor, 3 windows", floor3);
    auto ratio = [](const char* label, const Figures& ours, const Figures& floor) {
        std::printf("  %-40s %8.2f      (private %.2f)\n", label,
                    median(ours.pss_mib) / median(floor.pss_mib),
                    median(ours.private_mib) / median(floor.private_mib));
    };
    mem("floor, 4 windows", floor4);
    ratio("ratio velm-jotleaf / floor, 3 windows", app, floor3);
    ratio("ratio velm-jotleaf / floor, 4 windows", app, floor4);

    // What each window of the start costs: one more view of the kind at a time, beside what one
    // more bare view costs the floor.
    std::printf("What each window of the start adds, PSS (private), medians, beside one more floor view:\n");
    const Figures* floors[] = {&floor1, &floor2, &floor3, &floor4};
    const char* view_names[] = {"main window", "first standby pad", "second standby pad", "waiting capture window"};
    for (int i = 0; i < 4; ++i) {
        double pss = median(views[i]->pss_mib) - (i ? median(views[i - 1]->pss_mib) : 0);
        double priv = median(views[i]->private_mib) - (i ? median(views[i - 1]->private_mib) : 0);
        double floor_pss = median(floors[i]->pss_mib) - (i ? median(floors[i - 1]->pss_mib) : 0);
        std::printf("  %-40s %8.1f MiB (%.1f)   floor %.1f MiB\n", view_names[i], pss, priv, floor_pss);
        report_figure(group, std::string("PSS the ") + view_names[i] + " adds at start", pss, "MiB", floor_pss,
                      "one more bare related view");
    }
    ratio("ratio main, 2 pads, capture / floor, 4", *views[3], floor4);
    ratio("ratio interface / floor, 1 window", ui1, floor1);
    ratio("ratio interface / floor, 3 windows", ui3, floor3);

    // What the interface itself adds: the same shell and windows with the tiny page instead.
    std::printf("What the interface adds over the same shell and windows on the tiny page (median):\n");
    auto adds = [](const char* label, const Figures& ours, const Figures& tiny) {
        std::printf("  %-40s %8.1f MiB  (private %.1f MiB)\n", label, median(ours.pss_mib) - median(tiny.pss_mib),
                    median(ours.private_mib) - median(tiny.private_mib));
    };
    adds("interface, 1 window", ui1, tiny1);
    adds("interface, 3 windows", ui3, tiny3);
    auto heap = [](const char* label, const Figures& x) {
        if (x.js_heap_mib.empty()) {
            std::printf("  %-40s      n/a (no GC logged)\n", label);
            return;
        }
        print_row(label, median(x.js_heap_mib), "MiB", x.js_heap_mib);
    };
    std::printf("JavaScript heap after the last collection of the run (JSC_logGC), summed over pages' heaps:\n");
    heap("velm-jotleaf as it starts", app);
    heap("shell + real interface, 1 window", ui1);
    heap("shell + real interface, 3 windows", ui3);
    heap("shell + tiny page, 3 windows", tiny3);
    heap("floor, 3 windows", floor3);

    report_figure(group, "PSS as it starts (main window, 2 standby pads, waiting capture window)", median(app.pss_mib), "MiB",
                   median(floor4.pss_mib), "bare GTK + WebKitGTK, 4 related views, empty page");
    report_figure(group, "private memory as it starts (main window, 2 standby pads, waiting capture window)", median(app.private_mib),
                   "MiB", median(floor3.private_mib), "bare GTK + WebKitGTK, 3 related views, empty page");
    report_figure(group, "PSS, shell + interface, 1 window", median(ui1.pss_mib), "MiB", median(floor1.pss_mib),
                   floor_name);
    report_figure(group, "PSS, shell + interface, 3 windows", median(ui3.pss_mib), "MiB", median(floor3.pss_mib),
                   "bare GTK + WebKitGTK, 3 related views, empty page");
    report_figure(group, "PSS the interface adds, 1 window", median(ui1.pss_mib) - median(tiny1.pss_mib), "MiB",
                   std::nullopt, "same shell on the tiny page");
    report_figure(group, "PSS the interface adds, 3 windows", median(ui3.pss_mib) - median(tiny3.pss_mib), "MiB",
                   std::nullopt, "same shell on the tiny page");
    report_figure(group, "private memory the interface adds, 3 windows",
                   median(ui3.private_mib) - median(tiny3.private_mib), "MiB", std::nullopt,
                   "same shell on the tiny page");
    if (!app.js_heap_mib.empty())
        report_figure(group, "JavaScript heap as it starts (after the last GC)", median(app.js_heap_mib), "MiB",
                       floor3.js_heap_mib.empty() ? std::nullopt : std::optional(median(floor3.js_heap_mib)),
                       "bare page's heap");
    return 0;
}

#endif
