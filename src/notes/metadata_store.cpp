#include "notes/metadata_store.hpp"

#include "core/atomic_file.hpp"
#include "core/file_calls.hpp"
#include "core/json_writer.hpp"
#include "core/settings_file.hpp"
#include "core/time.hpp"
#include "core/unicode_text.hpp"
#include "notes/file_ops.hpp"
#include "notes/note_rules.hpp"
#include "notes/store_lock.hpp"
#include "notes/uuid.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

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

Identity identity_from(const struct stat& st) {
    return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::optional<Identity> identity_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return identity_from(st);
}

// One entry written once in both forms: as it stands in metadata.json and in a command answer.
struct EntryTexts {
    NoteMetadata entry;
    std::string file_text;   // pretty, indented for its place in the "notes" list
    std::string answer_text; // compact
};
using TextsPtr = std::shared_ptr<const EntryTexts>;

Result<TextsPtr> write_entry_texts(const NoteMetadata& entry) {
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
    return TextsPtr(std::move(texts));
}

// The "noteOrder" member as it stands in metadata.json, from its first comma on.
Result<std::string> write_order_text(const std::vector<std::string>& order) {
    std::string dumped = VELM_TRY(dump_json(nlohmann::ordered_json(order), JsonLayout::pretty));
    std::string text = ",\n  \"noteOrder\": ";
    text.reserve(text.size() + dumped.size() + order.size() * 2);
    for (char c : dumped) {
        text.push_back(c);
        if (c == '\n')
            text.append("  ");
    }
    return text;
}

// The text of metadata.json as this process last wrote it, with where each entry's text starts:
// a save that changed a few entries replaces their parts of it instead of writing it all again.
struct FileText {
    std::string text;
    std::vector<std::size_t> offsets; // by position in the index's notes
};

// The index as last read or written by this process, trusted while metadata.json keeps its
// identity. Guarded by its own mutex so that readers on any thread see a whole state.
//
// The entries' texts are kept by position, beside the entries they were written from. Readers
// share `index`; an edit in place happens only while the cache holds the sole reference (a
// reader that still holds it makes the edit copy it first), so a reader never sees it change.
struct IndexCache {
    fs::path data_dir;
    Identity identity;
    std::uint64_t generation = 0;
    std::shared_ptr<MetadataFile> index;
    std::vector<TextsPtr> texts;           // by position in index->notes; null: not written yet
    std::optional<std::string> order_text; // of index->note_order, once written
    std::shared_ptr<FileText> file_text;   // what metadata.json holds, when this process wrote it
    std::unordered_map<std::string_view, std::size_t> by_id; // first position of each id, built on demand
};

std::mutex g_cache_mutex;
std::unique_ptr<IndexCache> g_cache; // guarded by g_cache_mutex
std::uint64_t g_last_generation = 0; // guarded by g_cache_mutex

std::uint64_t next_generation() {
    return ++g_last_generation;
}

std::optional<KeptIndex> cached_index(const fs::path& data_dir, const Identity& identity) {
    std::lock_guard guard(g_cache_mutex);
    if (g_cache && g_cache->data_dir == data_dir && g_cache->identity == identity)
        return KeptIndex{g_cache->index, g_cache->generation};
    return std::nullopt;
}

void forget_cached_index() {
    std::lock_guard guard(g_cache_mutex);
    g_cache.reset();
}

// Where an entry equal to `entry` has kept texts in `cache`: at `position` itself, one place on
// (an entry removed before it), or at the first place of its id.
TextsPtr matching_texts(IndexCache& cache, const NoteMetadata& entry, std::size_t position) {
    auto at = [&](std::size_t i) -> TextsPtr {
        if (i < cache.texts.size() && cache.texts[i] && cache.texts[i]->entry == entry)
            return cache.texts[i];
        return nullptr;
    };
    if (auto found = at(position))
        return found;
    if (auto found = at(position + 1))
        return found;
    if (cache.by_id.empty() && cache.index)
        for (std::size_t i = cache.index->notes.size(); i-- > 0;)
            cache.by_id[cache.index->notes[i].id] = i;
    auto it = cache.by_id.find(entry.id);
    return it == cache.by_id.end() ? nullptr : at(it->second);
}

// Takes over the texts that the previous state kept for entries that did not change.
std::vector<TextsPtr> adopt_texts(const MetadataFile& index) {
    std::vector<TextsPtr> texts(index.notes.size());
    if (!g_cache)
        return texts;
    for (std::size_t i = 0; i < index.notes.size(); ++i)
        texts[i] = matching_texts(*g_cache, index.notes[i], i);
    return texts;
}

