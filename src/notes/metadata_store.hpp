#pragma once
// The notes index on disk: store preparation, loading with repair of a damaged file, rebuilding
// from the note files, and saving. Every function here expects the caller to hold the note-store
// lock and takes none itself.

#include "core/error.hpp"
#include "core/note_index.hpp"
#include "core/paths.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace velm::notes {

inline constexpr std::string_view kMetadataFileName = "metadata.json";

// Data and notes folders exist, the settings are loaded (finishing a pending relocation) and
// metadata.json is usable: rebuilt when missing, or when empty while note files exist.
Result<> prepare_store(const AppPaths& paths);
// prepare_store followed by load_metadata, with the index read once: what the second step would
// read is exactly what the first one left.
Result<MetadataFile> prepare_and_load(const AppPaths& paths);

// Reads the index. Missing: rebuilt and saved. Unreadable or not UTF-8: "io", file untouched.
// Not parsing: set aside as "metadata.corrupt-<stamp>.json" (renamed, else copied; if neither
// works, "io" and the file stays), then rebuilt and saved.
Result<MetadataFile> load_metadata(const std::filesystem::path& data_dir);
Result<> save_metadata(const std::filesystem::path& data_dir, const MetadataFile& index);

// The index derived from the note files of "notes" and its first-level folders.
Result<MetadataFile> rebuild_metadata(const std::filesystem::path& data_dir);
Result<> scan_note_folder(const std::filesystem::path& folder, std::string_view category,
                          std::vector<NoteMetadata>& list);
bool has_note_files(const std::filesystem::path& data_dir);

// The title a rebuild gives a note file: its first "# " line, else the file name after the id.
std::string derive_note_title(std::string_view content, std::string_view stem);

Result<NoteMetadata> find_note_metadata(const std::filesystem::path& data_dir, std::string_view id);
// Appends, and puts the id at the front of noteOrder when there is one.
void push_note_metadata(MetadataFile& index, NoteMetadata entry);

} // namespace velm::notes
