#pragma once
// A private Xvfb server for the X11 suites, and key presses sent to it through XTest as a real
// keyboard would send them. Suites skip when no Xvfb binary is installed.

// clang-format off
// GoogleTest before the X11 headers, whose macros (None, Bool, Status) would break it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velm::test {

class XvfbServer {
  public:
    // Starts Xvfb on a free display; nullopt when the binary is missing or it does not come up.
    static std::unique_ptr<XvfbServer> start() {
        std::string binary;
        for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
            std::string candidate = std::string(dir) + "/Xvfb";
            if (access(candidate.c_str(), X_OK) == 0) {
                binary = candidate;
                break;
            }
        }
        if (binary.empty())
            return nullptr;
        int fds[2];
        if (pipe(fds) != 0)
            return nullptr;
        std::string fd_text = std::to_string(fds[1]);
        std::vector<std::string> args{binary,       "-displayfd", fd_text, "-screen", "0",
                                      "640x480x24", "-nolisten",  "tcp",   "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            close(fds[0]);
            return nullptr;
        }
        auto server = std::unique_ptr<XvfbServer>(new XvfbServer(pid));
        // Xvfb writes the display number once it accepts connections; a generous limit only
        // keeps a broken server from hanging the suite.
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&pfd, 1, 60000) > 0) {
            char buffer[32];
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos)
            return nullptr;
        server->m_display = ":" + number.substr(0, number.find('\n'));
        return server;
    }

    ~XvfbServer() {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

    const std::string& display() const { return m_display; }

  private:
    explicit XvfbServer(pid_t pid) : m_pid(pid) {}
    pid_t m_pid;
    std::string m_display;
};

// A suite whose tests share one private X server; they skip when no Xvfb can be started.
class XvfbSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { s_server = XvfbServer::start(); }
    static void TearDownTestSuite() { s_server.reset(); }
    void SetUp() override {
        if (!s_server)
            GTEST_SKIP() << "no Xvfb server available";
    }
    static inline std::unique_ptr<XvfbServer> s_server;
};

// A client connection that types on the server's keyboard.
class XTestKeyboard {
  public:
    explicit XTestKeyboard(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
    ~XTestKeyboard() {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    Display* display() const { return m_display; }

    void key(KeySym keysym, bool down) {
        KeyCode code = XKeysymToKeycode(m_display, keysym);
        XTestFakeKeyEvent(m_display, code, down ? True : False, 0);
        XSync(m_display, False);
    }
    // Presses the keys in order and lets go of them in reverse, as fingers on a keyboard do.
    void chord(const std::vector<KeySym>& keys) {
        for (KeySym k : keys)
            key(k, true);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            key(*it, false);
    }
    void tap(KeySym keysym) { chord({keysym}); }

  private:
    Display* m_display;
};

// Collects values from another thread; waits are bounded only so a broken build cannot hang CI.
template <typename T> class Inbox {
  public:
    void push(T value) {
        std::lock_guard lock(m_lock);
        m_items.push_back(std::move(value));
        m_changed.notify_all();
    }
    // The next value, or nullopt when none arrives at all.
    std::optional<T> next() {
        std::unique_lock lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_items.empty(); }))
            return std::nullopt;
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

    bool empty() {
        std::lock_guard lock(m_lock);
        return m_items.empty();
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<T> m_items;
};

} // namespace velm::test
