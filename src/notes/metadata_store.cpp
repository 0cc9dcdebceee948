#include "notes/metadata_store.hpp"

#include "core/atomic_file.hpp"
#include "core/settings_file.hpp"
#include "core/time.hpp"
#include "core/unicode_text.hpp"
#include "notes/file_ops.hpp"
#include "notes/note_rules.hpp"

#include "core/json_writer.hpp"
#include "notes/store_lock.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>

namespace velm::notes {

namespace fs = std::filesystem;

namespace {

// What tells one version of a file or folder from another without reading it.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// One entry written once in both forms: as it stands in metadata.json and in a command answer.
struct EntryTexts {
    NoteMetadata entry;
    std::string file_text;   // pretty, indented for its place in the "notes" list
    std::string answer_text; // compact
};

Result<std::shared_ptr<const EntryTexts>> write_entry_texts(const NoteMetadata& entry) {
    auto value = note_metadata_to_value(entry);
    std::string pretty = VELM_TRY(dump_json(value, JsonLayout::pretty));
    auto texts = std::make_shared<EntryTexts>();
    texts->entry = entry;
    texts->file_text.reserve(pretty.size() + 64);
    texts->file_text.append("    ");
    for (char c : pretty) {
        texts->file_text.push_back(c);
        if (c == '\n')
            texts->file_text.append("    ");
    }
    texts->answer_text = VELM_TRY(dump_json(value, JsonLayout::compact));
    return std::shared_ptr<const EntryTexts>(std::move(texts));
}

// The index as last read or written by this process, trusted while metadata.json keeps its
// identity. Guarded by its own mutex so that readers on any thread see a whole state.
struct IndexCache {
    fs::path data_dir;
    Identity identity;
    std::shared_ptr<const MetadataFile> index;
    std::unordered_map<std::string, std::shared_ptr<const EntryTexts>> texts; // by id
};

std::mutex g_cache_mutex;
std::unique_ptr<IndexCache> g_cache; // guarded by g_cache_mutex

std::shared_ptr<const MetadataFile> cached_index(const fs::path& data_dir, const Identity& identity) {
    std::lock_guard guard(g_cache_mutex);
    if (g_cache && g_cache->data_dir == data_dir && g_cache->identity == identity)
        return g_cache->index;
    return nullptr;
}

void forget_cached_index() {
    std::lock_guard guard(g_cache_mutex);
    g_cache.reset();
}

// Keeps the texts of entries that did not change; the others are written when first needed.
void remember_index(const fs::path& data_dir, const Identity& identity, std::shared_ptr<const MetadataFile> index,
                    std::unordered_map<std::string, std::shared_ptr<const EntryTexts>> texts) {
    std::lock_guard guard(g_cache_mutex);
    if (texts.empty() && g_cache && g_cache->data_dir == data_dir)
        texts = std::move(g_cache->texts);
    auto next = std::make_unique<IndexCache>();
    next->data_dir = data_dir;
    next->identity = identity;
    next->index = std::move(index);
    next->texts = std::move(texts);
    g_cache = std::move(next);
}

std::shared_ptr<const EntryTexts> cached_texts(const NoteMetadata& entry) {
    std::lock_guard guard(g_cache_mutex);
    if (!g_cache)
        return nullptr;
    auto it = g_cache->texts.find(entry.id);
    if (it == g_cache->texts.end() || !(it->second->entry == entry))
        return nullptr;
    return it->second;
}

void remember_texts(const std::shared_ptr<const EntryTexts>& texts) {
    std::lock_guard guard(g_cache_mutex);
    if (g_cache)
        g_cache->texts[texts->entry.id] = texts;
}

Result<std::shared_ptr<const EntryTexts>> texts_of(const NoteMetadata& entry) {
    if (auto found = cached_texts(entry))
        return found;
    auto made = VELM_TRY(write_entry_texts(entry));
    remember_texts(made);
    return made;
}

// Exactly what write_json_atomic writes for metadata_file_to_value(index), from the entries'
// kept texts: only changed entries are written again.
Result<std::string> index_file_text(const MetadataFile& index,
                                    std::unordered_map<std::string, std::shared_ptr<const EntryTexts>>& used) {
    std::vector<std::shared_ptr<const EntryTexts>> parts;
    parts.reserve(index.notes.size());
    std::size_t size = 64;
    for (const auto& entry : index.notes) {
        auto texts = VELM_TRY(texts_of(entry));
        size += texts->file_text.size() + 2;
        used[entry.id] = texts;
        parts.push_back(std::move(texts));
    }
    std::string text;
    text.reserve(size);
    if (parts.empty()) {
        text.append("{\n  \"notes\": []");
    } else {
        text.append("{\n  \"notes\": [\n");
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i)
                text.append(",\n");
            text.append(parts[i]->file_text);
        }
        text.append("\n  ]");
    }
    if (index.note_order) {
        std::string order = VELM_TRY(dump_json(nlohmann::ordered_json(*index.note_order), JsonLayout::pretty));
        text.append(",\n  \"noteOrder\": ");
        for (char c : order) {
            text.push_back(c);
            if (c == '\n')
                text.append("  ");
        }
    }
    text.append("\n}\n");
    return text;
}