KeptIndex remember_index(const fs::path& data_dir, const Identity& identity,
                         std::shared_ptr<MetadataFile> index, std::optional<std::vector<TextsPtr>> texts,
                         std::optional<std::string> order_text,
                         std::shared_ptr<FileText> file_text = nullptr) {
    std::lock_guard guard(g_cache_mutex);
    auto next = std::make_unique<IndexCache>();
    next->texts = texts ? std::move(*texts) : adopt_texts(*index);
    next->data_dir = data_dir;
    next->identity = identity;
    next->generation = next_generation();
    next->index = std::move(index);
    next->order_text = std::move(order_text);
    next->file_text = std::move(file_text);
    g_cache = std::move(next);
    return KeptIndex{g_cache->index, g_cache->generation};
}

// The kept texts of an entry: found by its place when it is an entry of the kept index, else by
// its id (an equal copy); written afresh for an entry the cache does not hold.
Result<TextsPtr> texts_of(const NoteMetadata& entry) {
    {
        std::lock_guard guard(g_cache_mutex);
        if (g_cache && g_cache->index && !g_cache->index->notes.empty()) {
            const auto& notes = g_cache->index->notes;
            std::less<const NoteMetadata*> before;
            if (!before(&entry, notes.data()) && before(&entry, notes.data() + notes.size())) {
                auto position = static_cast<std::size_t>(&entry - notes.data());
                auto& kept = g_cache->texts[position];
                if (!kept)
                    kept = VELM_TRY(write_entry_texts(entry));
                return kept;
            }
            if (auto found = matching_texts(*g_cache, entry, notes.size()))
                return found;
        }
    }
    return write_entry_texts(entry);
}

// Exactly what write_json_atomic writes for metadata_file_to_value(index), from the entries'
// texts, of which only missing ones are written.
// `out` is the previous text when there is one: its buffer, whose pages stay mapped, takes the new
// text instead of a fresh allocation of the whole size each time.
Result<> index_file_text(const MetadataFile& index, std::vector<TextsPtr>& texts,
                         std::optional<std::string>& order_text, FileText& out) {
    std::string& text = out.text;
    out.offsets.clear();
    out.offsets.reserve(texts.size());
    std::size_t size = 64;
    for (std::size_t i = 0; i < index.notes.size(); ++i) {
        if (!texts[i])
            texts[i] = VELM_TRY(write_entry_texts(index.notes[i]));
        size += texts[i]->file_text.size() + 2;
    }
    if (index.note_order && !order_text)
        order_text = VELM_TRY(write_order_text(*index.note_order));
    if (index.note_order)
        size += order_text->size();
    text.clear();
    if (text.capacity() > 2 * size + (1 << 20))
        std::string().swap(text);
    text.reserve(size);
    if (texts.empty()) {
        text.append("{\n  \"notes\": []");
    } else {
        text.append("{\n  \"notes\": [\n");
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i)
                text.append(",\n");
            out.offsets.push_back(text.size());
            text.append(texts[i]->file_text);
        }
        text.append("\n  ]");
    }
    if (index.note_order)
        text.append(*order_text);
    text.append("\n}\n");
    return {};
}

// Listings of note folders: which names a folder holds, trusted while its identity holds, except
// a listing taken within two seconds of the folder's modification time, which a change in the
// same timestamp tick could have missed (the racy-timestamp rule of version-control indexes).
// Such a folder is listed again each time; while it holds the same names its listing keeps its
// version, so that what was derived from it stays current.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

struct FolderListing {
    Identity identity;
    bool trusted = false;
    std::uint64_t version = 0; // 0: a folder that is missing or lists nothing
    std::shared_ptr<const NameSet> names;
};

const std::shared_ptr<const FolderListing>& empty_listing() {
    static const auto empty =
        std::make_shared<const FolderListing>(FolderListing{{}, false, 0, std::make_shared<const NameSet>()});
    return empty;
}

std::mutex g_listing_mutex;
std::unordered_map<std::string, std::shared_ptr<const FolderListing>> g_listings; // guarded
std::uint64_t g_last_listing_version = 0;                                         // guarded

constexpr std::int64_t k_racy_seconds = 2;

