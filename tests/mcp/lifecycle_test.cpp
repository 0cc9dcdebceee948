// The switch, the settings file, the status with its client configurations, and one tool call
// under the gate, with a real server on a private configuration folder.
#include "core/test_support.hpp"
#include "mcp/mcp_state.hpp"
#include "platform/mcp_socket.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace velm::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(McpSettingsFile, ReadsOnlyTheOneSwitch) {
    struct Case {
        std::string text;
        std::optional<bool> enabled; // nullopt: a "json" error
        std::string message;
    };
    std::vector<Case> cases = {
        {"{}", false, ""},
        {"{\"enabled\":true}", true, ""},
        {"  {\n  \"enabled\": false\n}\n\n", false, ""},
        {"{\"enabled\":true,\"extra\":1}", std::nullopt, "unknown field `extra`, expected `enabled` at line 1 column 23"},
        {"{\"enabled\":true,\"enabled\":false}", std::nullopt, "duplicate field `enabled` at line 1 column 25"},
        {"{\"enabled\":true} x", std::nullopt, "trailing characters at line 1 column 18"},
        {"{\"enabled\":1}", std::nullopt, ""},
        {"[]", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_mcp_settings(c.text);
        if (c.enabled) {
            ASSERT_TRUE(parsed) << c.text << ": " << to_string(parsed.error());
            EXPECT_EQ(*parsed, *c.enabled);
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error().code, "json");
            if (!c.message.empty()) {
                EXPECT_EQ(parsed.error().message, c.message);
            }
        }
    }
    EXPECT_EQ(mcp_settings_text(true), "{\n  \"enabled\": true\n}\n");
}

TEST(McpClientConfigs, SnippetsEscapeThePathsExactly) {
    std::string exe = "/opt/Velm \"便签\"/bin\\velm\tjotleaf";
    std::string dir = "/home/u/配置 \"x\"\\y\tz";
    EXPECT_EQ(codex_config(exe, dir),
              "[mcp_servers.velm_jotleaf]\n"
              "command = \"/opt/Velm \\\"便签\\\"/bin\\\\velm\\tjotleaf\"\n"
              "args = [\"--mcp\",\"--mcp-config-dir\",\"/home/u/配置 \\\"x\\\"\\\\y\\tz\"]\n");
    EXPECT_EQ(workbuddy_config(exe, dir),
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"velm_jotleaf\": {\n"
              "      \"args\": [\n"
              "        \"--mcp\",\n"
              "        \"--mcp-config-dir\",\n"
              "        \"/home/u/配置 \\\"x\\\"\\\\y\\tz\"\n"
              "      ],\n"
              "      \"command\": \"/opt/Velm \\\"便签\\\"/bin\\\\velm\\tjotleaf\",\n"
              "      \"type\": \"stdio\"\n"
              "    }\n"
              "  }\n"
              "}");
    // The pretty JSON reads back as the record it describes.
    auto parsed = json::parse(workbuddy_config(exe, dir));
    EXPECT_EQ(parsed["mcpServers"]["velm_jotleaf"]["args"][2], dir);
    EXPECT_EQ(parsed["mcpServers"]["velm_jotleaf"]["command"], exe);
}

// A state with fake host services, its configuration folder private to the test.
class McpLifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        config = dir / "config";
        paths = AppPaths{config, dir / "data"};
        fs::create_directories(paths.data_dir / "notes");
        state = std::make_shared<McpState>();
        state->host.resolve_config_dir = [this]() -> Result<fs::path> { return config; };
        state->host.resolve_paths = [this]() -> Result<AppPaths> { return paths; };
        state->host.executable_path = []() -> Result<fs::path> { return fs::path("/usr/bin/velm-jotleaf"); };
        state->host.emit_notes_changed = [this] { ++emitted; return emit_ok; };
        state->host.open_note_window = [](const std::string&) -> Result<std::string> { return std::string("notepad-1"); };
        state->host.post_blocking = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    }
    void TearDown() override {
        if (state)
            (void)mcp_set_enabled(state, false);
    }
    void write_settings(std::string_view text) { test::write_text(config / "mcp-settings.json", std::string(text)); }
    std::string read_settings() { return test::read_text(config / "mcp-settings.json"); }
    Result<json> call(const std::string& name, const json& args) {
        return handle_mcp_tool_call(*state, name, args, CancelToken(), CancelToken());
    }

    test::TempDir dir;
    fs::path config;
    AppPaths paths;
    std::shared_ptr<McpState> state;
    int emitted = 0;
    bool emit_ok = true;
};

