#pragma once
// The control side of the MCP note server: the managed state, the switch remembered in
// mcp-settings.json, start-up, switching on and off, the status with the client configurations,
// and the path of one tool call under the operation gate.
//
// Lock order: the state's inner lock, then the gate. Tool calls and the data-folder move take the
// gate alone.

#include "core/error.hpp"
#include "core/operation_gate.hpp"
#include "core/paths.hpp"
#include "mcp/server.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velm::mcp {

inline constexpr std::string_view k_settings_file_name = "mcp-settings.json";

// What the server needs of the running application.
struct McpHost {
    // Sends "notes-changed" with a null payload to every window; false when it could not be sent.
    std::function<bool()> emit_notes_changed;
    // Opens the note in a quick-note window and waits for it; the window's label.
    std::function<Result<std::string>(const std::string& note_id)> open_note_window;
    // Hands work to the application's blocking pool.
    BlockingPost post_blocking;
    std::function<Result<AppPaths>()> resolve_paths = [] { return resolve_app_paths(); };
    std::function<Result<std::filesystem::path>()> resolve_config_dir = [] { return velm::resolve_config_dir(); };
    // The running executable as the system names it.
    std::function<Result<std::filesystem::path>()> executable_path;
    ServerOptions server_options;
};

struct McpStateInner {
    std::optional<std::filesystem::path> config_dir;
    std::optional<std::string> error;
    McpServerHandle server;
    bool initialized = false;
    bool enabled = false;
};

struct McpState : std::enable_shared_from_this<McpState> {
    OperationGate gate;
    std::mutex inner_lock; // held across a whole switch, server stops included
    McpStateInner inner;
    McpHost host;
};

struct McpStatus {
    bool supported = true;
    bool enabled = false;
    bool running = false;
    std::optional<std::string> error;
    std::string codex_config;
    std::string workbuddy_config;
};
// {supported, enabled, running, error (when present), codexConfig, workbuddyConfig}, in that order.
nlohmann::ordered_json mcp_status_to_value(const McpStatus& status);

// mcp-settings.json: {"enabled": bool}; a missing member is false, other members, a repeated
// member and trailing bytes are "json" errors.
Result<bool> parse_mcp_settings(std::string_view text);
std::string mcp_settings_text(bool enabled);

// The two client configurations for an executable and a configuration folder (both UTF-8).
std::string codex_config(std::string_view executable, std::string_view config_dir);
std::string workbuddy_config(std::string_view executable, std::string_view config_dir);

// The first of init task, mcp_get_status and mcp_set_enabled initialises; the others find it done.
// The caller holds the inner lock.
void ensure_mcp_initialized(McpState& state);
Result<McpStatus> build_mcp_status(McpState& state);
Result<McpStatus> mcp_get_status(const std::shared_ptr<McpState>& state);
Result<McpStatus> mcp_set_enabled(const std::shared_ptr<McpState>& state, bool enabled);

// The operations callback of a server started for this state.
Operations mcp_operations(const std::weak_ptr<McpState>& state);
// One tool call under the gate: refuses when the gate is damaged, the call was cancelled or the
// server is off; runs the tool; announces note changes; opens note windows.
Result<nlohmann::json> handle_mcp_tool_call(McpState& state, const std::string& name, const nlohmann::json& arguments,
                                            const CancelToken& request, const CancelToken& server);

} // namespace velm::mcp
