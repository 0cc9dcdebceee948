#include "app/settings_commands.hpp"

namespace velm::app {

std::vector<CommandEntry> settings_commands() { return {}; }

} // namespace velm::app