TEST_F(McpLifecycle, InitialisationFromTheSettingsFile) {
    struct Case {
        std::optional<std::string> file;
        bool enabled;
        bool running;
        bool error;
        bool snippets;
    };
    std::vector<Case> cases = {
        {std::nullopt, false, false, false, true},
        {"{}", false, false, false, true},
        {"{\"enabled\":true}", true, true, false, true},
        {"{\"enabled\":true,\"more\":1}", false, false, true, false},
        {"{\"enabled\":true}\n{}", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.value_or("(no file)"));
        SetUp();
        fs::create_directories(config);
        if (c.file)
            write_settings(*c.file);
        auto status = mcp_get_status(state);
        ASSERT_TRUE(status) << to_string(status.error());
        EXPECT_TRUE(status->supported);
        EXPECT_EQ(status->enabled, c.enabled);
        EXPECT_EQ(status->running, c.running);
        EXPECT_EQ(status->error.has_value(), c.error);
        EXPECT_EQ(!status->codex_config.empty() && !status->workbuddy_config.empty(), c.snippets);
        if (c.snippets) {
            EXPECT_NE(status->codex_config.find(config.string()), std::string::npos);
        }
        // Switching on rewrites the file and clears the error.
        auto on = mcp_set_enabled(state, true);
        ASSERT_TRUE(on) << to_string(on.error());
        EXPECT_TRUE(on->running);
        EXPECT_FALSE(on->error);
        EXPECT_EQ(read_settings(), "{\n  \"enabled\": true\n}\n");
        auto off = mcp_set_enabled(state, false);
        ASSERT_TRUE(off);
        EXPECT_FALSE(off->running);
        EXPECT_EQ(read_settings(), "{\n  \"enabled\": false\n}\n");
        std::vector<std::string> keys;
        const nlohmann::ordered_json value = mcp_status_to_value(*off);
        for (auto it = value.begin(); it != value.end(); ++it)
            keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"supported", "enabled", "running", "codexConfig", "workbuddyConfig"}));
    }
}