// Reads a folder's names ("." and ".." left out). With `known` given, first only checks that the
// folder holds exactly those names, without keeping any (a folder listed again in its racy window
// mostly has not changed); `names` is filled only when it does not. False when the folder could
// not be read to its end.
bool read_folder_names(const fs::path& folder, const NameSet* known, bool& same,
                       std::vector<std::string>& names) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    auto read_all = [dir](auto&& take) {
        errno = 0;
        while (const dirent* item = ::readdir(dir)) {
            std::string_view name = item->d_name;
            if (name != "." && name != ".." && !take(name))
                return true;
            errno = 0;
        }
        return errno == 0;
    };
    bool complete = true;
    same = false;
    if (known) {
        std::size_t count = 0;
        bool all_known = true;
        complete = read_all([&](std::string_view name) {
            ++count;
            all_known = known->contains(name);
            return all_known;
        });
        same = complete && all_known && count == known->size();
        if (!same)
            ::rewinddir(dir);
    }
    if (!same)
        complete = read_all([&](std::string_view name) {
            names.emplace_back(name);
            return true;
        });
    ::closedir(dir);
    return complete;
}

std::shared_ptr<const FolderListing> folder_listing(const fs::path& folder, const Identity& identity) {
    std::shared_ptr<const FolderListing> previous;
    {
        std::lock_guard guard(g_listing_mutex);
        auto it = g_listings.find(folder.native());
        if (it != g_listings.end()) {
            if (it->second->trusted && it->second->identity == identity)
                return it->second;
            previous = it->second;
        }
    }
    std::vector<std::string> names;
    bool same = false;
    bool complete = read_folder_names(folder, previous ? previous->names.get() : nullptr, same, names);
    auto listing = std::make_shared<FolderListing>();
    listing->identity = identity;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    std::int64_t now_sec = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    listing->trusted = complete && now_sec - identity.mtime_sec >= k_racy_seconds;
    std::lock_guard guard(g_listing_mutex);
    if (same) {
        listing->version = previous->version;
        listing->names = previous->names;
    } else {
        listing->version = ++g_last_listing_version;
        listing->names = std::make_shared<const NameSet>(std::make_move_iterator(names.begin()),
                                                         std::make_move_iterator(names.end()));
    }
    std::shared_ptr<const FolderListing> shared = std::move(listing);
    g_listings[folder.native()] = shared;
    return shared;
}

bool is_plain_name(std::string_view name) {
    return entry_names_plain_file(name, "");
}

