#include "desktop/main_window.hpp"
#include "desktop/tray_autostart.hpp"

#include <gtest/gtest.h>

namespace velm::desktop {
namespace {

TEST(MainCloseAction, CloseToTrayDecidesAndUnreadableSettingsKeepTheApplicationInTheTray) {
    AppConfig on;
    on.close_to_tray = true;
    AppConfig off;
    off.close_to_tray = false;
    const Result<AppConfig> unreadable = std::unexpected(new_app_error("json", "expected value at line 1 column 1"));
    struct Case {
        const char* what;
        bool exit_requested;
        const Result<AppConfig>* settings;
        MainCloseAction action;
    };
    const Result<AppConfig> on_result = on;
    const Result<AppConfig> off_result = off;
    const Case cases[] = {
        {"close to tray on", false, &on_result, MainCloseAction::hide},
        {"close to tray off", false, &off_result, MainCloseAction::quit},
        {"settings unreadable", false, &unreadable, MainCloseAction::hide},
        {"exit under way, on", true, &on_result, MainCloseAction::let_close},
        {"exit under way, off", true, &off_result, MainCloseAction::let_close},
        {"exit under way, unreadable", true, &unreadable, MainCloseAction::let_close},
    };
    for (const auto& c : cases)
        EXPECT_EQ(main_close_action(c.exit_requested, *c.settings), c.action) << c.what;
}

// A login entry that records what it was asked and can be made to refuse.
struct RecordingLoginItem final : platform::LoginItem {
    std::vector<std::string> calls;
    bool refuse = false;
    Result<> enable() override { return record("enable"); }
    Result<> disable() override { return record("disable"); }
    Result<bool> is_enabled() override {
        calls.push_back("is_enabled");
        return true;
    }
    Result<> record(const char* what) {
        calls.push_back(what);
        if (refuse)
            return fail("autostart", "cannot write /x/autostart/velm-jotleaf.desktop: Permission denied");
        return {};
    }
};

TEST(SyncAutostart, SwitchesWithoutAskingFirstAndReportsRefusalsAsTheFacilitysText) {
    RecordingLoginItem item;
    ASSERT_TRUE(sync_autostart(&item, true).has_value());
    ASSERT_TRUE(sync_autostart(&item, false).has_value());
    // Already on is switched on again: the entry follows the executable's current path.
    ASSERT_TRUE(sync_autostart(&item, true).has_value());
    EXPECT_EQ(item.calls, (std::vector<std::string>{"enable", "disable", "enable"}));

    item.refuse = true;
    auto refused = sync_autostart(&item, true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              new_app_error("desktopConfig", "cannot write /x/autostart/velm-jotleaf.desktop: Permission denied"));

    auto missing = sync_autostart(nullptr, true);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "desktopConfig");
}

} // namespace
} // namespace velm::desktop
