// The tray's menu and its actions, run against a fake tray that keeps the installed menu and
// delivers clicks the way the real icon does, with the settings in real files of a temporary home.

#include "desktop/tray.hpp"

#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "core/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velm::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = platform::TrayMenuItem::Kind;

// A tray icon that is only a menu and a tooltip, clicked by id as a panel would.
class FakeTray final : public platform::TrayIcon {
  public:
    explicit FakeTray(platform::TrayIconOptions options) : m_options(std::move(options)) {}
    const std::string& id() const override { return m_options.id; }
    Result<> set_menu(platform::TrayMenu menu) override {
        if (m_refuse_menu)
            return fail("window", "menu refused");
        m_options.menu = std::move(menu);
        ++m_menus_installed;
        return {};
    }
    Result<> set_tooltip(std::string_view tooltip) override {
        m_options.tooltip = std::string(tooltip);
        return {};
    }
    void click(std::string_view id) {
        for (const auto& item : m_options.menu)
            if (item.id == id && item.kind != Kind::separator) {
                std::string copy = item.id;
                m_options.on_menu_event(copy);
                return;
            }
        ADD_FAILURE() << "no menu item " << id;
    }
    const platform::TrayMenuItem& item(std::string_view id) const {
        for (const auto& item : m_options.menu)
            if (item.id == id)
                return item;
        throw std::out_of_range(std::string(id));
    }
    platform::TrayIconOptions m_options;
    int m_menus_installed = 0;
    bool m_refuse_menu = false;
};

class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::isolate_folders(m_env, m_tmp.path());
        m_env.set("VELM_JOTLEAF_CONFIG_DIR", (m_tmp / "config").string());
        m_paths = resolve_app_paths().value();
        write_config([](AppConfig&) {});
        m_actions.show_main_window = [this]() -> Result<> {
            m_calls.push_back("show");
            if (m_show_fails)
                return fail("window", "no display");
            return {};
        };
        m_actions.open_quick_note = [this]() -> Result<> {
            m_calls.push_back("quick-note");
            return {};
        };
        m_actions.quit = [this] { m_calls.push_back("quit"); };
        m_actions.sync_autostart = [this](bool on) -> Result<> {
            m_calls.push_back(on ? "autostart on" : "autostart off");
            if (m_autostart_fails)
                return fail("desktopConfig", "cannot write the autostart entry");
            m_login_entry = on;
            return {};
        };
        m_actions.login_item_enabled = [this]() -> Result<bool> {
            if (!m_login_entry)
                return fail("autostart", "cannot read");
            return *m_login_entry;
        };
        // As the start-up binds it: the refresh rebuilds this tray's menu from the saved record.
        m_actions.refresh_desktop_shell = [this](const AppConfig& saved) -> Result<> {
            m_calls.push_back("refresh");
            return refresh_tray(m_tray.get(), m_actions, saved);
        };
        m_actions.announce_config = [this](const AppConfig& saved) {
            m_calls.push_back("config-changed");
            m_announced.push_back(saved);
        };
    }

    void write_config(const std::function<void(AppConfig&)>& edit) {
        AppConfig config;
        config.global_shortcut = "Ctrl+Space";
        config.close_to_tray = true;
        edit(config);
        ASSERT_TRUE(save_config(m_paths, config).has_value());
    }
    AppConfig stored() { return load_config(m_paths).value(); }

    // The tray as the start-up makes it, with the fake in place of the panel's icon.
    void make_tray() {
        auto config = stored();
        platform::TrayIconOptions options;
        options.id = std::string(k_tray_id);
        options.menu = build_tray_menu(m_actions, config).value();
        options.tooltip = "Velm 便签";
        options.on_menu_event = [this](const std::string& id) { on_tray_menu_event(m_actions, id); };
        m_tray = std::make_unique<FakeTray>(std::move(options));
    }

    test::TempDir m_tmp;
    test::ScopedEnv m_env;
    AppPaths m_paths;
    TrayActions m_actions;
    std::unique_ptr<FakeTray> m_tray;
    std::vector<std::string> m_calls;
    std::vector<AppConfig> m_announced;
    std::optional<bool> m_login_entry = false;
    bool m_autostart_fails = false;
    bool m_show_fails = false;
};