// The listing of a category's folder ("" for the notes folder itself). A folder that leads out of
// the notes folder lists nothing: a real folder directly in "notes" cannot, so only a link (or
// anything else that is not a plain folder) is resolved on canonical paths.
std::shared_ptr<const FolderListing> category_listing(const fs::path& data_dir, std::string_view category) {
    const fs::path notes = data_dir / "notes";
    if (category.empty()) {
        auto identity = identity_of(notes);
        return identity ? folder_listing(notes, *identity) : empty_listing();
    }
    if (!is_plain_name(category))
        return empty_listing();
    fs::path folder = notes / fs::path(std::string(category));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return empty_listing();
    if (S_ISDIR(st.st_mode))
        return folder_listing(folder, identity_from(st));
    if (!lies_strictly_inside(folder, notes))
        return empty_listing();
    auto identity = identity_of(folder);
    return identity ? folder_listing(folder, *identity) : empty_listing();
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

namespace {

// How many bytes at the end of `bytes` begin a UTF-8 sequence that goes on past it.
std::size_t unfinished_utf8_tail(std::string_view bytes) {
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
        auto lead = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((lead & 0xC0) == 0x80)
            continue; // a continuation byte: its lead lies further back
        std::size_t length = lead < 0x80            ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 1;
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

Result<std::optional<std::string>> read_index_file_text(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(app_error_from_errno(errno));
    struct stat info {};
    bool stated = ::fstat(fd, &info) == 0;
    if (!stated || !S_ISREG(info.st_mode)) {
        int err = !stated ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return std::unexpected(app_error_from_errno(err));
    }
    auto not_utf8 = [] { return new_app_error("io", "stream did not contain valid UTF-8"); };
    std::string text;
    std::string carry; // an unfinished sequence at the end of the last piece, while scanning
    bool scanning = false;
    bool looked = false; // the first character past the mark and white space was seen
    std::size_t bom_so_far = 0;
    static constexpr unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
    std::size_t at = 0; // bytes of the file seen before this piece
    char buffer[65536];
    for (;;) {
        ssize_t n = read_some_fd(fd, buffer, sizeof buffer);
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(app_error_from_errno(err));
        }
        if (n == 0)
            break;
        std::string_view piece(buffer, static_cast<std::size_t>(n));
        if (!looked) {
            // The JSON reader passes over a byte-order mark at the very start and JSON's white
            // space. A mark cut short is no mark, and no valid UTF-8 either: whatever follows it
            // is then refused as the whole read would refuse it.
            std::size_t i = 0;
            for (; i < piece.size(); ++i) {
                std::size_t offset = at + i;
                unsigned char c = static_cast<unsigned char>(piece[i]);
                if (offset < 3 && bom_so_far == offset && c == kByteOrderMark[offset]) {
                    ++bom_so_far;
                    continue;
                }
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                    break;
                bom_so_far = 4; // white space first: a mark after it is a character like any other
            }
            if (i < piece.size()) {
                looked = true;
                scanning = piece[i] != '{';
                if (!scanning)
                    text.reserve(static_cast<std::size_t>(info.st_size));
                if (scanning) {
                    carry = std::move(text); // the mark and white space before this piece
                    text.clear();
                }
            }
        }
        at += piece.size();
        if (!scanning) {
            text.append(piece);
            continue;
        }
        carry.append(piece);
        std::size_t tail = unfinished_utf8_tail(carry);
        if (!is_valid_utf8(std::string_view(carry).substr(0, carry.size() - tail))) {
            ::close(fd);
            return std::unexpected(not_utf8());
        }
        carry.erase(0, carry.size() - tail);
    }
    ::close(fd);
    if (scanning || !looked) {
        // No index can be read from it; only the text's encoding decides between damaged and "io".
        const std::string& rest = scanning ? carry : text;
        if (!is_valid_utf8(rest))
            return std::unexpected(not_utf8());
        return std::optional<std::string>();
    }
    if (!is_valid_utf8(text))
        return std::unexpected(not_utf8());
    return std::optional<std::string>(std::move(text));
}

namespace {

Result<KeptIndex> load_kept(const fs::path& data_dir) {
    VELM_TRY(create_folder(data_dir));
    hold_data_folder_lock(data_dir);
    fs::path file = data_dir / kMetadataFileName;
    // Taken before reading: a change while it is read gives another identity next time.
    auto identity = identity_of(file);
    if (identity) {
        if (auto kept = cached_index(data_dir, *identity))
            return std::move(*kept);
    }
    // A saved index is the kept one now; what could not be kept gets a version of its own, so
    // that nothing derived from it is taken for current.
    auto unkept = [&](MetadataFile index) {
        if (auto saved = identity_of(file)) {
            if (auto kept = cached_index(data_dir, *saved))
                return std::move(*kept);
        }
        std::lock_guard guard(g_cache_mutex);
        return KeptIndex{std::make_shared<const MetadataFile>(std::move(index)), next_generation()};
    };
    std::error_code ec;
    if (!fs::exists(file, ec) && !ec)
        return unkept(VELM_TRY(rebuild_and_save(data_dir)));
    auto text = VELM_TRY(read_index_file_text(file));
    auto parsed = text ? read_metadata_text(*text)
                       : Result<MetadataFile>(std::unexpected(new_app_error("json", "invalid JSON")));
    if (parsed) {
        if (relocate_displaced_entries(data_dir, *parsed)) {
            VELM_TRY(save_metadata(data_dir, *parsed));
            return unkept(std::move(parsed).value());
        }
        auto index = std::make_shared<MetadataFile>(std::move(parsed).value());
        if (identity)
            return remember_index(data_dir, *identity, std::move(index), std::nullopt, std::nullopt);
        std::lock_guard guard(g_cache_mutex);
        return KeptIndex{std::move(index), next_generation()};
    }
    forget_cached_index();
    VELM_TRY(back_up_damaged_index(data_dir, file));
    return unkept(VELM_TRY(rebuild_and_save(data_dir)));
}

Result<> save_index(const fs::path& data_dir, std::shared_ptr<MetadataFile> index) {
    VELM_TRY(create_folder(data_dir));
    hold_data_folder_lock(data_dir);
    fs::path file = data_dir / kMetadataFileName;
    std::vector<TextsPtr> texts;
    std::optional<std::string> order_text;
    std::shared_ptr<FileText> file_text;
    Result<> made;
    {
        std::lock_guard guard(g_cache_mutex);
        texts = adopt_texts(*index);
        if (index->note_order && g_cache && g_cache->order_text && g_cache->index->note_order &&
            *g_cache->index->note_order == *index->note_order)
            order_text = g_cache->order_text;
        file_text =
            g_cache && g_cache->file_text ? std::move(g_cache->file_text) : std::make_shared<FileText>();
        made = index_file_text(*index, texts, order_text, *file_text);
    }
    if (!made) {
        forget_cached_index();
        return made;
    }
    if (auto written = write_json_text_atomic(file, file_text->text); !written) {
        // What memory held is no longer known to equal the file: it is read again next time.
        forget_cached_index();
        return written;
    }
    if (auto identity = identity_of(file))
        remember_index(data_dir, *identity, std::move(index), std::move(texts), std::move(order_text),
                       std::move(file_text));
    else
        forget_cached_index();
    return {};
}

Result<KeptIndex> prepare_kept(const AppPaths& paths) {
    VELM_TRY(create_folder(paths.data_dir));
    VELM_TRY(refresh_config(paths));
    VELM_TRY(create_folder(paths.data_dir / "notes"));
    auto rebuilt = [&]() -> Result<KeptIndex> {
        VELM_TRY(rebuild_and_save(paths.data_dir));
        return load_kept(paths.data_dir);
    };
    if (!entry_exists(paths.data_dir / kMetadataFileName))
        return rebuilt();
    auto kept = VELM_TRY(load_kept(paths.data_dir));
    if (kept.index->notes.empty() && has_note_files(paths.data_dir))
        return rebuilt();
    return kept;
}

} // namespace

Result<std::shared_ptr<const MetadataFile>> load_metadata_shared(const fs::path& data_dir) {
    auto kept = VELM_TRY(load_kept(data_dir));
    return std::move(kept.index);
}

Result<MetadataFile> load_metadata(const fs::path& data_dir) {
    auto shared = VELM_TRY(load_metadata_shared(data_dir));
    return MetadataFile(*shared);
}

Result<> save_metadata(const fs::path& data_dir, const MetadataFile& index) {
    return save_index(data_dir, std::make_shared<MetadataFile>(index));
}

Result<> save_metadata(const fs::path& data_dir, MetadataFile&& index) {
    return save_index(data_dir, std::make_shared<MetadataFile>(std::move(index)));
}

Result<std::shared_ptr<const MetadataFile>> prepare_and_load_shared(const AppPaths& paths) {
    auto kept = VELM_TRY(prepare_kept(paths));
    return std::move(kept.index);
}

Result<KeptIndex> prepare_and_load_kept(const AppPaths& paths) {
    return prepare_kept(paths);
}

Result<MetadataFile> prepare_and_load(const AppPaths& paths) {
    auto shared = VELM_TRY(prepare_and_load_shared(paths));
    return MetadataFile(*shared);
}

Result<> prepare_store(const AppPaths& paths) {
    VELM_TRY(prepare_kept(paths));
    return {};
}

// ---- Edits in place -------------------------------------------------------------------------------

struct MetadataEdit::State {
    fs::path data_dir;
    std::shared_ptr<MetadataFile> index;
    // The kept index is this one (else a copy of our own, saved the ordinary way).
    bool in_cache = false;
    struct Before {
        std::size_t position;
        NoteMetadata entry;
        TextsPtr texts;
    };
    std::vector<Before> before;
    bool done = false;
};

MetadataEdit::MetadataEdit(std::unique_ptr<State> state) : m_state(std::move(state)) {}
MetadataEdit::MetadataEdit(MetadataEdit&&) noexcept = default;
MetadataEdit::~MetadataEdit() {
    if (m_state && !m_state->done)
        roll_back();
}

Result<MetadataEdit> MetadataEdit::begin(const AppPaths& paths) {
    auto kept = VELM_TRY(prepare_kept(paths));
    auto state = std::make_unique<State>();
    state->data_dir = paths.data_dir;
    {
        std::lock_guard guard(g_cache_mutex);
        if (g_cache && g_cache->index == kept.index && g_cache->generation == kept.generation) {
            kept.index.reset();
            if (g_cache->index.use_count() > 1) {
                // A reader still holds this version: it keeps it, the edit changes a copy.
                g_cache->index = std::make_shared<MetadataFile>(*g_cache->index);
                g_cache->by_id.clear();
            }
            state->index = g_cache->index;
            state->in_cache = true;
        }
    }
    if (!state->in_cache)
        state->index = std::make_shared<MetadataFile>(*kept.index);
    return MetadataEdit(std::move(state));
}

const MetadataFile& MetadataEdit::index() const {
    return *m_state->index;
}

NoteMetadata& MetadataEdit::change(std::size_t position) {
    auto& state = *m_state;
    NoteMetadata& entry = state.index->notes.at(position);
    bool recorded = std::any_of(state.before.begin(), state.before.end(),
                                [&](const State::Before& b) { return b.position == position; });
    if (!state.in_cache) {
        if (!recorded)
            state.before.push_back({position, entry, nullptr});
        return entry;
    }
    std::lock_guard guard(g_cache_mutex);
    if (!recorded)
        state.before.push_back({position, entry, g_cache->texts[position]});
    g_cache->texts[position].reset();
    g_cache->by_id.clear();
    g_cache->generation = next_generation();
    return entry;
}

void MetadataEdit::roll_back() {
    auto& state = *m_state;
    state.done = true;
    if (state.before.empty() || !state.in_cache)
        return;
    std::lock_guard guard(g_cache_mutex);
    if (!g_cache || g_cache->index != state.index)
        return;
    for (auto it = state.before.rbegin(); it != state.before.rend(); ++it) {
        state.index->notes[it->position] = it->entry;
        g_cache->texts[it->position] = it->texts;
    }
    g_cache->by_id.clear();
    g_cache->generation = next_generation();
}

namespace {

// The index text after an edit: the changed entries' parts replaced in the text last written,
// when it is known; else written whole. Leaves it in cache.file_text.
// `changed`: position and the texts the entry had when the kept text was written.
Result<> edited_file_text(const MetadataFile& index,
                          const std::vector<std::pair<std::size_t, TextsPtr>>& changed, IndexCache& cache) {
    const auto& notes = index.notes;
    auto& kept = cache.file_text;
    bool patchable =
        kept && kept->offsets.size() == notes.size() &&
        std::all_of(changed.begin(), changed.end(), [](const auto& c) { return c.second != nullptr; });
    if (!patchable) {
        if (!kept)
            kept = std::make_shared<FileText>();
        auto made = index_file_text(index, cache.texts, cache.order_text, *kept);
        if (!made)
            kept.reset();
        return made;
    }
    for (const auto& [position, before] : changed) {
        auto& texts = cache.texts[position];
        if (!texts) {
            auto written = write_entry_texts(notes[position]);
            if (!written) {
                kept.reset();
                return fail(written.error());
            }
            texts = std::move(*written);
        }
        const std::size_t at = kept->offsets[position];
        const std::size_t old_size = before->file_text.size();
        kept->text.replace(at, old_size, texts->file_text);
        const auto delta =
            static_cast<std::ptrdiff_t>(texts->file_text.size()) - static_cast<std::ptrdiff_t>(old_size);
        if (delta != 0)
            for (std::size_t i = position + 1; i < kept->offsets.size(); ++i)
                kept->offsets[i] =
                    static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kept->offsets[i]) + delta);
    }
    return {};
}

} // namespace

