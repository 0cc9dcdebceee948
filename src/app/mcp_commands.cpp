#include "app/mcp_commands.hpp"

#include "app/managed_states.hpp"
#include "app/runtime.hpp"
#include "desktop/notepad_windows.hpp"
#include "shell/shell.hpp"

#include <unistd.h>

namespace velm::app {

namespace fs = std::filesystem;

namespace {

Result<fs::path> executable_path() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fail(app_error_from_io(ec));
    return path;
}

std::shared_ptr<McpState> state_of(shell::CommandCall& call) {
    return call.app ? call.app->state<McpState>() : nullptr;
}

Reply status_reply(Result<mcp::McpStatus> status) {
    if (!status)
        return std::unexpected(Rejection(status.error()));
    return mcp::mcp_status_to_value(*status);
}

// The state is fetched on the main thread, where the call arrives; the body runs on the task pool.
void get_status_handler(shell::CommandCall&& call) {
    auto state = state_of(call);
    auto owned = std::make_shared<shell::CommandCall>(std::move(call));
    spawn_task([owned, state] {
        run_and_answer(*owned, [&](shell::CommandCall&) -> Reply { return status_reply(mcp::mcp_get_status(state)); });
    });
}

void set_enabled_handler(shell::CommandCall&& call) {
    auto state = state_of(call);
    auto owned = std::make_shared<shell::CommandCall>(std::move(call));
    spawn_task([owned, state] {
        run_and_answer(*owned, [&](shell::CommandCall& c) -> Reply {
            auto enabled = VELM_TRY(arg_bool(c, "enabled"));
            return status_reply(mcp::mcp_set_enabled(state, enabled));
        });
    });
}

} // namespace

std::vector<CommandEntry> mcp_commands() {
    return {
        CommandEntry{"mcp_get_status", Runs::async, &get_status_handler},
        CommandEntry{"mcp_set_enabled", Runs::async, &set_enabled_handler},
    };
}

void setup_mcp(shell::Application& app) {
    auto state = std::make_shared<McpState>();
    std::shared_ptr<shell::AppHandle> handle = app.handle();
    state->host.emit_notes_changed = [handle] { return handle->emit("notes-changed", nullptr); };
    // Called on the MCP threads, which may outlive the application: only the handle goes there.
    state->host.open_note_window = [handle](const std::string& note_id) -> Result<std::string> {
        try {
            return run_on_main_and_wait(*handle, [&](shell::Application& app) {
                return desktop::open_quick_note_window_task(app, note_id, std::nullopt);
            });
        } catch (const std::future_error&) {
            return fail("appExiting", "the application is shutting down");
        }
    };
    state->host.post_blocking = [](std::function<void()> work) { spawn_blocking(std::move(work)); };
    state->host.executable_path = &executable_path;
    app.manage<McpState>(state);
    spawn_task([state] {
        std::lock_guard lock(state->inner_lock);
        mcp::ensure_mcp_initialized(*state);
    });
}

void shutdown_mcp(shell::Application& app) {
    auto state = app.state<McpState>();
    if (!state)
        return;
    std::lock_guard lock(state->inner_lock);
    mcp::stop_mcp_server(std::exchange(state->inner.server, mcp::McpServerHandle()));
}

} // namespace velm::app
