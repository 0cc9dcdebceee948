// The listener and its sessions on a real local socket, with tool calls that the test controls.
#include "core/deep_json.hpp"
#include "core/test_support.hpp"
#include "mcp/server.hpp"
#include "platform/mcp_socket.hpp"
#include "line_client.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <set>
#include <cstring>
#include <sys/un.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velm::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using Client = LineClient;

class McpServer : public ::testing::Test {
  protected:
    void start(ServerOptions options = {}) {
        auto handle = start_mcp_server_at(
            [this](const std::string& name, const json&, const CancelToken&, const CancelToken&) -> Result<json> {
                std::unique_lock guard(lock);
                ++started;
                changed.notify_all();
                changed.wait(guard, [&] { return !hold; });
                ++finished;
                changed.notify_all();
                if (answer_pad > 0)
                    return json{{"tool", name}, {"pad", std::string(answer_pad, '"')}};
                return json{{"tool", name}};
            },
            [](std::function<void()> work) { std::thread(std::move(work)).detach(); }, socket, options);
        ASSERT_TRUE(handle) << to_string(handle.error());
        server = std::move(handle).value();
    }
    void wait_sessions(std::size_t n) {
        while (server.session_count() != n)
            std::this_thread::yield();
    }
    // Until the count of started calls has held still for a while: the server takes no more.
    int settled_started() {
        int last = -1;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::lock_guard guard(lock);
            if (started == last)
                return started;
            last = started;
        }
    }
    test::TempDir dir;
    fs::path socket = dir / "mcp.sock";
    McpServerHandle server;
    std::mutex lock;
    std::condition_variable changed;
    bool hold = false;
    int started = 0;
    int finished = 0;
    std::size_t answer_pad = 0; // quotes in each tool answer: escaped in the text, twice in the line
    std::vector<std::string> logged; // what the server told its log, under `lock`
};

json tool_call(int id) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", "get_note"}}}};
}

TEST_F(McpServer, ServesEightSessionsAndClosesTheNinthWithoutAnAnswer) {
    start();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Client>(socket));
        ASSERT_TRUE(clients.back()->initialize()) << i;
    }
    // Whether the ninth has written its request before the refusal or not, it reads the end of
    // the stream and nothing before it.
    for (bool sends_first : {true, false}) {
        SCOPED_TRACE(sends_first);
        Client ninth(socket);
        if (sends_first)
            ninth.send(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
        EXPECT_EQ(ninth.read_to_end(), std::optional<std::string>(""));
    }
    EXPECT_EQ(server.session_count(), 8u);
    clients.front()->close();
    wait_sessions(7);
    Client next(socket);
    EXPECT_TRUE(next.initialize());
    auto called = clients[1]->request(2, "tools/call", json{{"name", "list_notes"}});
    ASSERT_TRUE(called);
    EXPECT_EQ((*called)["result"]["structuredContent"], (json{{"tool", "list_notes"}}));
}

TEST_F(McpServer, DropsAClientThatNeverStarts) {
    ServerOptions options;
    options.init_timeout = std::chrono::milliseconds(200);
    start(options);
    Client idle(socket);
    EXPECT_EQ(idle.read(), std::nullopt);
    Client pinging(socket); // ping alone does not choose an era, so the limit still runs
    EXPECT_TRUE(pinging.request(1, "ping"));
    EXPECT_EQ(pinging.read(), std::nullopt);
}

TEST_F(McpServer, LineLimitIsFourMebibytes) {
    start();
    auto padded = [](std::size_t total) {
        std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
        std::string tail = "\"}}";
        return head + std::string(total - head.size() - tail.size(), 'x') + tail;
    };
    Client exact(socket);
    ASSERT_TRUE(exact.send_raw(padded(4194304) + "\n"));
    auto answer = exact.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["result"], json::object());
    Client over(socket);
    over.send_raw(padded(4194305) + "\n");
    EXPECT_EQ(over.read(), std::nullopt);
    Client crlf(socket);
    crlf.send_raw("{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"ping\"}\r\n");
    EXPECT_EQ((*crlf.read())["id"], "x");
    crlf.send_raw("not json\n");
    EXPECT_EQ(crlf.read(), std::nullopt);
}

