#pragma once
// The launch-at-login service that the start-up attaches and that the start-up, a settings save
// and the tray's switch use. Main thread.

#include "core/error.hpp"
#include "platform/login_item.hpp"

#include <memory>

namespace velm::shell {
class Application;
}

namespace velm::desktop {

// Managed by the application from the desktop start-up on.
struct LaunchAtLoginService {
    std::shared_ptr<platform::LoginItem> item;
};

// The XDG autostart entry "velm-jotleaf" that starts this very executable with "--silent".
Result<std::shared_ptr<platform::LoginItem>> make_login_item();
void attach_launch_at_login(shell::Application& app, std::shared_ptr<platform::LoginItem> item);

// Switches the login entry on or off without asking first. The facility's failures come back as
// "desktopConfig" with its own text, the form a settings save answers with.
Result<> sync_autostart(platform::LoginItem* item, bool enabled);
Result<> sync_autostart(shell::Application& app, bool enabled);

// Whether the login entry is on; an error when it cannot be told (or no service is attached).
Result<bool> login_item_enabled(shell::Application& app);

} // namespace velm::desktop