Result<> MetadataEdit::save() {
    auto& state = *m_state;
    if (!state.in_cache) {
        state.done = true;
        return save_index(state.data_dir, std::move(state.index));
    }
    VELM_TRY(create_folder(state.data_dir));
    hold_data_folder_lock(state.data_dir);
    fs::path file = state.data_dir / kMetadataFileName;
    std::shared_ptr<FileText> file_text;
    Result<> made;
    {
        std::lock_guard guard(g_cache_mutex);
        if (!g_cache || g_cache->index != state.index) {
            // The kept index went away meanwhile (a failed write elsewhere): the edit is saved
            // the ordinary way.
            state.in_cache = false;
        } else {
            std::vector<std::pair<std::size_t, TextsPtr>> changed;
            for (const auto& b : state.before)
                changed.emplace_back(b.position, b.texts);
            made = edited_file_text(*state.index, changed, *g_cache);
            file_text = g_cache->file_text;
        }
    }
    if (!state.in_cache) {
        state.done = true;
        return save_index(state.data_dir, std::make_shared<MetadataFile>(*state.index));
    }
    auto written = made ? write_json_text_atomic(file, file_text->text) : made;
    auto identity = identity_of(file);
    std::lock_guard guard(g_cache_mutex);
    state.done = true;
    if (!g_cache || g_cache->index != state.index)
        return written;
    if (written && identity) {
        g_cache->identity = *identity;
        g_cache->generation = next_generation();
        return {};
    }
    g_cache->file_text.reset();
    if (!written && identity && *identity == g_cache->identity) {
        // Nothing reached metadata.json: memory goes back to what the file holds.
        for (auto it = state.before.rbegin(); it != state.before.rend(); ++it) {
            state.index->notes[it->position] = it->entry;
            g_cache->texts[it->position] = it->texts;
        }
        g_cache->by_id.clear();
        g_cache->generation = next_generation();
        return written;
    }
    g_cache.reset();
    return written;
}

