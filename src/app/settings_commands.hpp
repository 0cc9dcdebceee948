#pragma once
// The settings commands: config_get, config_save and config_migrate_data_dir.

#include "app/dispatcher.hpp"

#include <vector>

namespace velm::app {

std::vector<CommandEntry> settings_commands();

} // namespace velm::app
