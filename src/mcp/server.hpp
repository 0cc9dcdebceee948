#pragma once
// The running MCP server: one listener on the owner-only local socket and at most eight sessions,
// all on the server's own I/O thread (Asio local stream sockets), so a session never holds a
// thread of the application's task pool. Tool calls leave that thread for the blocking pool.

#include "core/error.hpp"
#include "mcp/cancel_token.hpp"
#include "mcp/protocol.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velm::mcp {

inline constexpr std::size_t k_max_sessions = 8;
inline constexpr std::chrono::seconds k_init_timeout{10};
// A session stops reading its client while this much of its output is unsent, or while this many
// of its tool calls are unanswered, and reads on once it is below both again: a client that asks
// and never reads costs a bounded amount of memory, however large the answers.
inline constexpr std::size_t k_max_unsent_bytes = 8 * 1024 * 1024;
inline constexpr std::size_t k_max_calls_in_flight = 4;
// A session whose client takes none of its unsent output for this long is closed; it is the
// time a client has for its initialization.
inline constexpr std::chrono::seconds k_stall_timeout = k_init_timeout;

// One tool call: (name, arguments, request token, server token) -> the tool's value or its error.
// Runs on a blocking-pool thread.
using Operations = std::function<Result<nlohmann::json>(const std::string& name, const nlohmann::json& arguments,
                                                        const CancelToken& request, const CancelToken& server)>;
// Hands work to the blocking pool. Work that is dropped unrun (the pool stopped) must still be
// destroyed, which the server notices.
using BlockingPost = std::function<void(std::function<void()>)>;

struct ServerOptions {
    std::chrono::milliseconds init_timeout = k_init_timeout;
    std::size_t max_line = k_max_line_bytes;
    std::size_t max_unsent_bytes = k_max_unsent_bytes;
    std::size_t max_calls_in_flight = k_max_calls_in_flight;
    std::chrono::milliseconds stall_timeout = k_stall_timeout;
    // Where a session ended by a line it cannot take is told (the application's log); standard
    // error when unset. Called on the server's I/O thread.
    std::function<void(std::string_view)> log;
};

class McpServerHandle {
  public:
    McpServerHandle() = default;
    McpServerHandle(McpServerHandle&&) noexcept = default;
    McpServerHandle& operator=(McpServerHandle&& other) noexcept;
    McpServerHandle(const McpServerHandle&) = delete;
    McpServerHandle& operator=(const McpServerHandle&) = delete;
    // Releasing a handle cancels its server without waiting for it.
    ~McpServerHandle();

    bool running() const;
    std::optional<std::string> listener_error() const;
    const std::filesystem::path& socket_path() const;
    // Sessions open right now (for the status of tests and benchmarks).
    std::size_t session_count() const;
    // Output of all sessions made and not yet taken by the clients, now and at most so far, in
    // bytes (tests and benchmarks).
    std::size_t unsent_bytes() const;
    std::size_t peak_unsent_bytes() const;
    // Timers the sessions have running now (tests): a session waiting on none can only be ended by
    // its client or by the server's stop.
    std::size_t running_timers() const;

    struct Core;
    explicit McpServerHandle(std::shared_ptr<Core> core) : m_core(std::move(core)) {}
    std::shared_ptr<Core> release() { return std::move(m_core); }
    bool empty() const { return !m_core; }

  private:
    std::shared_ptr<Core> m_core;
};

// Claims the socket of the configuration folder and starts listening; the claim is made before
// this returns, so a failure (the name cannot be derived, another application holds it) is "io".
Result<McpServerHandle> start_mcp_server(Operations operations, BlockingPost post_blocking,
                                         const std::filesystem::path& config_dir, ServerOptions options = {});
// Same on a given socket path (tests).
Result<McpServerHandle> start_mcp_server_at(Operations operations, BlockingPost post_blocking,
                                            const std::filesystem::path& socket_path, ServerOptions options = {});

// Cancels the server and returns once its listener and every session have ended. A tool call
// already running on the blocking pool goes on to its end.
void stop_mcp_server(McpServerHandle handle);

// The body that runs on the blocking pool: refuses a call whose request or server was cancelled
// before it started.
Result<nlohmann::json> mcp_blocking_call(const std::string& name, const nlohmann::json& arguments,
                                         const CancelToken& request, const CancelToken& server,
                                         const Operations& operations);

} // namespace velm::mcp