// ---- Answers --------------------------------------------------------------------------------------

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
    std::vector<TextsPtr> parts;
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

// ---- Folder listings ------------------------------------------------------------------------------

bool note_file_listed(const fs::path& data_dir, const NoteMetadata& entry) {
    if (!entry_names_plain_file(entry.file_name, entry.category))
        return false;
    return category_listing(data_dir, entry.category)->names->contains(entry.file_name);
}

struct NoteFileListings::Folders {
    std::unordered_map<std::string, std::shared_ptr<const FolderListing>> by_category;
};

NoteFileListings::NoteFileListings(fs::path data_dir)
    : m_data_dir(std::move(data_dir)), m_folders(std::make_unique<Folders>()) {}
NoteFileListings::~NoteFileListings() = default;

bool NoteFileListings::contains(const NoteMetadata& entry) {
    if (!is_plain_name(entry.file_name))
        return false;
    auto [it, fresh] = m_folders->by_category.try_emplace(entry.category);
    if (fresh)
        it->second = category_listing(m_data_dir, entry.category);
    return it->second->names->contains(entry.file_name);
}

FolderVersions NoteFileListings::versions() const {
    FolderVersions out;
    out.reserve(m_folders->by_category.size());
    for (const auto& [category, listing] : m_folders->by_category)
        out.emplace_back(category, listing->version);
    return out;
}

