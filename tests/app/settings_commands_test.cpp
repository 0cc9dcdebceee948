#include "app/managed_states.hpp"
#include "app/settings_commands.hpp"
#include "core/settings_file.hpp"
#include "core/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace velm::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct FakeApp : shell::AppHandle {
    std::vector<std::pair<std::string, json>> events;
    bool emit(std::string_view event, const shell::AnswerValue& payload) override {
        events.emplace_back(std::string(event), payload);
        return true;
    }
    bool emit_to(std::string_view, std::string_view, const shell::AnswerValue&) override { return true; }
    shell::Application& application() override { throw std::logic_error("no shell in this test"); }
};

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A home of its own: the settings in <tmp>/config, the default data folder <tmp>/Documents/Velm.
class SettingsCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        m_env.set("HOME", m_tmp.path().string())
            .set("XDG_CONFIG_HOME", (m_tmp / "xdg").string())
            .set("XDG_DOCUMENTS_DIR", (m_tmp / "Documents").string())
            .set("VELM_JOTLEAF_CONFIG_DIR", (m_tmp / "config").string())
            .unset("VELM_JOTLEAF_DATA_DIR")
            .unset("CORVEL_JOTLEAF_CONFIG_DIR")
            .unset("CORVEL_JOTLEAF_DATA_DIR");
    }
    fs::path config_file() const { return m_tmp / "config" / "config.json"; }
    fs::path data_dir() const { return m_tmp / "Documents" / "Velm"; }

    test::TempDir m_tmp;
    test::ScopedEnv m_env;
};

TEST_F(SettingsCommands, ConfigGetLoadsAndWritesTheRecordOut) {
    auto got = config_get();
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->data_dir, data_dir().string());
    EXPECT_TRUE(fs::exists(config_file()));
    EXPECT_TRUE(fs::is_directory(data_dir() / "notes"));
    EXPECT_EQ(json::parse(read_text(config_file()))["dataDir"], data_dir().string());
}

TEST_F(SettingsCommands, ConfigSaveAnswersStoresAndAnnouncesTheNormalisedRecord) {
    auto base = config_get().value();
    struct Case {
        const char* what;
        std::function<void(AppConfig&)> edit;
        std::function<void(const AppConfig&)> check;
    };
    const Case cases[] = {
        {"theme only", [](AppConfig& c) { c.theme = "dark"; }, [](const AppConfig& s) { EXPECT_EQ(s.theme, "dark"); }},
        {"tab width 0 becomes 1", [](AppConfig& c) { c.tab_indent_size = 0; },
         [](const AppConfig& s) { EXPECT_EQ(s.tab_indent_size, 1u); }},
        {"another data folder is not taken", [](AppConfig& c) { c.data_dir = "/elsewhere"; },
         [this](const AppConfig& s) { EXPECT_EQ(s.data_dir, data_dir().string()); }},
        {"shortcuts trimmed", [](AppConfig& c) { c.capture_shortcut = "  Alt+W \t"; },
         [](const AppConfig& s) { EXPECT_EQ(s.capture_shortcut, "Alt+W"); }},
    };
    for (const auto& c : cases) {
        FakeApp app;
        AppConfig edited = base;
        c.edit(edited);
        auto saved = config_save(app, nullptr, edited);
        ASSERT_TRUE(saved.has_value()) << c.what << ": " << saved.error().message;
        c.check(*saved);
        // The file, the answer and the event carry the same record.
        auto on_disk = load_config({m_tmp / "config", data_dir()});
        ASSERT_TRUE(on_disk.has_value()) << c.what;
        EXPECT_EQ(*on_disk, *saved) << c.what;
        ASSERT_EQ(app.events.size(), 1u) << c.what;
        EXPECT_EQ(app.events[0].first, "config-changed") << c.what;
        EXPECT_EQ(app.events[0].second, json::parse(app_config_response(*saved))) << c.what;
    }
}

TEST_F(SettingsCommands, ConfigSaveOverADamagedFileKeepsItsBytesBesideTheNewRecord) {
    fs::create_directories(m_tmp / "config");
    std::ofstream(config_file()) << "{ not json";
    auto base = fresh_app_config(data_dir().string());
    FakeApp app;
    auto saved = config_save(app, nullptr, base);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    auto on_disk = load_config({m_tmp / "config", data_dir()});
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(*on_disk, *saved);
    std::vector<fs::path> set_aside;
    for (const auto& entry : fs::directory_iterator(m_tmp / "config"))
        if (entry.path().filename().string().starts_with("config.corrupt-"))
            set_aside.push_back(entry.path());
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_EQ(read_text(set_aside[0]), "{ not json");
}

TEST_F(SettingsCommands, MovingTheDataFolderAnnouncesTheNewSettingsOnlyAfterSuccess) {
    ASSERT_TRUE(config_get().has_value());
    std::ofstream(data_dir() / "notes" / "a.md") << "# a";
    fs::create_directories(m_tmp / "target");

    McpState mcp;
    std::vector<fs::path> granted;
    FakeApp app;
    auto moved = config_migrate_data_dir(app, &mcp, (m_tmp / "target").string(),
                                         [&](const fs::path& dir) { granted.push_back(dir); });
    ASSERT_TRUE(moved.has_value()) << moved.error().message;
    fs::path target = m_tmp / "target" / "velm";
    EXPECT_EQ(moved->data_dir, target.string());
    EXPECT_EQ(read_text(target / "notes" / "a.md"), "# a");
    EXPECT_FALSE(fs::exists(data_dir() / "notes" / "a.md"));
    EXPECT_EQ(granted, (std::vector<fs::path>{target / "images", target / "backgrounds"}));
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].first, "config-changed");
    EXPECT_EQ(app.events[0].second["dataDir"], target.string());

    // Refusals send nothing: the current data folder itself, a damaged gate, no MCP state.
    FakeApp refused;
    auto inside = config_migrate_data_dir(refused, &mcp, target.string(), {});
    ASSERT_FALSE(inside.has_value());
    EXPECT_EQ(inside.error().code, "unsafePath");
    mcp.gate.poison();
    auto damaged = config_migrate_data_dir(refused, &mcp, (m_tmp / "other").string(), {});
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error(), new_app_error("mcpState", "MCP 状态不可用"));
    auto no_state = config_migrate_data_dir(refused, nullptr, (m_tmp / "other").string(), {});
    ASSERT_FALSE(no_state.has_value());
    EXPECT_EQ(no_state.error().code, "mcpState");
    EXPECT_TRUE(refused.events.empty());
}

} // namespace
} // namespace velm::app
