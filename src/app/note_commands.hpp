#pragma once
// The note library's commands: notes, categories, order and moves, images, outside files, the
// background copy and the start-up file.

#include "app/dispatcher.hpp"
#include "notes/list_changes.hpp"

#include <optional>

#include <vector>

namespace velm::app {

std::vector<CommandEntry> note_commands();

// The "notes-changed" payload for a change: what it did to the list, or null (read it whole).
shell::AnswerValue list_change_json(const std::optional<notes::ListChange>& change);

} // namespace velm::app
