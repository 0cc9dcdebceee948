#pragma once
// The notes index on disk: store preparation, loading with repair of a damaged file, rebuilding
// from the note files, and saving. Every function here expects the caller to hold the note-store
// lock and takes none itself.

#include "core/error.hpp"
#include "core/note_index.hpp"
#include "core/paths.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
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
//
// The index is kept in memory, trusted while metadata.json keeps its device, inode, size and
// nanosecond modification time; any change from outside is noticed and read again. Saving writes
// the text from the kept entries, serialising only the entries that changed. Safe from any thread
// (the note-store lock still keeps operations apart).
Result<MetadataFile> load_metadata(const std::filesystem::path& data_dir);
// The index file's text as loading reads it: "io" when it cannot be read or is not UTF-8, as
// reading it whole would say; nullopt for UTF-8 text whose first character past a byte-order mark
// and white space cannot begin an index (an object), found without holding the file in memory, so
// that a sync tool's sparse placeholder of gigabytes counts as damaged at the cost of a scan.
Result<std::optional<std::string>> read_index_file_text(const std::filesystem::path& file);
Result<> save_metadata(const std::filesystem::path& data_dir, const MetadataFile& index);
Result<> save_metadata(const std::filesystem::path& data_dir, MetadataFile&& index);
// The same index shared, without a copy: for readers.
Result<std::shared_ptr<const MetadataFile>> load_metadata_shared(const std::filesystem::path& data_dir);
Result<std::shared_ptr<const MetadataFile>> prepare_and_load_shared(const AppPaths& paths);

// The kept index with the number of its version in this process: the number changes with every
// change of the kept index (a read from disk, a save, an edit in place), so that what was derived
// from one version is known to be current while the number holds.
struct KeptIndex {
    std::shared_ptr<const MetadataFile> index;
    std::uint64_t generation = 0;
};
Result<KeptIndex> prepare_and_load_kept(const AppPaths& paths);

// Changes entries of the kept index in place, under the note-store lock: no copy of the whole
// index, and only the changed entries are serialised again when it is saved. The kept index is
// copied first only while a reader still holds it. Changes that are not saved, and a save that
// fails, are rolled back, so that memory stays equal to the file on disk.
class MetadataEdit {
  public:
    // prepare_store, then the kept index, read again when metadata.json changed from outside.
    static Result<MetadataEdit> begin(const AppPaths& paths);
    MetadataEdit(MetadataEdit&&) noexcept;
    MetadataEdit& operator=(MetadataEdit&&) = delete;
    ~MetadataEdit();

    const MetadataFile& index() const;
    // The entry at `position` of `notes`, to be changed; its value before is kept for a rollback.
    NoteMetadata& change(std::size_t position);
    Result<> save();

  private:
    struct State;
    explicit MetadataEdit(std::unique_ptr<State> state);
    void roll_back();
    std::unique_ptr<State> m_state;
};

// Compact JSON of an entry and of a list of entries, as a command answers them, from the kept texts.
Result<std::string> metadata_answer_text(const NoteMetadata& entry);
Result<std::string> metadata_list_answer_text(const std::vector<NoteMetadata>& list);
Result<std::string> metadata_list_answer_text(const std::vector<const NoteMetadata*>& list);

// Whether the entry's note file is in its folder, from a listing kept per folder while the
// folder's modification time holds (listings taken within two seconds of a change are not kept).
// Anything at the name counts, a dangling link included, as entry_exists does. A category folder
// that leads out of the notes folder lists nothing.
bool note_file_listed(const std::filesystem::path& data_dir, const NoteMetadata& entry);
// Which folder listings a result was derived from: category, and the version of its listing
// (the same while the folder holds the same names).
using FolderVersions = std::vector<std::pair<std::string, std::uint64_t>>;
// The same for many entries at once: each folder's listing is looked up once.
class NoteFileListings {
  public:
    explicit NoteFileListings(std::filesystem::path data_dir);
    ~NoteFileListings();
    NoteFileListings(const NoteFileListings&) = delete;
    NoteFileListings& operator=(const NoteFileListings&) = delete;
    bool contains(const NoteMetadata& entry);
    // The listings looked up so far.
    FolderVersions versions() const;
    // Whether each folder still holds the names it held when `versions` was taken.
    static bool still_current(const std::filesystem::path& data_dir, const FolderVersions& versions);

  private:
    struct Folders;
    std::filesystem::path m_data_dir;
    std::unique_ptr<Folders> m_folders;
};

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