// Listings of note folders: which names a folder holds, trusted while its identity holds, except
// a listing taken within two seconds of the folder's modification time, which a change in the
// same timestamp tick could have missed (the racy-timestamp rule of version-control indexes).
struct FolderListing {
    Identity identity;
    bool trusted = false;
    std::unordered_set<std::string> names;
};

std::mutex g_listing_mutex;
std::unordered_map<std::string, std::shared_ptr<const FolderListing>> g_listings; // guarded

constexpr std::int64_t k_racy_seconds = 2;

std::shared_ptr<const FolderListing> folder_listing(const fs::path& folder) {
    auto identity = identity_of(folder);
    if (!identity)
        return std::make_shared<const FolderListing>();
    {
        std::lock_guard guard(g_listing_mutex);
        auto it = g_listings.find(folder.native());
        if (it != g_listings.end() && it->second->trusted && it->second->identity == *identity)
            return it->second;
    }
    auto listing = std::make_shared<FolderListing>();
    listing->identity = *identity;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        listing->names.insert(it->path().filename().native());
    auto now = std::chrono::system_clock::now().time_since_epoch();
    std::int64_t now_sec = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    listing->trusted = !ec && now_sec - identity->mtime_sec >= k_racy_seconds;
    std::shared_ptr<const FolderListing> shared = std::move(listing);
    std::lock_guard guard(g_listing_mutex);
    g_listings[folder.native()] = shared;
    return shared;
}

Result<> create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    return {};
}

Result<MetadataFile> rebuild_and_save(const fs::path& data_dir) {
    auto index = VELM_TRY(rebuild_metadata(data_dir));
    VELM_TRY(save_metadata(data_dir, index));
    return index;
}

// A damaged index is only ever replaced once a copy of it is safe.
Result<> back_up_damaged_index(const fs::path& data_dir, const fs::path& file) {
    fs::path backup = data_dir / ("metadata.corrupt-" + format_utc_stamp(utc_now()) + ".json");
    std::error_code ec;
    fs::rename(file, backup, ec);
    if (!ec)
        return {};
    std::fprintf(stderr, "failed to back up corrupt metadata %s: %s\n", path_text(file).c_str(),
                 to_string(app_error_from_io(ec)).c_str());
    std::error_code copy_ec;
    fs::copy_file(file, backup, fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec)
        return fail(app_error_from_io(copy_ec));
    return {};
}

} // namespace

Result<MetadataFile> prepare_and_load(const AppPaths& paths) {
    auto shared = VELM_TRY(prepare_and_load_shared(paths));
    return MetadataFile(*shared);
}

Result<> prepare_store(const AppPaths& paths) {
    VELM_TRY(prepare_and_load(paths));
    return {};
}