TEST(TrayMenu, ItemsInEachLanguageWithTheirKindsAndChecks) {
    struct Case {
        UiLanguage language;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {UiLanguage::SimplifiedChinese, {"打开主窗口", "快速记录", "关闭到托盘", "开机自启动", "", "退出"}},
        {UiLanguage::English, {"Open Main Window", "Quick Note", "Close to Tray", "Launch on Startup", "", "Quit"}},
        {UiLanguage::TraditionalChinese, {"打開主視窗", "快速便箋", "關閉到系統匣", "開機自啟", "", "退出"}},
    };
    for (const auto& c : cases) {
        for (bool close_to_tray : {false, true}) {
            for (bool autostart : {false, true}) {
                const platform::TrayMenu expected = {
                    {"show-main", Kind::plain, c.labels[0]},
                    {"quick-note", Kind::plain, c.labels[1]},
                    {"toggle-close-to-tray", Kind::check, c.labels[2], close_to_tray},
                    {"toggle-autostart", Kind::check, c.labels[3], autostart},
                    {"", Kind::separator, ""},
                    {"quit", Kind::plain, c.labels[5]},
                };
                EXPECT_EQ(tray_menu(c.language, close_to_tray, autostart), expected) << c.labels[0];
            }
        }
    }
}

TEST_F(TrayTest, LaunchOnStartupShowsTheLoginEntryOrTheSettingWhenTheEntryCannotBeRead) {
    struct Case {
        std::optional<bool> entry; // none: the query fails
        bool setting;
        bool checked;
    };
    const Case cases[] = {
        {true, false, true}, {false, true, false}, {true, true, true}, {std::nullopt, true, true}, {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        m_login_entry = c.entry;
        AppConfig config = stored();
        config.autostart = c.setting;
        config.locale = "en";
        auto menu = build_tray_menu(m_actions, config);
        ASSERT_TRUE(menu.has_value());
        EXPECT_EQ((*menu)[3].checked, c.checked) << c.entry.value_or(-1) << " " << c.setting;
        EXPECT_EQ((*menu)[3].label, "Launch on Startup");
    }
}

TEST_F(TrayTest, PlainItemsReachTheirActionAndQuitSendsNothingToThePages) {
    make_tray();
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"show-main", {"show"}},
        {"quick-note", {"quick-note"}},
        {"quit", {"quit"}},
    };
    for (const auto& [id, calls] : cases) {
        m_calls.clear();
        m_tray->click(id);
        EXPECT_EQ(m_calls, calls) << id;
    }
    m_calls.clear();
    EXPECT_TRUE(handle_tray_menu_event(m_actions, "macos-about").has_value());
    EXPECT_TRUE(handle_tray_menu_event(m_actions, "Quit").has_value());
    EXPECT_TRUE(m_calls.empty());
    EXPECT_TRUE(m_announced.empty());
}

TEST_F(TrayTest, CloseToTrayFlipsTheStoredSettingAndTheRebuiltMenuShowsIt) {
    make_tray();
    ASSERT_TRUE(m_tray->item("toggle-close-to-tray").checked);
    m_tray->click("toggle-close-to-tray");
    EXPECT_FALSE(stored().close_to_tray);
    EXPECT_EQ(m_calls, (std::vector<std::string>{"refresh", "config-changed"}));
    EXPECT_FALSE(m_tray->item("toggle-close-to-tray").checked);
    EXPECT_EQ(m_tray->m_options.tooltip, "Velm 便签");
    ASSERT_EQ(m_announced.size(), 1u);
    EXPECT_EQ(app_config_to_value(m_announced[0]), app_config_to_value(stored()));

    m_tray->click("toggle-close-to-tray");
    EXPECT_TRUE(stored().close_to_tray);
    EXPECT_TRUE(m_tray->item("toggle-close-to-tray").checked);
    // The other settings are left as they were.
    EXPECT_EQ(stored().global_shortcut, "Ctrl+Space");
    EXPECT_FALSE(stored().autostart);
}