// One line nested far past the readers' limit, before any initialization, ends its own session only:
// the process, the other open session and the next client are served.
TEST_F(McpServer, ADeepLineEndsItsSessionAndNothingElse) {
    start();
    Client other(socket);
    ASSERT_TRUE(other.initialize());
    for (auto kind : {test::Nest::arrays, test::Nest::objects}) {
        SCOPED_TRACE(test::nest_name(kind));
        Client deep(socket);
        ASSERT_TRUE(deep.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" +
                                   test::nested_json(150000, kind) + "}"));
        EXPECT_EQ(deep.read(), std::nullopt);
        auto called = other.request(2, "tools/call", json{{"name", "list_notes"}});
        ASSERT_TRUE(called);
        EXPECT_EQ((*called)["result"]["structuredContent"], (json{{"tool", "list_notes"}}));
        Client next(socket);
        EXPECT_TRUE(next.initialize());
    }
    EXPECT_TRUE(server.running());
}

// A client that sends call after call and never reads its answers: its session stops reading once
// its unsent answers reach the cap, so the server's output stays bounded, another client is
// served meanwhile, and every call is answered once the client reads.
TEST_F(McpServer, AClientThatNeverReadsHoldsBoundedOutput) {
    ServerOptions options;
    options.max_unsent_bytes = 256 * 1024;
    options.max_calls_in_flight = 2;
    answer_pad = 64 * 1024;
    start(options);
    Client greedy(socket);
    ASSERT_TRUE(greedy.initialize());
    const int calls = 200;
    std::string lines;
    for (int id = 1; id <= calls; ++id)
        lines += tool_call(id).dump() + "\n";
    ASSERT_TRUE(greedy.send_raw(lines));
    int taken = settled_started();
    EXPECT_LT(taken, calls) << "the session read on while its answers were unsent";
    // Each quote of an answer takes 2 bytes in structuredContent and 4 in the text.
    const std::size_t answer = 6 * answer_pad + 1024;
    EXPECT_LE(server.peak_unsent_bytes(), options.max_unsent_bytes + (options.max_calls_in_flight + 1) * answer);

    Client other(socket);
    ASSERT_TRUE(other.initialize());
    auto served = other.request(1000, "tools/call", json{{"name", "list_notes"}});
    ASSERT_TRUE(served);
    EXPECT_EQ((*served)["id"], 1000);

    std::set<int> answered;
    for (int i = 0; i < calls; ++i) {
        auto line = greedy.read();
        ASSERT_TRUE(line) << "after " << i << " answers";
        EXPECT_EQ((*line)["result"]["isError"], false);
        answered.insert((*line)["id"].get<int>());
    }
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(calls));
    EXPECT_LE(server.peak_unsent_bytes(), options.max_unsent_bytes + (options.max_calls_in_flight + 1) * answer);
    EXPECT_EQ(server.unsent_bytes(), 0u);
}

// Output its client takes none of for the stall time-out closes the session; a session with
// nothing to send stays open however quiet.
TEST_F(McpServer, ASessionWhoseClientTakesNoOutputIsClosed) {
    ServerOptions options;
    options.stall_timeout = std::chrono::milliseconds(300);
    answer_pad = 4 * 1024 * 1024; // far more than the socket's buffers hold
    start(options);
    Client calm(socket);
    ASSERT_TRUE(calm.initialize());
    Client stalled(socket);
    ASSERT_TRUE(stalled.initialize());
    stalled.send(tool_call(1));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.session_count() != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server.session_count(), 1u);
    EXPECT_EQ(server.unsent_bytes(), 0u);
    auto pinged = calm.request(2, "ping");
    ASSERT_TRUE(pinged);
    EXPECT_EQ((*pinged)["result"], json::object());
}

// A session ends only when its client closes, its input ends or the server stops: however long an
// initialized client stays quiet, with or without a call of its own running, no clock of the
// server runs on its session, so none can close it.
TEST_F(McpServer, AQuietSessionHasNoClockThatEndsIt) {
    start();
    Client quiet(socket);
    ASSERT_TRUE(quiet.initialize());
    Client waiting(socket);
    ASSERT_TRUE(waiting.initialize());
    {
        std::lock_guard guard(lock);
        hold = true;
    }
    waiting.send(tool_call(7));
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return started == 1; });
    }
    // The initialization's time limit ends once the client is initialized; with nothing left to
    // send there is no stall to watch either.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.running_timers() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(server.running_timers(), 0u) << "a clock still runs on a quiet session";
    EXPECT_EQ(server.session_count(), 2u);
    {
        std::lock_guard guard(lock);
        hold = false;
    }
    changed.notify_all();
    auto answer = waiting.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["id"], 7);
    auto pinged = quiet.request(8, "ping");
    ASSERT_TRUE(pinged);
    EXPECT_EQ((*pinged)["result"], json::object());
}