namespace {

// A move between categories renames the note file before the index names its new folder, and a
// category rename renames the folder before the index follows; a crash in between leaves entries
// whose file stands in another category folder under the same name. Such a note would no longer
// be listed although nothing was lost, so a fresh load points those entries at where their file
// is. Names start with the note's id, so a name found in exactly one folder is that note's file.
bool relocate_displaced_entries(const fs::path& data_dir, MetadataFile& index) {
    NoteFileListings listings(data_dir);
    std::vector<NoteMetadata*> displaced;
    for (auto& entry : index.notes)
        if (!listings.contains(entry))
            displaced.push_back(&entry);
    if (displaced.empty())
        return false;
    std::unordered_map<std::string, std::vector<std::string>> folders_of; // file name -> categories
    const fs::path notes = data_dir / "notes";
    std::error_code ec;
    auto note_names = [&](const fs::path& folder, const std::string& category) {
        std::error_code list_ec;
        for (fs::directory_iterator it(folder, list_ec), end; !list_ec && it != end; it.increment(list_ec)) {
            std::error_code type_ec;
            if (it->is_regular_file(type_ec) && it->path().extension() == ".md")
                folders_of[it->path().filename().string()].push_back(category);
        }
    };
    note_names(notes, "");
    for (fs::directory_iterator it(notes, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
            note_names(it->path(), it->path().filename().string());
    }
    bool changed = false;
    for (NoteMetadata* entry : displaced) {
        auto found = folders_of.find(entry->file_name);
        if (found == folders_of.end() || found->second.size() != 1 || found->second.front() == entry->category)
            continue;
        entry->category = found->second.front();
        changed = true;
    }
    return changed;
}

} // namespace

Result<std::shared_ptr<const MetadataFile>> load_metadata_shared(const fs::path& data_dir) {
    VELM_TRY(create_folder(data_dir));
    hold_data_folder_lock(data_dir);
    fs::path file = data_dir / kMetadataFileName;
    // Taken before reading: a change while it is read gives another identity next time.
    auto identity = identity_of(file);
    if (identity) {
        if (auto index = cached_index(data_dir, *identity))
            return index;
    }
    std::error_code ec;
    if (!fs::exists(file, ec) && !ec)
        return std::make_shared<const MetadataFile>(VELM_TRY(rebuild_and_save(data_dir)));
    auto text = VELM_TRY(read_utf8_file(file));
    auto parsed = read_metadata_text(text);
    if (parsed) {
        if (relocate_displaced_entries(data_dir, *parsed)) {
            VELM_TRY(save_metadata(data_dir, *parsed));
            return std::make_shared<const MetadataFile>(std::move(parsed).value());
        }
        auto index = std::make_shared<const MetadataFile>(std::move(parsed).value());
        if (identity)
            remember_index(data_dir, *identity, index, {});
        return index;
    }
    forget_cached_index();
    VELM_TRY(back_up_damaged_index(data_dir, file));
    return std::make_shared<const MetadataFile>(VELM_TRY(rebuild_and_save(data_dir)));
}

Result<MetadataFile> load_metadata(const fs::path& data_dir) {
    auto shared = VELM_TRY(load_metadata_shared(data_dir));
    return MetadataFile(*shared);
}

Result<> save_metadata(const fs::path& data_dir, const MetadataFile& index) {
    VELM_TRY(create_folder(data_dir));
    hold_data_folder_lock(data_dir);
    fs::path file = data_dir / kMetadataFileName;
    std::unordered_map<std::string, std::shared_ptr<const EntryTexts>> used;
    auto text = index_file_text(index, used);
    if (!text) {
        forget_cached_index();
        return fail(text.error());
    }
    if (auto written = write_json_text_atomic(file, *text); !written) {
        forget_cached_index();
        return written;
    }
    if (auto identity = identity_of(file))
        remember_index(data_dir, *identity, std::make_shared<const MetadataFile>(index), std::move(used));
    else
        forget_cached_index();
    return {};
}

Result<std::shared_ptr<const MetadataFile>> prepare_and_load_shared(const AppPaths& paths) {
    VELM_TRY(create_folder(paths.data_dir));
    VELM_TRY(load_config(paths));
    VELM_TRY(create_folder(paths.data_dir / "notes"));
    if (!entry_exists(paths.data_dir / kMetadataFileName))
        return std::make_shared<const MetadataFile>(VELM_TRY(rebuild_and_save(paths.data_dir)));
    auto index = VELM_TRY(load_metadata_shared(paths.data_dir));
    if (index->notes.empty() && has_note_files(paths.data_dir))
        return std::make_shared<const MetadataFile>(VELM_TRY(rebuild_and_save(paths.data_dir)));
    return index;
}

Result<std::string> metadata_answer_text(const NoteMetadata& entry) {
    auto texts = VELM_TRY(texts_of(entry));
    return texts->answer_text;
}

Result<std::string> metadata_list_answer_text(const std::vector<NoteMetadata>& list) {
    std::vector<const NoteMetadata*> entries;
    entries.reserve(list.size());
    for (const auto& entry : list)
        entries.push_back(&entry);
    return metadata_list_answer_text(entries);
}

Result<std::string> metadata_list_answer_text(const std::vector<const NoteMetadata*>& list) {
    std::vector<std::shared_ptr<const EntryTexts>> parts;
    parts.reserve(list.size());
    std::size_t size = 2;
    for (const NoteMetadata* entry : list) {
        parts.push_back(VELM_TRY(texts_of(*entry)));
        size += parts.back()->answer_text.size() + 1;
    }
    std::string text;
    text.reserve(size);
    text.push_back('[');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            text.push_back(',');
        text.append(parts[i]->answer_text);
    }
    text.push_back(']');
    return text;
}

