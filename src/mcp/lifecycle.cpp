#include "mcp/mcp_state.hpp"

#include "core/atomic_file.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"
#include "mcp/operations.hpp"

#include <cstdio>
#include <variant>

namespace velm::mcp {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* k_state_unavailable = "MCP 状态不可用";

Result<McpServerHandle> start_for(McpState& state, const fs::path& folder) {
    auto started = start_mcp_server(mcp_operations(state.weak_from_this()), state.host.post_blocking, folder,
                                    state.host.server_options);
    if (!started)
        return fail(started.error().code == "io" ? std::move(started).error()
                                                 : new_app_error("io", started.error().message));
    return started;
}

McpServerHandle take_server(McpStateInner& inner) { return std::exchange(inner.server, McpServerHandle()); }

} // namespace

nlohmann::ordered_json mcp_status_to_value(const McpStatus& status) {
    nlohmann::ordered_json out;
    out["supported"] = status.supported;
    out["enabled"] = status.enabled;
    out["running"] = status.running;
    if (status.error)
        out["error"] = *status.error;
    out["codexConfig"] = status.codex_config;
    out["workbuddyConfig"] = status.workbuddy_config;
    return out;
}

Result<bool> parse_mcp_settings(std::string_view text) {
    auto doc = VELM_TRY(velm::json::parse_json_text(text));
    const auto& root = doc.root;
    if (root.kind != velm::json::JsonNode::Kind::object)
        return fail(velm::json::invalid_type(root, "struct Settings"));
    bool enabled = false;
    bool seen = false;
    for (const auto& member : root.members) {
        if (member.key != "enabled")
            return fail(velm::json::json_error("unknown field `" + member.key + "`, expected `enabled`", member.key_end));
        if (seen)
            return fail(velm::json::json_error("duplicate field `enabled`", member.key_end));
        seen = true;
        enabled = VELM_TRY(velm::json::read_bool(member.value));
    }
    VELM_TRY(doc.check_end());
    return enabled;
}

std::string mcp_settings_text(bool enabled) { return enabled ? "{\n  \"enabled\": true\n}\n" : "{\n  \"enabled\": false\n}\n"; }

std::string codex_config(std::string_view executable, std::string_view config_dir) {
    std::string out = "[mcp_servers.velm_jotleaf]\n";
    out += "command = " + json_string_literal(executable) + "\n";
    out += "args = [" + json_string_literal("--mcp") + "," + json_string_literal("--mcp-config-dir") + "," +
           json_string_literal(config_dir) + "]\n";
    return out;
}

std::string workbuddy_config(std::string_view executable, std::string_view config_dir) {
    std::string out;
    out += "{\n";
    out += "  \"mcpServers\": {\n";
    out += "    \"velm_jotleaf\": {\n";
    out += "      \"args\": [\n";
    out += "        \"--mcp\",\n";
    out += "        \"--mcp-config-dir\",\n";
    out += "        " + json_string_literal(config_dir) + "\n";
    out += "      ],\n";
    out += "      \"command\": " + json_string_literal(executable) + ",\n";
    out += "      \"type\": \"stdio\"\n";
    out += "    }\n";
    out += "  }\n";
    out += "}";
    return out;
}

void ensure_mcp_initialized(McpState& state) {
    auto& inner = state.inner;
    if (inner.initialized)
        return;
    inner.initialized = true; // a failed initialisation is not repeated
    auto folder = state.host.resolve_config_dir ? state.host.resolve_config_dir() : resolve_config_dir();
    if (!folder) {
        inner.error = folder.error().message;
        return;
    }
    // Read as config.json is: without blocking (a pipe in the file's place would hold up the
    // start-up) and only up to the settings' bound (a sparse or endless file would fill the memory).
    auto bytes = read_settings_file(*folder / std::string(k_settings_file_name));
    if (!bytes) {
        inner.error = bytes.error().message;
        return;
    }
    if (*bytes && !(*bytes)->whole) {
        inner.error = "settings file larger than 1 MiB";
        return;
    }
    bool enabled = false;
    if (*bytes) {
        auto parsed = parse_mcp_settings((*bytes)->bytes);
        if (!parsed) {
            inner.error = parsed.error().message;
            return;
        }
        enabled = *parsed;
    }
    inner.config_dir = *folder;
    inner.enabled = enabled;
    if (!enabled)
        return;
    auto started = start_for(state, *folder);
    if (!started) {
        inner.error = started.error().message;
        return;
    }
    auto gate = state.gate.lock();
    if (!gate) {
        inner.error = k_state_unavailable;
        return; // the new handle is released, which stops that server
    }
    gate->enabled() = true;
    inner.server = std::move(started).value();
}