bool NoteFileListings::still_current(const fs::path& data_dir, const FolderVersions& versions) {
    return std::all_of(versions.begin(), versions.end(), [&](const auto& folder) {
        return category_listing(data_dir, folder.first)->version == folder.second;
    });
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

// What the list needs of a note file: the whole text up to the size a note may open with, of a
// larger file only that much from its start (cut at a character's start), so that a log or a
// sync tool's placeholder of any size costs the rebuild a bounded read. Text that is not UTF-8
// lists as an empty note.
std::string note_text_for_listing(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    auto prefix = read_regular_file_prefix_fd(fd, kMaxNoteFileBytes);
    if (!prefix)
        return {};
    std::string& text = prefix->bytes;
    if (!prefix->whole) {
        std::size_t start = text.size();
        while (start > 0 && text.size() - start < 3 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
            --start;
        if (start > 0) {
            const auto lead = static_cast<unsigned char>(text[start - 1]);
            const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (text.size() - (start - 1) < length)
                text.resize(start - 1);
        }
    }
    if (!is_valid_utf8(text))
        return {};
    return std::move(text);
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
        // A link that leads out of the notes folder names no note of ours.
        const fs::path data_dir =
            category.empty() ? folder.parent_path() : folder.parent_path().parent_path();
        if (entry.is_symlink(type_ec) && !note_file_stays_inside(data_dir, entry.path()))
            continue;
        std::string stem = name.substr(0, name.size() - 3);
        std::size_t underscore = stem.find('_');
        std::string id = underscore == std::string::npos ? stem : stem.substr(0, underscore);
        std::string content = note_text_for_listing(entry.path());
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
        std::error_code type_ec;
        if ((it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) || !is_folder(it->path()))
            continue;
        VELM_TRY(scan_note_folder(it->path(), path_text(it->path().filename()), index.notes));
    }
    if (ec)
        return fail(app_error_from_io(ec));
    // Two files of one id (a copy made by hand or by a sync tool, or a write cut short): the first
    // met keeps the id, each further one gets a fresh id of its own, so that every note can be
    // reached and none is dropped. Its file keeps its name until the note is next saved.
    std::unordered_set<std::string> seen;
    for (auto& entry : index.notes)
        if (!seen.insert(entry.id).second) {
            entry.id = new_uuid_v4();
            seen.insert(entry.id);
        }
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
