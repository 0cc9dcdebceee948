#pragma once
// File-system steps shared by the note operations: existence as the library means it, renames
// that never replace what is already there, the same-file test and the recycle bin.

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velm::notes {

// Anything at the path (a dangling link included); failures to look count as nothing.
bool entry_exists(const std::filesystem::path& path);
// An existing folder, links followed; failures count as no.
bool is_folder(const std::filesystem::path& path);

// Renames `from` to `to` unless something is already at `to`. Taken: std::errc::file_exists.
// Linux rename() would silently replace the target (velm::rename_no_replace).
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Equal component by component, or the same canonical path; anything unresolvable is no.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// A relative path is taken from the working folder; then the desktop trash ("trash" errors).
Result<> move_to_recycle_bin(const std::filesystem::path& path);

// A note's text written whole through a synced temporary sibling and a rename, so that a crash or
// a full disk leaves the previous text.
Result<> write_note_text(const std::filesystem::path& path, std::string_view text);

// A path or name that came in through a call and holds a NUL byte: the system calls would cut it
// there and work on another file, so it is refused before anything is opened.
bool holds_nul(std::string_view text);
inline bool holds_nul(const std::filesystem::path& path) { return holds_nul(std::string_view(path.native())); }
// "io" with the system's text for an invalid argument.
AppError nul_in_path_error();

// `path` lies strictly inside `root`, both compared in canonical form.
bool lies_strictly_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// Whether an index entry names a file the way a rebuild would: a plain file name directly in the
// notes folder or in one folder below it. An index written by another program may name anything;
// such an entry is never read, written, moved or trashed through. Lexical only, for the listing.
bool entry_names_plain_file(std::string_view file_name, std::string_view category);
// The file of an index entry, once its names are plain and its category folder (when there is
// one) lies inside the notes folder on canonical paths, so that a linked folder does not lead out.
// "unsafePath" "便签文件不在数据目录内" otherwise.
Result<std::filesystem::path> stored_note_path(const std::filesystem::path& data_dir, std::string_view file_name,
                                               std::string_view category);

// What tells one version of a note file from another without reading it.
struct FileIdentity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    bool operator==(const FileIdentity&) const = default;
};
// Of the entry itself (a link is not followed); nothing when it cannot be looked at.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// One size for a note's file, both ways: every write of a note's text (create, update, import)
// is refused past it before anything is written, and a file within it always opens. A larger
// file (a log or a sync tool's placeholder put in the notes folder) is refused as "noteTooLarge"
// before it is read, and the rebuild reads no more than this of any file. The bytes counted are
// the file's own: the text's UTF-8 with its line ends as written.
inline constexpr std::size_t kMaxNoteFileBytes = 16 * 1024 * 1024;
constexpr bool note_file_size_fits(std::uint64_t bytes) { return bytes <= kMaxNoteFileBytes; }
// Reading: "noteTooLarge" "笔记文件超过 16 MiB，无法打开".
AppError note_too_large_error();
// Writing: "noteTooLarge" "笔记超过 16 MiB，无法保存"; nothing was written.
AppError note_too_large_to_save_error();
// The text that is about to become a note's file, checked against the size the file may open with.
Result<> check_note_text_size(std::string_view text);

// A note file's text. A link is followed only while it leads to a file inside the notes folder;
// one that leads out (a synced or cloned folder can carry such a link) reads as a missing file.
// Pipes and devices are refused without waiting, as the core's reader of regular files does.
// `identity`, when given, is what was read.
Result<std::string> read_note_file(const std::filesystem::path& data_dir, const std::filesystem::path& path,
                                   std::optional<FileIdentity>* identity = nullptr);
// Whether a note file may be read as the note's: a regular file, or a link to one inside the
// notes folder.
bool note_file_stays_inside(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// The version of each note's file that this process last read or wrote, so that a save can tell
// a file rewritten by someone else (a sync tool) from its own.
void remember_note_file(const std::filesystem::path& data_dir, std::string_view id,
                        std::optional<FileIdentity> identity);
std::optional<FileIdentity> remembered_note_file(const std::filesystem::path& data_dir, std::string_view id);

} // namespace velm::notes