Result<McpStatus> build_mcp_status(McpState& state) {
    auto& inner = state.inner;
    McpStatus status;
    if (inner.config_dir) {
        if (!state.host.executable_path)
            return fail("io", "the executable path is unknown");
        auto exe = VELM_TRY(state.host.executable_path());
        if (!is_valid_utf8(exe.native()))
            return fail("mcpPath", "程序路径不能编码为客户端配置");
        if (!is_valid_utf8(inner.config_dir->native()))
            return fail("mcpPath", "配置目录不能编码为客户端配置");
        status.codex_config = codex_config(exe.native(), inner.config_dir->native());
        status.workbuddy_config = workbuddy_config(exe.native(), inner.config_dir->native());
    }
    std::optional<std::string> listener_error;
    if (!inner.server.empty()) {
        listener_error = inner.server.listener_error();
        status.running = inner.server.running();
    }
    status.error = inner.error ? inner.error : listener_error;
    status.supported = true;
    status.enabled = inner.enabled;
    return status;
}

Result<McpStatus> mcp_get_status(const std::shared_ptr<McpState>& state) {
    if (!state)
        return fail("mcpState", k_state_unavailable);
    std::lock_guard lock(state->inner_lock);
    ensure_mcp_initialized(*state);
    return build_mcp_status(*state);
}

Result<McpStatus> mcp_set_enabled(const std::shared_ptr<McpState>& state, bool enabled) {
    if (!state)
        return fail("mcpState", k_state_unavailable);
    std::lock_guard lock(state->inner_lock);
    auto& inner = state->inner;
    ensure_mcp_initialized(*state);
    fs::path folder;
    if (inner.config_dir)
        folder = *inner.config_dir;
    else
        folder = VELM_TRY(state->host.resolve_config_dir ? state->host.resolve_config_dir() : resolve_config_dir());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fail(app_error_from_io(ec));

    McpServerHandle started;
    if (enabled && !inner.server.running()) {
        stop_mcp_server(take_server(inner));
        started = VELM_TRY(start_for(*state, folder));
    }
    bool gate_damaged = false;
    Result<> written;
    {
        auto gate = state->gate.lock();
        if (!gate) {
            gate_damaged = true;
        } else {
            written = write_json_atomic(folder / std::string(k_settings_file_name), json{{"enabled", enabled}});
            if (written)
                gate->enabled() = enabled;
        }
    }
    // The gate is released first: stopping waits for the sessions, whose calls need the gate.
    if (gate_damaged || !written) {
        stop_mcp_server(std::move(started));
        if (gate_damaged)
            return fail("mcpState", k_state_unavailable);
        return fail(std::move(written).error());
    }
    inner.enabled = enabled;
    inner.config_dir = folder;
    inner.error.reset();
    if (!started.empty())
        inner.server = std::move(started);
    if (!enabled)
        stop_mcp_server(take_server(inner));
    return build_mcp_status(*state);
}

Operations mcp_operations(const std::weak_ptr<McpState>& weak) {
    return [weak](const std::string& name, const json& arguments, const CancelToken& request,
                  const CancelToken& server) -> Result<json> {
        auto state = weak.lock();
        if (!state)
            return fail("mcpState", k_state_unavailable);
        return handle_mcp_tool_call(*state, name, arguments, request, server);
    };
}

Result<json> handle_mcp_tool_call(McpState& state, const std::string& name, const json& arguments,
                                  const CancelToken& request, const CancelToken& server) {
    auto gate = VELM_TRY(state.gate.lock()); // held to the end, the event and the window included
    if (request.cancelled() || server.cancelled())
        return fail("mcpCancelled", "调用已取消，尚未开始操作");
    if (!gate.enabled())
        return fail("mcpDisabled", "MCP 已关闭，请在便签设置中启用");
    auto paths = VELM_TRY(state.host.resolve_paths ? state.host.resolve_paths() : resolve_app_paths());
    auto outcome = VELM_TRY(run_mcp_tool(paths, name, arguments));
    if (auto* plain = std::get_if<PlainOutcome>(&outcome))
        return std::move(plain->value);
    if (auto* changed = std::get_if<NotesChangedOutcome>(&outcome)) {
        bool sent = state.host.emit_notes_changed && state.host.emit_notes_changed();
        if (!sent)
            changed->value["uiRefreshPending"] = true;
        return std::move(changed->value);
    }
    auto& open = std::get<OpenNoteWindowOutcome>(outcome);
    if (!state.host.open_note_window)
        return fail("appExiting", "the note windows are not available");
    auto label = VELM_TRY(state.host.open_note_window(open.note_id));
    return json{{"noteId", open.note_id}, {"windowLabel", label}};
}

} // namespace velm::mcp
