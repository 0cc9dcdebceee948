#pragma once
// The note library's commands: notes, categories, order and moves, images, outside files, the
// background copy and the start-up file.

#include "app/dispatcher.hpp"

#include <vector>

namespace velm::app {

std::vector<CommandEntry> note_commands();

} // namespace velm::app
