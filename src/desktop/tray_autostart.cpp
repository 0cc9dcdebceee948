#include "desktop/tray_autostart.hpp"

#include "shell/manifest.hpp"
#include "shell/shell.hpp"

namespace velm::desktop {

namespace {

constexpr std::string_view kForeignCode = "desktopConfig";

platform::LoginItem* attached(shell::Application& app) {
    auto service = app.state<LaunchAtLoginService>();
    return service ? service->item.get() : nullptr;
}

} // namespace

Result<std::shared_ptr<platform::LoginItem>> make_login_item() {
    auto executable = VELM_TRY(platform::current_executable());
    platform::AutostartEntryOptions options;
    options.name = std::string(shell::manifest::package_name);
    options.display_name = std::string(shell::manifest::product_name);
    options.executable = std::move(executable);
    options.args = {"--silent"};
    return std::shared_ptr<platform::LoginItem>(std::make_shared<platform::AutostartEntry>(std::move(options)));
}

void attach_launch_at_login(shell::Application& app, std::shared_ptr<platform::LoginItem> item) {
    app.manage<LaunchAtLoginService>(std::make_shared<LaunchAtLoginService>(LaunchAtLoginService{std::move(item)}));
}

Result<> sync_autostart(platform::LoginItem* item, bool enabled) {
    if (item == nullptr)
        return fail(kForeignCode, "launch at login is not available");
    auto done = enabled ? item->enable() : item->disable();
    if (!done)
        return fail(kForeignCode, done.error().message);
    return {};
}

Result<> sync_autostart(shell::Application& app, bool enabled) { return sync_autostart(attached(app), enabled); }

Result<bool> login_item_enabled(shell::Application& app) {
    platform::LoginItem* item = attached(app);
    if (item == nullptr)
        return fail(kForeignCode, "launch at login is not available");
    return item->is_enabled();
}

} // namespace velm::desktop
