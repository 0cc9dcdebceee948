#include "notes/note_order.hpp"

#include "notes/file_ops.hpp"
#include "notes/list_changes.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_rules.hpp"
#include "notes/store_lock.hpp"

#include <algorithm>
#include <mutex>

namespace velm::notes {

OrderPositions order_positions(const MetadataFile& index) {
    OrderPositions positions;
    if (!index.note_order)
        return positions;
    const auto& order = *index.note_order;
    for (std::size_t i = 0; i < order.size(); ++i)
        positions[order[i]] = i;
    return positions;
}

bool compare_note_order(const OrderPositions& positions, const NoteMetadata& a, const NoteMetadata& b) {
    if (!positions.empty()) {
        auto pa = positions.find(a.id);
        auto pb = positions.find(b.id);
        bool has_a = pa != positions.end();
        bool has_b = pb != positions.end();
        if (has_a != has_b)
            return !has_a;
        if (has_a && pa->second != pb->second)
            return pa->second < pb->second;
    }
    return a.updated_at > b.updated_at;
}

bool note_file_exists(const AppPaths& paths, const NoteMetadata& entry) {
    return note_file_listed(paths.data_dir, entry);
}

namespace {

// The shown entries in display order, as positions in `index`: each entry's place in noteOrder is
// looked up once, not in every comparison.
std::vector<std::size_t> ordered_positions(NoteFileListings& listings, const MetadataFile& index) {
    struct Keyed {
        std::size_t at;
        bool placed;
        std::size_t position;
    };
    OrderPositions positions = order_positions(index);
    std::vector<Keyed> keyed;
    keyed.reserve(index.notes.size());
    for (std::size_t i = 0; i < index.notes.size(); ++i) {
        const auto& entry = index.notes[i];
        if (!listings.contains(entry))
            continue;
        auto found = positions.find(entry.id);
        keyed.push_back({i, found != positions.end(), found != positions.end() ? found->second : 0});
    }
    const bool manual = !positions.empty();
    const auto& notes = index.notes;
    std::stable_sort(keyed.begin(), keyed.end(), [manual, &notes](const Keyed& a, const Keyed& b) {
        if (manual) {
            if (a.placed != b.placed)
                return !a.placed;
            if (a.placed && a.position != b.position)
                return a.position < b.position;
        }
        return notes[a.at].updated_at > notes[b.at].updated_at;
    });
    std::vector<std::size_t> out;
    out.reserve(keyed.size());
    for (const auto& k : keyed)
        out.push_back(k.at);
    return out;
}

// The last list made, with what it was derived from: one version of the kept index and the
// listings of the folders its entries name. While both hold (checked on every request: a look at
// each folder, no reading), the list and its answer text are the same, so a library that did not
// change answers from here. Any save or edit of the index gives it another version, and any
// change of a folder's names another listing version, which is how every write path, ours or
// another program's, makes the next request derive the list again.
struct ListCache {
    std::filesystem::path data_dir;
    std::uint64_t generation = 0;
    FolderVersions folders;
    std::shared_ptr<const std::vector<std::size_t>> order;
    std::shared_ptr<const std::string> text; // written on first request
};

std::mutex g_list_mutex;
std::shared_ptr<ListCache> g_list; // guarded by g_list_mutex

// Under the note-store lock.
Result<std::pair<OrderedNotes, std::shared_ptr<ListCache>>> current_list(const AppPaths& paths) {
    auto kept = VELM_TRY(prepare_and_load_kept(paths));
    note_list_handed_out(kept.generation);
    std::shared_ptr<ListCache> cached;
    {
        std::lock_guard guard(g_list_mutex);
        cached = g_list;
    }
    if (cached && cached->generation == kept.generation && cached->data_dir == paths.data_dir &&
        NoteFileListings::still_current(paths.data_dir, cached->folders))
        return std::pair{OrderedNotes{std::move(kept.index), cached->order}, cached};
    NoteFileListings listings(paths.data_dir);
    auto made = std::make_shared<ListCache>();
    made->data_dir = paths.data_dir;
    made->generation = kept.generation;
    made->order = std::make_shared<const std::vector<std::size_t>>(ordered_positions(listings, *kept.index));
    made->folders = listings.versions();
    {
        std::lock_guard guard(g_list_mutex);
        g_list = made;
    }
    return std::pair{OrderedNotes{std::move(kept.index), made->order}, made};
}

} // namespace

std::vector<NoteMetadata> ordered_note_list(const AppPaths& paths, const MetadataFile& index) {
    NoteFileListings listings(paths.data_dir);
    std::vector<NoteMetadata> list;
    auto order = ordered_positions(listings, index);
    list.reserve(order.size());
    for (std::size_t at : order)
        list.push_back(index.notes[at]);
    return list;
}

Result<OrderedNotes> read_ordered_notes(const AppPaths& paths) {
    auto lock = VELM_TRY(lock_note_store());
    auto current = VELM_TRY(current_list(paths));
    return std::move(current.first);
}

Result<std::vector<NoteMetadata>> read_note_list(const AppPaths& paths) {
    auto ordered = VELM_TRY(read_ordered_notes(paths));
    std::vector<NoteMetadata> list;
    list.reserve(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i)
        list.push_back(ordered[i]);
    return list;
}

Result<std::shared_ptr<const std::string>> read_note_list_text(const AppPaths& paths) {
    auto lock = VELM_TRY(lock_note_store());
    auto [ordered, cache] = VELM_TRY(current_list(paths));
    {
        std::lock_guard guard(g_list_mutex);
        if (cache->text)
            return cache->text;
    }
    std::vector<const NoteMetadata*> entries;
    entries.reserve(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i)
        entries.push_back(&ordered[i]);
    auto text = std::make_shared<const std::string>(VELM_TRY(metadata_list_answer_text(entries)));
    std::lock_guard guard(g_list_mutex);
    cache->text = text;
    return text;
}

Result<std::vector<NoteMetadata>> initialize_note_order(const AppPaths& paths) {
    auto lock = VELM_TRY(lock_note_store());
    auto index = VELM_TRY(prepare_and_load(paths));
    auto list = ordered_note_list(paths, index);
    if (!index.note_order) {
        std::vector<std::string> ids;
        ids.reserve(list.size());
        for (const auto& entry : list)
            ids.push_back(entry.id);
        index.note_order = std::move(ids);
        VELM_TRY(save_metadata(paths.data_dir, index));
    }
    if (auto kept = prepare_and_load_kept(paths))
        note_list_handed_out(kept->generation);
    return list;
}

} // namespace velm::notes
