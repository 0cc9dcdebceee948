#pragma once
// Comparing folders, rewriting paths from one root onto another, and copying or moving whole
// folder trees for the settings relocation, the former-version migration and the data-folder move.

#include "core/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// The path two folders are compared by: its canonical form when it exists, else the canonical
// parent joined with the last component, else the path unchanged. Never fails.
std::filesystem::path path_identity(const std::filesystem::path& path);

// "\\?\UNC\server\x" -> "\\server\x", "\\?\C:\x" -> "C:\x"; other paths unchanged.
std::filesystem::path strip_verbatim_prefix(std::filesystem::path path);

// Component-wise equality: repeated and trailing separators and "." components do not matter.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path`'s components begin with all of `root`'s (a path lies inside itself). Lexical:
// for comparing folders the caller has already put through path_identity.
bool path_lies_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// The test that guards a delete, a serve or a write of a path that came from outside: a path with
// a ".." component is refused outright, the rest is compared in canonical form (links resolved),
// so "<root>/../x" and links leading out of `root` are not inside it.
bool path_lies_inside_canonical(const std::filesystem::path& path, const std::filesystem::path& root);

// `text` moved from below `old_root` to the same place below `new_root`; empty text and text
// outside `old_root` come back unchanged.
std::string rebase_path(std::string_view text, const std::filesystem::path& old_root,
                        const std::filesystem::path& new_root);

// Copies content, permissions and modification time, replacing `to` only once the copy is whole.
Result<> copy_file_with_attributes(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the tree below `source` into `destination` (created with missing ancestors). Folders are
// entered, links are copied as links, files as copy_file_with_attributes does. An entry that
// vanishes while the copy runs is passed over; any other failure fails the copy, and then every
// file and folder the copy created is removed again, so a failed copy leaves nothing half-made.
// "unsafePath" "目标目录不能位于源目录内部" when `destination` lies inside `source` (not equal).
Result<> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// What one or more copies created (not what they replaced), so that a failed step can take it all
// away again and leave the destination as it was found, apart from replaced files.
class CopyJournal {
  public:
    void created_file(std::filesystem::path path) { m_files.push_back(std::move(path)); }
    void created_dir(std::filesystem::path path) { m_dirs.push_back(std::move(path)); }
    // Removes the created files, then the created folders that are empty again. Never fails.
    void roll_back();

  private:
    std::vector<std::filesystem::path> m_files;
    std::vector<std::filesystem::path> m_dirs;
};

// copy_dir_recursive recording into `journal` and leaving the roll-back to the caller.
Result<> copy_dir_journaled(const std::filesystem::path& source, const std::filesystem::path& destination,
                            CopyJournal& journal);
// copy_file_with_attributes, recording the target when it is new.
Result<> copy_file_journaled(const std::filesystem::path& from, const std::filesystem::path& to,
                             CopyJournal& journal);
// Creates `dir` with its missing ancestors, recording each one made.
Result<> create_dirs_journaled(const std::filesystem::path& dir, CopyJournal& journal);

// Moves a file or folder: a rename when the file system allows it, else a copy (rolled back when
// it fails, so the source stays whole) followed by deleting the source.
Result<> move_path(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace velm