bool note_file_listed(const fs::path& data_dir, const NoteMetadata& entry) {
    if (!stored_note_path(data_dir, entry.file_name, entry.category))
        return false;
    fs::path path = note_file_path(data_dir, entry.file_name, entry.category);
    auto listing = folder_listing(path.parent_path());
    return listing->names.contains(path.filename().native());
}

struct NoteFileListings::Folders {
    std::unordered_map<std::string, std::shared_ptr<const FolderListing>> by_category;
};

NoteFileListings::NoteFileListings(fs::path data_dir)
    : m_data_dir(std::move(data_dir)), m_folders(std::make_unique<Folders>()) {}
NoteFileListings::~NoteFileListings() = default;

bool NoteFileListings::contains(const NoteMetadata& entry) {
    if (!entry_names_plain_file(entry.file_name, entry.category))
        return false;
    auto [it, fresh] = m_folders->by_category.try_emplace(entry.category);
    if (fresh) {
        // Once per category: a folder that leads out of the notes folder lists nothing.
        if (stored_note_path(m_data_dir, "x", entry.category))
            it->second = folder_listing(note_file_path(m_data_dir, "x", entry.category).parent_path());
        else
            it->second = std::make_shared<const FolderListing>();
    }
    return it->second->names.contains(entry.file_name);
}

std::string derive_note_title(std::string_view content, std::string_view stem) {
    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        std::string_view line =
            content.substr(start, end == std::string_view::npos ? content.size() - start : end - start);
        std::string_view trimmed = trim_white_space(line);
        if (trimmed.starts_with("# "))
            return std::string(trim_white_space(trimmed.substr(2)));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    std::size_t underscore = stem.find('_');
    if (underscore == std::string_view::npos)
        return {};
    std::string title(stem.substr(underscore + 1));
    for (char& c : title)
        if (c == '_')
            c = ' ';
    return title;
}

Result<> scan_note_folder(const fs::path& folder, std::string_view category,
                          std::vector<NoteMetadata>& list) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(app_error_from_io(ec));
        const fs::directory_entry& entry = *it;
        std::string name = path_text(entry.path().filename());
        if (name.size() <= 3 || !name.ends_with(".md"))
            continue;
        std::error_code type_ec;
        if (entry.is_directory(type_ec))
            continue;
        std::string stem = name.substr(0, name.size() - 3);
        std::size_t underscore = stem.find('_');
        std::string id = underscore == std::string::npos ? stem : stem.substr(0, underscore);
        auto read = read_utf8_file(entry.path());
        std::string content = read ? std::move(read).value() : std::string();
        std::error_code time_ec;
        auto written = entry.last_write_time(time_ec);
        UtcTime when = time_ec ? UtcTime{} : utc_from_file_time(written);
        NoteMetadata meta;
        meta.id = std::move(id);
        meta.title = derive_note_title(content, stem);
        meta.file_name = std::move(name);
        meta.category = std::string(category);
        meta.created_at = when;
        meta.updated_at = when;
        meta.word_count = count_words(content);
        meta.preview = note_preview(content);
        list.push_back(std::move(meta));
    }
    if (ec)
        return fail(app_error_from_io(ec));
    return {};
}

Result<MetadataFile> rebuild_metadata(const fs::path& data_dir) {
    fs::path notes = data_dir / "notes";
    VELM_TRY(create_folder(notes));
    MetadataFile index;
    VELM_TRY(scan_note_folder(notes, "", index.notes));
    std::error_code ec;
    fs::directory_iterator it(notes, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(app_error_from_io(ec));
        if (!is_folder(it->path()))
            continue;
        VELM_TRY(scan_note_folder(it->path(), path_text(it->path().filename()), index.notes));
    }
    if (ec)
        return fail(app_error_from_io(ec));
    return index;
}

bool has_note_files(const fs::path& data_dir) {
    std::error_code ec;
    fs::recursive_directory_iterator it(data_dir / "notes", fs::directory_options::skip_permission_denied,
                                        ec);
    if (ec)
        return false;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        std::error_code type_ec;
        if (it->is_directory(type_ec))
            continue;
        if (it->path().extension() == ".md")
            return true;
    }
    return false;
}

Result<NoteMetadata> find_note_metadata(const fs::path& data_dir, std::string_view id) {
    auto index = VELM_TRY(load_metadata(data_dir));
    for (auto& entry : index.notes)
        if (entry.id == id)
            return std::move(entry);
    return fail(note_not_found(id));
}

void push_note_metadata(MetadataFile& index, NoteMetadata entry) {
    if (index.note_order)
        index.note_order->insert(index.note_order->begin(), entry.id);
    index.notes.push_back(std::move(entry));
}

} // namespace velm::notes
