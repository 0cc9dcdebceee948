#include "desktop/tray.hpp"

#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "desktop/window_titles.hpp"
#include "shell/manifest.hpp"
#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velm::desktop {

namespace {

using Kind = platform::TrayMenuItem::Kind;

struct MenuTexts {
    const char* show_main;
    const char* quick_note;
    const char* close_to_tray;
    const char* autostart;
    const char* quit;
};

MenuTexts menu_texts(UiLanguage language) {
    switch (language) {
    case UiLanguage::English:
        return {"Open Main Window", "Quick Note", "Close to Tray", "Launch on Startup", "Quit"};
    case UiLanguage::TraditionalChinese:
        return {"打開主視窗", "快速便箋", "關閉到系統匣", "開機自啟", "退出"};
    case UiLanguage::SimplifiedChinese:
        break;
    }
    return {"打开主窗口", "快速记录", "关闭到托盘", "开机自启动", "退出"};
}

enum class Switch { close_to_tray, autostart };

Result<> toggle_switch(const TrayActions& actions, Switch which) {
    AppConfig config = VELM_TRY(load_current_settings()).config;
    bool& field = which == Switch::close_to_tray ? config.close_to_tray : config.autostart;
    // The stored setting flips, whatever state the login entry was found in.
    bool next = !field;
    if (which == Switch::autostart)
        VELM_TRY(actions.sync_autostart(next));
    field = next;
    AppConfig saved = VELM_TRY(save_current_settings(config));
    if (auto refreshed = actions.refresh_desktop_shell(saved); !refreshed)
        std::fprintf(stderr, "failed to refresh desktop shell state after tray toggle: %s\n",
                     to_string(refreshed.error()).c_str());
    actions.announce_config(saved);
    return {};
}

} // namespace

platform::TrayMenu tray_menu(UiLanguage language, bool close_to_tray_checked, bool autostart_checked) {
    MenuTexts texts = menu_texts(language);
    return {
        {std::string(k_tray_show_main), Kind::plain, texts.show_main},
        {std::string(k_tray_quick_note), Kind::plain, texts.quick_note},
        {std::string(k_tray_toggle_close_to_tray), Kind::check, texts.close_to_tray, close_to_tray_checked},
        {std::string(k_tray_toggle_autostart), Kind::check, texts.autostart, autostart_checked},
        {"", Kind::separator, ""},
        {std::string(k_tray_quit), Kind::plain, texts.quit},
    };
}

Result<platform::TrayMenu> build_tray_menu(const TrayActions& actions, const AppConfig& config) {
    auto entry = actions.login_item_enabled();
    bool autostart_checked = entry ? *entry : config.autostart;
    return tray_menu(resolve_locale(config.locale), config.close_to_tray, autostart_checked);
}

Result<> handle_tray_menu_event(const TrayActions& actions, std::string_view item_id) {
    if (item_id == k_tray_show_main)
        return actions.show_main_window();
    if (item_id == k_tray_quick_note)
        return actions.open_quick_note();
    if (item_id == k_tray_toggle_close_to_tray)
        return toggle_switch(actions, Switch::close_to_tray);
    if (item_id == k_tray_toggle_autostart)
        return toggle_switch(actions, Switch::autostart);
    if (item_id == k_tray_quit)
        actions.quit();
    return {};
}

void on_tray_menu_event(const TrayActions& actions, std::string_view item_id) {
    if (auto handled = handle_tray_menu_event(actions, item_id); !handled)
        std::fprintf(stderr, "failed to handle tray menu event %.*s: %s\n", static_cast<int>(item_id.size()),
                     item_id.data(), to_string(handled.error()).c_str());
}

void on_tray_icon_event(const TrayActions& actions, const platform::TrayIconEvent& event) {
    if (event.kind != platform::TrayIconEventKind::click || event.button != platform::TrayButton::left ||
        event.state != platform::TrayButtonState::up)
        return;
    if (auto shown = actions.show_main_window(); !shown)
        std::fprintf(stderr, "failed to show main window from tray: %s\n", to_string(shown.error()).c_str());
}

platform::TrayIcon* tray_icon(shell::Application& app, std::string_view id) {
    auto registry = app.state<TrayRegistry>();
    if (!registry || !registry->main_tray || registry->main_tray->id() != id)
        return nullptr;
    return registry->main_tray.get();
}

Result<> create_main_tray(shell::Application& app, const AppConfig& config, TrayActions actions,
                          const TrayFactory& factory) {
    platform::TrayIconOptions options;
    options.id = std::string(k_tray_id);
    options.menu = VELM_TRY(build_tray_menu(actions, config));
    const auto& icon = shell::manifest::default_window_icon();
    if (icon.rgba.empty()) {
        std::fprintf(stderr, "missing default window icon\n");
        std::abort();
    }
    options.icon = {icon.width, icon.height, icon.rgba};
    options.title = std::string(shell::manifest::product_name);
    options.tooltip = std::string(k_tray_tooltip);
    options.menu_on_left_click = false;
    options.on_menu_event = [actions](const std::string& id) { on_tray_menu_event(actions, id); };
    options.on_icon_event = [actions](const platform::TrayIconEvent& event) { on_tray_icon_event(actions, event); };
    auto created = VELM_TRY(factory(std::move(options)));
    auto registry = app.state<TrayRegistry>();
    if (!registry) {
        registry = std::make_shared<TrayRegistry>();
        app.manage<TrayRegistry>(registry);
    }
    registry->main_tray = std::move(created);
    return {};
}

Result<> refresh_tray(platform::TrayIcon* icon, const TrayActions& actions, const AppConfig& config) {
    if (icon == nullptr)
        return {};
    VELM_TRY(icon->set_menu(VELM_TRY(build_tray_menu(actions, config))));
    return icon->set_tooltip(k_tray_tooltip);
}

} // namespace velm::desktop
