#pragma once
// What one MCP connection speaks: newline-delimited JSON-RPC 2.0 framing and the per-connection
// handler (server info, the tool list, tool calls, ping, cancellation), for both protocol eras:
// the handshake revisions (initialize, 2024-11-05 to 2025-11-25) and the stateless 2026-07-28
// revision (server/discover, the protocol version in every request's _meta). The first message
// that belongs to one era fixes the connection's era.
//
// No I/O here: the session feeds received bytes in and gets lines to send out, which keeps every
// rule testable without a socket.

#include "core/error.hpp"
#include "mcp/cancel_token.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::mcp {

inline constexpr std::size_t k_max_line_bytes = 4 * 1024 * 1024;
inline constexpr std::string_view k_server_name = "velm-jotleaf";
inline constexpr std::string_view k_server_version = "1.2.0";
inline constexpr std::string_view k_modern_version = "2026-07-28";
inline constexpr std::string_view k_latest_handshake_version = "2025-11-25";
inline constexpr std::string_view k_protocol_version_meta = "io.modelcontextprotocol/protocolVersion";
extern const char* const k_server_instructions;

// Handshake revisions an initialize may ask for.
bool is_handshake_version(std::string_view version);

// Splits a byte stream into lines: a line is the bytes before a line feed, a carriage return right
// before it is dropped. More than k_max_line_bytes before a line feed is an error, found while
// reading, so no more than that is ever buffered.
class LineReader {
  public:
    explicit LineReader(std::size_t max_line = k_max_line_bytes) : m_max(max_line) {}
    // Appends bytes; complete lines go to `line`. False once a line is too long (then stays false).
    bool feed(std::string_view bytes, const std::function<void(std::string&&)>& line);
    std::size_t buffered() const { return m_partial.size(); }

  private:
    std::size_t m_max;
    std::string m_partial;
    bool m_failed = false;
};

// Why a line ends the session that reads it (longer than `max_line` bytes, not UTF-8, not a
// JSON-RPC message), for the application's log: the client is told nothing, its connection just
// closes. Empty for a line a connection takes.
std::string refused_line_reason(std::string_view line, bool too_long, std::size_t max_line = k_max_line_bytes);

// One line of compact JSON (keys in ascending byte order, UTF-8 as is), without the line feed.
std::string encode_message(const nlohmann::json& message);

// The tool call: (name, arguments, request token, server token) -> the tool's JSON value or its
// error. It runs off the connection's thread; `done` may be called from any thread.
using ToolRunner = std::function<void(std::string name, nlohmann::json arguments, CancelToken request,
                                      std::function<void(Result<nlohmann::json>)> done)>;

// The result of tools/call for a tool's value or its failure.
nlohmann::json tool_call_result(const Result<nlohmann::json>& outcome);
// The six tools as the connection advertises them.
const nlohmann::json& advertised_tools();
nlohmann::json initialize_result(std::string_view requested_version);
nlohmann::json discover_result();

class McpConnection {
  public:
    enum class Era { none, handshake, modern };

    // `send` gets each outgoing line (no line feed); it may be called from the tool runner's thread.
    McpConnection(std::function<void(std::string)> send, ToolRunner run_tool, CancelToken session);
    ~McpConnection();

    // Handles one received line. False when the line does not decode as a JSON-RPC message: the
    // session ends without an answer.
    bool on_line(std::string_view line);

    Era era() const { return m_era; }
    // Cancels every request still running (the connection is ending).
    void cancel_all();

  private:
    void answer(const nlohmann::json& id, nlohmann::json result);
    void answer_error(const nlohmann::json& id, int code, std::string_view message,
                      std::optional<nlohmann::json> data = std::nullopt);
    void handle_request(const nlohmann::json& id, const std::string& method, const nlohmann::json& params);
    void handle_notification(const std::string& method, const nlohmann::json& params);
    void call_tool(const nlohmann::json& id, const nlohmann::json& params);

    std::function<void(std::string)> m_send;
    ToolRunner m_run_tool;
    CancelToken m_session;
    Era m_era = Era::none;
    struct Pending;
    std::shared_ptr<Pending> m_pending; // request id (as JSON text) -> its token, shared with callbacks
};

} // namespace velm::mcp
