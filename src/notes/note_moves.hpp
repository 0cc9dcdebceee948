#pragma once
// Moving a note to another category or another place of the manual order: the file moves between
// category folders without ever replacing a file, and goes back when the index cannot be written.

#include "core/error.hpp"
#include "core/note_index.hpp"
#include "core/paths.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::notes {

enum class Reposition { no, yes };

// The caller holds the note-store lock. Placement is "before" or "after", exactly.
Result<std::vector<NoteMetadata>> move_note(const AppPaths& paths, std::string_view id,
                                            std::string_view category,
                                            const std::optional<std::string>& anchor,
                                            std::string_view placement, Reposition reposition);
// Body of notes_move_position: the whole list after the move.
Result<std::vector<NoteMetadata>> reposition_note(const AppPaths& paths, std::string_view id,
                                                  std::string_view category,
                                                  const std::optional<std::string>& anchor,
                                                  std::string_view placement);
// Body of notes_move_category: the moved note's entry.
Result<NoteMetadata> move_note_to_category(const AppPaths& paths, std::string_view id,
                                           std::string_view category);

} // namespace velm::notes
