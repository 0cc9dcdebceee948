// The stdio bridge as an AI client runs it: the real executable in "--mcp" mode, its standard
// streams pipes of the test, in front of a real server on the configuration folder's socket.
#include "core/test_support.hpp"
#include "mcp/server.hpp"
#include "line_client.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velm::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One bridge process; what it writes on both of its outputs is read to their end.
class BridgeProcess {
  public:
    explicit BridgeProcess(const fs::path& config_dir) {
        int in[2], out[2], err[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        const std::string program = std::string(VELM_BINARY_DIR) + "/velm-jotleaf";
        std::string dir = config_dir.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--mcp"),
                        const_cast<char*>("--mcp-config-dir"), dir.data(), nullptr};
        EXPECT_EQ(::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ), 0) << program;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
    }
    ~BridgeProcess() {
        close_input();
        if (m_pid > 0 && !m_waited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_out, m_err})
            if (fd >= 0)
                ::close(fd);
    }
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(m_in, bytes.data(), bytes.size());
            if (n <= 0)
                return; // the bridge has gone: what it did is what the test reads
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void close_input() {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }
    // The next line of its standard output, or nullopt at its end.
    std::optional<json> read_line() {
        for (;;) {
            if (auto lf = m_stdout.find('\n', m_taken); lf != std::string::npos) {
                auto line = m_stdout.substr(m_taken, lf - m_taken);
                m_taken = lf + 1;
                return json::parse(line);
            }
            if (!read_some())
                return std::nullopt;
        }
    }
    struct Ended {
        int status = -1;
        std::string out; // standard output not yet taken as lines
        std::string err;
    };
    // Reads both outputs to their end, then the exit status; gives up after 20 s.
    Ended wait() {
        while (read_some()) {
        }
        Ended ended;
        ended.out = m_stdout.substr(m_taken);
        ended.err = read_all(m_err);
        int status = 0;
        if (::waitpid(m_pid, &status, 0) == m_pid) {
            m_waited = true;
            ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return ended;
    }

  private:
    bool read_some() {
        pollfd ready{m_out, POLLIN, 0};
        if (::poll(&ready, 1, 20000) != 1) {
            ADD_FAILURE() << "the bridge is still running";
            return false;
        }
        char buffer[65536];
        ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_stdout.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    static std::string read_all(int fd) {
        std::string all;
        char buffer[4096];
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 20000) != 1)
                return all + "<still open>";
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return all;
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t m_pid = -1;
    bool m_waited = false;
    int m_in = -1, m_out = -1, m_err = -1;
    std::string m_stdout;
    std::size_t m_taken = 0;
};

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})" "\n";

class McpBridgeProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerOptions options;
        options.log = [this](std::string_view text) {
            std::lock_guard guard(lock);
            logged.emplace_back(text);
        };
        auto handle = start_mcp_server(
            [](const std::string& name, const json&, const CancelToken&, const CancelToken&) -> Result<json> {
                return json{{"tool", name}};
            },
            [](std::function<void()> work) { std::thread(std::move(work)).detach(); }, dir.path(), options);
        ASSERT_TRUE(handle) << to_string(handle.error());
        server = std::move(handle).value();
    }
    std::vector<std::string> log() {
        std::lock_guard guard(lock);
        return logged;
    }
    test::TempDir dir;
    McpServerHandle server;
    std::mutex lock;
    std::vector<std::string> logged;
};

// The bridge copies bytes and frames nothing: a line the server cannot take ends the session, the
// bridge ends as at any end of the connection (status 0, nothing on standard error, no answer to
// that line), and the reason is in the application's log.
TEST_F(McpBridgeProcess, ALineTheServerCannotTakeEndsTheBridgeQuietly) {
    const std::string ping_head = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"t":")";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"jsonrpc\":\"2.0\",\"id\":9,\n", "MCP session ended: a line that is not a JSON-RPC message"},
        {"[1,2,3]\n", "MCP session ended: a line that is not a JSON-RPC message"},
        {ping_head + "\xFF\xFE\"}}\n", "MCP session ended: a line that is not UTF-8"},
        {ping_head + std::string(4 * 1024 * 1024, 'x') + "\"}}\n",
         "MCP session ended: a line longer than 4194304 bytes"},
    };
    for (const auto& [bytes, reason] : cases) {
        SCOPED_TRACE(reason);
        BridgeProcess bridge(dir.path());
        bridge.write(kInitialize);
        auto hello = bridge.read_line();
        ASSERT_TRUE(hello);
        EXPECT_EQ((*hello)["result"]["serverInfo"]["name"], "velm-jotleaf");
        bridge.write(bytes); // its standard input stays open: the server's close ends the relay
        auto ended = bridge.wait();
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_EQ(ended.err, "");
        EXPECT_EQ(ended.out, "");
        EXPECT_EQ(log(), std::vector<std::string>{reason});
        std::lock_guard guard(lock);
        logged.clear();
    }
}

// Bytes pass as written both ways: a request with a carriage return before its line feed and
// text beyond ASCII is answered as the server answers it directly.
TEST_F(McpBridgeProcess, RelaysTheStreamUnchanged) {
    BridgeProcess bridge(dir.path());
    bridge.write(kInitialize);
    ASSERT_TRUE(bridge.read_line());
    bridge.write("{\"jsonrpc\":\"2.0\",\"id\":\"便签 ✓\",\"method\":\"ping\"}\r\n");
    auto pong = bridge.read_line();
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["id"], "便签 ✓");
    bridge.close_input();
    auto ended = bridge.wait();
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(ended.out, "");
}

// With eight sessions open, a ninth bridge is closed at once without any answer: it exits 0 and
// writes nothing, whether or not its client had written first; once a session ends, the next is
// served.
TEST_F(McpBridgeProcess, TheNinthBridgeEndsWithoutWritingAnything) {
    std::vector<std::unique_ptr<LineClient>> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(std::make_unique<LineClient>(server.socket_path()));
        ASSERT_TRUE(open.back()->initialize()) << i;
    }
    for (bool writes_first : {true, false}) {
        SCOPED_TRACE(writes_first);
        BridgeProcess ninth(dir.path());
        if (writes_first)
            ninth.write(kInitialize);
        auto ended = ninth.wait();
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_EQ(ended.out, "");
        EXPECT_EQ(ended.err, "");
    }
    EXPECT_EQ(server.session_count(), 8u);
    open.front()->close();
    while (server.session_count() != 7)
        std::this_thread::yield();
    BridgeProcess next(dir.path());
    next.write(kInitialize);
    auto hello = next.read_line();
    ASSERT_TRUE(hello);
    EXPECT_TRUE(hello->contains("result"));
    EXPECT_TRUE(log().empty());
}

} // namespace
} // namespace velm::mcp
