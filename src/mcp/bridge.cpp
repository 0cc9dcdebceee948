#include "mcp/bridge.hpp"

#include "core/paths.hpp"
#include "platform/mcp_socket.hpp"

#include <cerrno>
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

// What the server wrote before it closed its end still reaches the client. True when the end of
// the server's stream was reached: the connection had ended before the bridge's write failed.
bool drain_socket(int socket, int output) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return true;
        if (n < 0 || !write_all(output, buffer, static_cast<std::size_t>(n), false))
            return false;
    }
}

} // namespace

Result<> relay(int input, int output, int socket) {
    char buffer[65536];
    // Both directions wait in one poll; the one looked at first alternates, so neither starves.
    pollfd fds[2] = {{input, POLLIN, 0}, {socket, POLLIN, 0}};
    unsigned first = static_cast<unsigned>(::getpid()) & 1u;
    for (;;) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return fail(app_error_from_errno(errno));
        }
        first ^= 1u;
        for (unsigned k = 0; k < 2; ++k) {
            const pollfd& fd = fds[(first + k) & 1u];
            if (fd.revents == 0)
                continue;
            bool to_socket = fd.fd == input;
            ssize_t n;
            do {
                n = ::read(fd.fd, buffer, sizeof buffer);
            } while (n < 0 && errno == EINTR);
            if (n < 0)
                return fail(app_error_from_errno(errno));
            if (n == 0)
                return {}; // that source ended: the relay is over
            if (write_all(to_socket ? socket : output, buffer, static_cast<std::size_t>(n), to_socket))
                continue;
            int err = errno;
            // A server that closed the connection (its session limit, a line it cannot take, its
            // stop) ended the relay before this write did.
            if (to_socket && drain_socket(socket, output))
                return {};
            return fail(app_error_from_errno(err));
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
