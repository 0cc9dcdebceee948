#pragma once
// Text files of the user's choice, edited in place (no lock, no index, the path as given), and the
// two commands that connect a single Markdown file with the note store.

#include "core/error.hpp"
#include "core/note_index.hpp"
#include "core/paths.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace velm::notes {

// The whole file as UTF-8, a byte-order mark kept. "io"; invalid UTF-8 is
// "stream did not contain valid UTF-8".
Result<std::string> read_external_file(const std::filesystem::path& path);
// Replaces the file's content with exactly these bytes, creating missing parent folders. The new
// content is written beside it and renamed over it, so a failed write leaves the old text; the
// file keeps its path, name and permissions.
Result<> save_external_file(const std::filesystem::path& path, std::string_view content);
// Milliseconds since 1970 UTC with the sub-millisecond part; before 1970 gives 0.
Result<double> get_file_modified_time(const std::filesystem::path& path);

// The title of an imported Markdown file: its "# " first line, else the file's stem, else "导入笔记".
std::string markdown_import_title(std::string_view content, const std::filesystem::path& path);
Result<Note> import_markdown_note(const AppPaths& paths, const std::filesystem::path& path,
                                  std::string_view category);
Result<> export_note_markdown(const AppPaths& paths, std::string_view id, const std::filesystem::path& path);

} // namespace velm::notes
