#pragma once
// The settings commands: config_get, config_save and config_migrate_data_dir.

#include "app/dispatcher.hpp"
#include "core/app_config.hpp"

#include <vector>

namespace velm::shell {
class Application;
}

namespace velm::app {

std::vector<CommandEntry> settings_commands();

// The bodies, callable without a page. `app` may be null where no shell runs (tests): the desktop
// steps are then skipped, the rest (load, save, event) happens as in the running application.
Result<AppConfig> config_get();
Result<AppConfig> config_save(shell::AppHandle& handle, shell::Application* app, const AppConfig& config);

} // namespace velm::app
