#pragma once
// Text files of the user's choice, edited in place (no lock, no index, the path as given), and the
// two commands that connect a single Markdown file with the note store.

#include "core/error.hpp"
#include "core/note_index.hpp"
#include "core/paths.hpp"

#include <filesystem>
#include <sys/types.h>
#include <string>
#include <string_view>

namespace velm::notes {

// The whole file as UTF-8, a byte-order mark kept. "io"; invalid UTF-8 is
// "stream did not contain valid UTF-8". A file larger than a note may be is refused unread,
// "fileTooLarge" "文件超过 16 MiB，无法打开", as a save that would make one is refused unwritten
// ("文件超过 16 MiB，无法保存"): what the editor saves, it opens again.
Result<std::string> read_external_file(const std::filesystem::path& path);
// Replaces the file's content with exactly these bytes, creating missing parent folders. A failed
// write or a crash never leaves the file half-written, and the file stays the same file: path,
// name, mode, owner and every other name it has (see outside_save_method). A write in place that
// fails part way puts the old bytes back; when even that fails, the error names the copy of them
// kept in "outside-saves".
Result<> save_external_file(const std::filesystem::path& path, std::string_view content);
// How a save keeps an existing file whole: through a sibling renamed over it while the file has
// one name, belongs to the writer (or the writer is root) and its folder takes new files; else
// written over in place after a copy of its old bytes is kept in our own folder.
enum class OutsideSaveMethod { replace_through_sibling, in_place_after_copy };
OutsideSaveMethod outside_save_method(nlink_t links, uid_t owner, bool folder_writable, uid_t writer);
// Milliseconds since 1970 UTC with the sub-millisecond part; before 1970 gives 0.
Result<double> get_file_modified_time(const std::filesystem::path& path);

// The title of an imported Markdown file: its "# " first line, else the file's stem, else "导入笔记".
std::string markdown_import_title(std::string_view content, const std::filesystem::path& path);
Result<Note> import_markdown_note(const AppPaths& paths, const std::filesystem::path& path,
                                  std::string_view category);
Result<> export_note_markdown(const AppPaths& paths, std::string_view id, const std::filesystem::path& path);

} // namespace velm::notes
