#pragma once
// Bringing the former version's "Corvel" folder into the current layout when the configuration
// folder has no config.json yet.

#include "core/error.hpp"
#include "core/paths.hpp"

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace velm {

// Afterwards either the configuration folder holds config.json or no former folder was found.
// Fails ("io"/"json") only when the former settings cannot be read, or the new file not written.
Result<> migrate_legacy_config(const AppPaths& paths);

// Moves a file unless the target exists; never fails, errors leave the source where it was.
void move_file_if_absent(const std::filesystem::path& source, const std::filesystem::path& target);

struct MetadataFile;
// The moves the former index asks for, as (source below `root`, target below `notes`), before
// move_file_if_absent looks at either: entries whose names would leave their folder are left out.
std::vector<std::pair<std::filesystem::path, std::filesystem::path>>
indexed_note_moves(const MetadataFile& index, const std::filesystem::path& root, const std::filesystem::path& notes);

// Moves every "*.md" file directly in `source` (not in its sub-folders) into `target`.
void move_markdown_files(const std::filesystem::path& source, const std::filesystem::path& target);

// A name that can be joined below a folder without leaving it: not empty, ".", "..", absolute, and
// holding no "/", "\" or NUL.
bool is_plain_path_component(std::string_view name);

} // namespace velm