// A line a session cannot take ends that session without an answer, and the application's log
// says why; the other session is served on.
TEST_F(McpServer, ASessionEndedByALineItCannotTakeIsLogged) {
    ServerOptions options;
    options.log = [this](std::string_view text) {
        std::lock_guard guard(lock);
        logged.emplace_back(text);
    };
    start(options);
    Client other(socket);
    ASSERT_TRUE(other.initialize());
    const std::string ping_head = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"t":")";
    const std::string over(4 * 1024 * 1024 + 1, 'x');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"jsonrpc\":\"2.0\",\"id\":9,\n", "MCP session ended: a line that is not a JSON-RPC message"},
        {"[1,2,3]\n", "MCP session ended: a line that is not a JSON-RPC message"},
        {ping_head + "\\ud800\"}}\n", "MCP session ended: a line that is not a JSON-RPC message"},
        {ping_head + "\xFF\xFE\"}}\n", "MCP session ended: a line that is not UTF-8"},
        {over + "\n", "MCP session ended: a line longer than 4194304 bytes"},
    };
    for (const auto& [bytes, reason] : cases) {
        SCOPED_TRACE(reason);
        {
            std::lock_guard guard(lock);
            logged.clear();
        }
        Client client(socket);
        ASSERT_TRUE(client.initialize());
        client.send_raw(bytes);
        EXPECT_EQ(client.read_to_end(), std::optional<std::string>(""));
        std::lock_guard guard(lock);
        EXPECT_EQ(logged, std::vector<std::string>{reason});
    }
    auto pinged = other.request(1, "ping");
    ASSERT_TRUE(pinged);
    EXPECT_EQ((*pinged)["result"], json::object());
}

TEST_F(McpServer, RefusesAnotherUsersProcess) {
    // A socket the other user may open (the real one is 0600 in a 0700 folder), so that only the
    // peer check stands in the way.
    ::chmod(dir.path().c_str(), 0755);
    start();
    ::chmod(socket.c_str(), 0666);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(4);
        std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
        (void)::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        ssize_t n = ::recv(fd, &c, 1, 0);
        ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 5); // closed unanswered
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Client own(socket);
    EXPECT_TRUE(own.initialize());
}

TEST_F(McpServer, StopEndsEverySessionButNotARunningCall) {
    start();
    Client client(socket);
    ASSERT_TRUE(client.initialize());
    hold = true;
    client.send(json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"}, {"params", {{"name", "get_note"}}}});
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return started == 1; });
    }
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(fs::exists(socket));
    stop_mcp_server(std::move(server));
    EXPECT_EQ(client.read(), std::nullopt);
    EXPECT_FALSE(fs::exists(socket)); // the server removes its socket when it stops
    {
        std::unique_lock guard(lock);
        EXPECT_EQ(finished, 0);
        hold = false;
        changed.notify_all();
        changed.wait(guard, [&] { return finished == 1; });
    }
    // The name is free again.
    start();
    Client again(socket);
    EXPECT_TRUE(again.initialize());
}

TEST_F(McpServer, ReleasingTheHandleStopsTheServer) {
    start();
    Client client(socket);
    ASSERT_TRUE(client.initialize());
    server = McpServerHandle();
    EXPECT_EQ(client.read(), std::nullopt);
}

TEST(McpBlockingCall, RefusesCancelledCallsBeforeTheyStart) {
    int ran = 0;
    Operations operations = [&](const std::string&, const json&, const CancelToken&, const CancelToken&) -> Result<json> {
        ++ran;
        return json(nullptr);
    };
    CancelToken server;
    CancelToken request = server.child();
    EXPECT_TRUE(mcp_blocking_call("x", json::object(), request, server, operations));
    server.cancel();
    auto refused = mcp_blocking_call("x", json::object(), request, server, operations);
    EXPECT_EQ(refused.error(), new_app_error("mcpCancelled", "调用已取消，尚未开始操作"));
    EXPECT_EQ(ran, 1);
}

} // namespace
} // namespace velm::mcp