TEST_F(TrayTest, LaunchOnStartupSwitchesTheEntryBeforeItSavesAndFlipsTheSettingNotTheEntry) {
    make_tray();
    m_tray->click("toggle-autostart");
    EXPECT_EQ(m_calls, (std::vector<std::string>{"autostart on", "refresh", "config-changed"}));
    EXPECT_TRUE(stored().autostart);
    EXPECT_TRUE(m_tray->item("toggle-autostart").checked);

    // The entry was removed behind the application's back: the menu shows it off, but a click
    // still writes the opposite of the setting.
    m_login_entry = false;
    ASSERT_TRUE(refresh_tray(m_tray.get(), m_actions, stored()).has_value());
    EXPECT_FALSE(m_tray->item("toggle-autostart").checked);
    m_calls.clear();
    m_tray->click("toggle-autostart");
    EXPECT_EQ(m_calls, (std::vector<std::string>{"autostart off", "refresh", "config-changed"}));
    EXPECT_FALSE(stored().autostart);
}

TEST_F(TrayTest, AFailedSwitchSavesNothingAndAFailedRefreshStillAnnounces) {
    make_tray();
    std::string before = test::read_text(m_paths.config_dir / "config.json");

    m_autostart_fails = true;
    auto refused = handle_tray_menu_event(m_actions, "toggle-autostart");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "cannot write the autostart entry");
    EXPECT_EQ(test::read_text(m_paths.config_dir / "config.json"), before);
    EXPECT_EQ(m_calls, (std::vector<std::string>{"autostart on"}));
    EXPECT_FALSE(m_tray->item("toggle-autostart").checked);

    m_calls.clear();
    m_tray->m_refuse_menu = true;
    ASSERT_TRUE(handle_tray_menu_event(m_actions, "toggle-close-to-tray").has_value());
    EXPECT_FALSE(stored().close_to_tray);
    EXPECT_EQ(m_calls, (std::vector<std::string>{"refresh", "config-changed"}));
}

TEST_F(TrayTest, ADamagedSettingsFileIsSetAsideWholeAndTheSwitchGoesOn) {
    make_tray();
    test::write_text(m_paths.config_dir / "config.json", "{ not json");
    ASSERT_TRUE(handle_tray_menu_event(m_actions, "toggle-close-to-tray").has_value());
    std::vector<std::filesystem::path> set_aside;
    for (const auto& entry : std::filesystem::directory_iterator(m_paths.config_dir))
        if (entry.path().filename().string().starts_with("config.corrupt-"))
            set_aside.push_back(entry.path());
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_EQ(test::read_text(set_aside[0]), "{ not json");
    // The switch worked on the defaults: the file now reads whole and holds the switched value.
    EXPECT_NE(test::read_text(m_paths.config_dir / "config.json"), "{ not json");
    EXPECT_EQ(stored().close_to_tray, !fresh_app_config(m_paths.data_dir.string()).close_to_tray);
}

TEST_F(TrayTest, OnlyAFinishedLeftClickOnTheIconShowsTheMainWindow) {
    using platform::TrayButton;
    using platform::TrayButtonState;
    using platform::TrayIconEventKind;
    struct Case {
        TrayIconEventKind kind;
        TrayButton button;
        TrayButtonState state;
        bool shows;
    };
    const Case cases[] = {
        {TrayIconEventKind::click, TrayButton::left, TrayButtonState::up, true},
        {TrayIconEventKind::click, TrayButton::left, TrayButtonState::down, false},
        {TrayIconEventKind::click, TrayButton::right, TrayButtonState::up, false},
        {TrayIconEventKind::click, TrayButton::middle, TrayButtonState::up, false},
        {TrayIconEventKind::double_click, TrayButton::left, TrayButtonState::up, false},
        {TrayIconEventKind::enter, TrayButton::left, TrayButtonState::up, false},
        {TrayIconEventKind::move, TrayButton::left, TrayButtonState::up, false},
        {TrayIconEventKind::leave, TrayButton::left, TrayButtonState::up, false},
    };
    for (const auto& c : cases) {
        m_calls.clear();
        on_tray_icon_event(m_actions, {c.kind, c.button, c.state, 0, 0});
        EXPECT_EQ(m_calls.size(), c.shows ? 1u : 0u);
    }
    // A failing show is only reported.
    m_show_fails = true;
    testing::internal::CaptureStderr();
    on_tray_icon_event(m_actions, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to show main window from tray: window: no display\n");
}

TEST_F(TrayTest, AFailingItemIsReportedWithItsId) {
    make_tray();
    m_show_fails = true;
    testing::internal::CaptureStderr();
    m_tray->click("show-main");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to handle tray menu event show-main: window: no display\n");
}

} // namespace
} // namespace velm::desktop