// What stands at the settings file's name is another program's doing: a pipe there is refused
// without waiting for a writer, a folder is refused as a folder, and either way the server stays
// off with the error in the status until the switch writes a file of its own.
TEST_F(McpLifecycle, ASettingsFileThatIsNoFileIsReportedWithoutBlocking) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        std::string error;
        bool switchable;
    };
    const std::vector<Case> cases = {
        {"pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "Invalid argument (os error 22)", true},
        {"folder", [](const fs::path& file) { fs::create_directories(file); }, "Is a directory (os error 21)", false},
        {"link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
         "Invalid argument (os error 22)", true},
        // A sync tool's placeholder: read whole, it took 4 GiB before the parse refused it.
        {"sparse 4 GiB file",
         [](const fs::path& file) {
             std::ofstream(file) << "{\"enabled\": true}";
             fs::resize_file(file, std::uintmax_t(4) << 30);
         },
         "settings file larger than 1 MiB", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fs::create_directories(config);
        fs::remove_all(config / "mcp-settings.json");
        c.plant(config / "mcp-settings.json");
        auto answered = std::make_shared<std::promise<Result<McpStatus>>>();
        auto future = answered->get_future();
        std::thread([answered, s = state] { answered->set_value(mcp_get_status(s)); }).detach();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the start-up blocked";
        auto status = future.get();
        ASSERT_TRUE(status) << to_string(status.error());
        EXPECT_FALSE(status->enabled);
        EXPECT_FALSE(status->running);
        EXPECT_EQ(status->error, c.error);
        auto on = mcp_set_enabled(state, true);
        EXPECT_EQ(on.has_value(), c.switchable);
        if (on) {
            EXPECT_TRUE(on->running);
            EXPECT_EQ(read_settings(), "{\n  \"enabled\": true\n}\n");
        }
        (void)mcp_set_enabled(state, false);
    }
}

TEST_F(McpLifecycle, ASwitchWhoseWriteFailsChangesNothing) {
    fs::create_directories(config);
    ASSERT_TRUE(mcp_get_status(state));
    // The settings file's temporary sibling is a folder: the atomic write cannot create it.
    fs::create_directories(config / "mcp-settings.json.tmp" / "x");
    auto refused = mcp_set_enabled(state, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "io");
    auto status = mcp_get_status(state);
    EXPECT_FALSE(status->enabled);
    EXPECT_FALSE(status->running);
    EXPECT_FALSE(fs::exists(config / "mcp-settings.json"));
    // The server it had started is gone again: its socket is free for the next switch.
    auto socket = platform::mcp_socket_path(config);
    ASSERT_TRUE(socket);
    EXPECT_FALSE(fs::exists(*socket));
    auto gate = state->gate.lock();
    ASSERT_TRUE(gate);
    EXPECT_FALSE(gate->enabled());
}

TEST_F(McpLifecycle, ToolCallsRefuseInTheirOrderAndAnnounceChanges) {
    // Off: refused before anything runs.
    auto off = call("list_categories", json::object());
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().code, "mcpDisabled");
    ASSERT_TRUE(mcp_set_enabled(state, true));

    CancelToken cancelled;
    cancelled.cancel();
    auto refused = handle_mcp_tool_call(*state, "list_categories", json::object(), cancelled, CancelToken());
    EXPECT_EQ(refused.error().code, "mcpCancelled");
    EXPECT_EQ(refused.error().message, "调用已取消，尚未开始操作");

    auto created = call("create_category", json{{"name", "Ideas"}});
    ASSERT_TRUE(created) << to_string(created.error());
    EXPECT_EQ(*created, (json{{"name", "Ideas"}}));
    EXPECT_EQ(emitted, 1);
    emit_ok = false;
    auto pending = call("create_note", json{{"title", "t"}, {"content", "c"}});
    ASSERT_TRUE(pending);
    EXPECT_EQ((*pending)["uiRefreshPending"], true);
    auto listed = call("list_notes", json::object());
    EXPECT_FALSE(listed->contains("uiRefreshPending"));
    auto opened = call("open_note", json{{"noteId", (*pending)["note"]["id"]}});
    EXPECT_EQ(*opened, (json{{"noteId", (*pending)["note"]["id"]}, {"windowLabel", "notepad-1"}}));

    // A damaged gate wins over cancellation.
    state->gate.poison();
    auto damaged = handle_mcp_tool_call(*state, "list_notes", json::object(), cancelled, CancelToken());
    EXPECT_EQ(damaged.error(), new_app_error("mcpState", "MCP 状态不可用"));
    EXPECT_EQ(mcp_set_enabled(state, false).error().code, "mcpState");
    state.reset(); // its server stops with it
}

TEST_F(McpLifecycle, SwitchingOffWaitsForTheRunningCall) {
    ASSERT_TRUE(mcp_set_enabled(state, true));
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, release = false;
    state->host.emit_notes_changed = [&] {
        std::unique_lock guard(lock);
        inside = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
        return true;
    };
    std::vector<std::string> order;
    std::thread running([&] {
        (void)call("create_category", json{{"name", "Slow"}});
        std::lock_guard guard(lock);
        order.push_back("call");
    });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return inside; });
    }
    std::thread switching([&] {
        (void)mcp_set_enabled(state, false);
        std::lock_guard guard(lock);
        order.push_back("switch");
    });
    // Once the switch holds the state's lock it is on its way to the gate, which the call holds.
    while (state->inner_lock.try_lock())
        state->inner_lock.unlock(), std::this_thread::yield();
    {
        std::lock_guard guard(lock);
        release = true;
        changed.notify_all();
    }
    running.join();
    switching.join();
    EXPECT_EQ(order, (std::vector<std::string>{"call", "switch"}));
    EXPECT_EQ(call("list_notes", json::object()).error().code, "mcpDisabled");
}

TEST_F(McpLifecycle, StatusRefusesPathsThatAreNotUnicode) {
    state->host.executable_path = []() -> Result<fs::path> { return fs::path("/opt/\xff/velm"); };
    auto status = mcp_get_status(state);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), new_app_error("mcpPath", "程序路径不能编码为客户端配置"));
}

} // namespace
} // namespace velm::mcp
