#include "mcp/bridge.hpp"

#include "core/paths.hpp"
#include "mcp/protocol.hpp"
#include "mcp/server.hpp"
#include "platform/mcp_socket.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velm::mcp {

namespace {

// Writes everything; false with errno set on failure.
bool write_all(int fd, const char* data, std::size_t size, bool socket) {
    while (size > 0) {
        ssize_t n = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

Result<std::filesystem::path> bridge_config_dir(const std::vector<std::string>& args) {
    if (args.empty())
        return resolve_config_dir();
    if (args.size() == 2 && args[0] == "--mcp-config-dir" && !args[1].empty())
        return std::filesystem::path(args[1]); // canonicalised when the socket name is derived
    return fail("mcpArguments", k_bridge_usage);
}

namespace {

// What the bridge sees of both directions, so that a connection the server ends can be explained
// to the AI client in one line: the first line the server wrote, the first line of the client's
// that the server cannot take (the server's rule, run on the same bytes), and when anything last
// moved.
struct RelayWatch {
    LineReader client_lines{k_max_line_bytes};
    std::optional<AppError> refusal;
    std::string server_head;
    bool server_head_done = false;
    std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();

    void from_client(std::string_view bytes) {
        last_moved = std::chrono::steady_clock::now();
        if (refusal)
            return;
        bool fits = client_lines.feed(bytes, [&](std::string&& line) {
            if (!refusal)
                refusal = line_refusal(line, false);
        });
        if (!fits && !refusal)
            refusal = line_refusal({}, true);
    }
    void from_server(std::string_view bytes) {
        last_moved = std::chrono::steady_clock::now();
        if (server_head_done)
            return;
        constexpr std::size_t kHeadBytes = 1024;
        auto lf = bytes.find('\n');
        std::size_t take = std::min(lf == std::string_view::npos ? bytes.size() : lf, kHeadBytes - server_head.size());
        server_head.append(bytes.substr(0, take));
        server_head_done = lf != std::string_view::npos || server_head.size() >= kHeadBytes;
    }
    // Why the server ended the connection, when the bridge can tell.
    std::optional<AppError> reason() const {
        if (server_head_done && server_head == busy_line())
            return new_app_error("mcpBusy", k_busy_message);
        if (refusal)
            return refusal;
        if (std::chrono::steady_clock::now() - last_moved >= k_idle_timeout)
            return new_app_error("mcpIdle", "MCP 会话 10 分钟没有请求，已被便签关闭；AI 客户端需重新连接");
        return std::nullopt;
    }
};

// What the server wrote before it closed reaches the client too, even when a write to the closed
// connection failed first.
void drain_socket(int socket, int output, RelayWatch& watch) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        watch.from_server({buffer, static_cast<std::size_t>(n)});
        if (!write_all(output, buffer, static_cast<std::size_t>(n), false))
            return;
    }
}

} // namespace

Result<> relay(int input, int output, int socket) {
    char buffer[65536];
    RelayWatch watch;
    // The server has ended the connection: said why when the bridge can tell, else as it came.
    auto server_ended = [&](Result<> as_it_came) -> Result<> {
        if (auto why = watch.reason())
            return std::unexpected(std::move(*why));
        return as_it_came;
    };
    // Both directions wait in one poll; whichever is ready moves first, so neither starves.
    pollfd fds[2] = {{input, POLLIN, 0}, {socket, POLLIN, 0}};
    for (;;) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return fail(app_error_from_errno(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            int from = fds[i].fd;
            bool to_socket = from == input;
            ssize_t n;
            do {
                n = ::read(from, buffer, sizeof buffer);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                int err = errno;
                return to_socket ? fail(app_error_from_errno(err)) : server_ended(fail(app_error_from_errno(err)));
            }
            if (n == 0)
                return to_socket ? Result<>{} : server_ended({}); // that source ended: the relay is over
            std::string_view bytes(buffer, static_cast<std::size_t>(n));
            if (to_socket)
                watch.from_client(bytes);
            else
                watch.from_server(bytes);
            if (!write_all(to_socket ? socket : output, buffer, bytes.size(), to_socket)) {
                int err = errno;
                if (!to_socket)
                    return fail(app_error_from_errno(err));
                drain_socket(socket, output, watch);
                return server_ended(fail(app_error_from_errno(err)));
            }
        }
    }
}

Result<> run_mcp_bridge(const std::filesystem::path& config_dir) {
    auto path = platform::mcp_socket_path(config_dir);
    if (!path)
        return fail("mcpUnavailable", "未找到便签配置目录，请先运行便签并启用 MCP");
    auto socket = platform::open_mcp_client(*path);
    if (!socket)
        return fail("mcpUnavailable", "无法连接便签，请确认程序正在运行且已启用 MCP");
    auto relayed = relay(STDIN_FILENO, STDOUT_FILENO, *socket);
    ::close(*socket);
    if (!relayed)
        return relayed;
    if (std::fflush(stdout) != 0)
        return fail(app_error_from_errno(errno));
    return {};
}

int run_mcp_mode(const std::vector<std::string>& args) {
    // A closed pipe is a write error to report, not a signal that ends the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto folder = bridge_config_dir(args);
    Result<> outcome = folder ? run_mcp_bridge(*folder) : Result<>(std::unexpected(folder.error()));
    if (outcome)
        return 0;
    std::string line = outcome.error().code + ": " + outcome.error().message + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return 1;
}

} // namespace velm::mcp
