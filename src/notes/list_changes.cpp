#include "notes/list_changes.hpp"

#include "notes/metadata_store.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_set>

namespace velm::notes {

namespace {

// The version of the kept index that the pages' lists show, as far as this process announced it
// (0: none yet). A change of the kept index that no announcement described (metadata.json read
// again after another program wrote it, a rebuild, an order stored on the way) leaves it behind,
// and the next change is then announced without a description, so every page reads the list.
std::atomic<std::uint64_t> g_announced{0};

const NoteMetadata* find_entry(const MetadataFile& index, std::string_view id) {
    for (const auto& entry : index.notes)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

std::optional<std::size_t> last_position(const std::vector<std::string>& order, std::string_view id) {
    for (std::size_t i = order.size(); i > 0; --i)
        if (order[i - 1] == id)
            return i - 1;
    return std::nullopt;
}

// Whether `entry` goes before every other entry that noteOrder does not place: those sort newest
// first, and an equal time is decided by the stored order, which is not looked into here.
bool newest_unplaced(const MetadataFile& index, const NoteMetadata& entry, bool manual) {
    std::unordered_set<std::string_view> placed;
    if (manual)
        placed.insert(index.note_order->begin(), index.note_order->end());
    for (const auto& other : index.notes) {
        if (&other == &entry || (manual && placed.contains(other.id)))
            continue;
        if (other.updated_at >= entry.updated_at)
            return false;
    }
    return true;
}

bool any_unplaced(const MetadataFile& index, const NoteMetadata& entry) {
    std::unordered_set<std::string_view> placed(index.note_order->begin(), index.note_order->end());
    return std::ranges::any_of(index.notes,
                               [&](const NoteMetadata& other) { return &other != &entry && !placed.contains(other.id); });
}

} // namespace

std::optional<ListEntryChange> entry_place(const MetadataFile& index, std::string_view id, EntryChangeKind kind) {
    const NoteMetadata* entry = find_entry(index, id);
    if (!entry)
        return std::nullopt;
    const bool manual = index.note_order && !index.note_order->empty();
    std::optional<std::size_t> position;
    if (manual)
        position = last_position(*index.note_order, id);
    ListEntryChange change{*entry, ListEntryChange::Place::first, {}};
    switch (kind) {
    case EntryChangeKind::moved:
        // A move writes noteOrder from the list it made: the id before it there is the entry
        // before it in the list.
        if (!position)
            return std::nullopt;
        if (*position > 0) {
            change.place = ListEntryChange::Place::after;
            change.after = (*index.note_order)[*position - 1];
        }
        return change;
    case EntryChangeKind::saved:
        // A placed note keeps its place in noteOrder, and so among the listed notes.
        if (position) {
            change.place = ListEntryChange::Place::same;
            return change;
        }
        if (!newest_unplaced(index, *entry, manual))
            return std::nullopt;
        return change;
    case EntryChangeKind::created:
        if (manual) {
            // At the front of noteOrder, which puts it after every note that noteOrder lacks.
            if (!position || *position != 0 || any_unplaced(index, *entry))
                return std::nullopt;
            return change;
        }
        if (!newest_unplaced(index, *entry, false))
            return std::nullopt;
        return change;
    }
    return std::nullopt;
}

ListChangeBase ListChangeBase::take(const AppPaths& paths) {
    ListChangeBase base;
    // Only the number is kept: an index held across the change would be copied by its edit.
    auto kept = prepare_and_load_kept(paths);
    if (!kept)
        return base;
    base.m_generation = kept->generation;
    base.m_current = kept->generation == g_announced.load();
    return base;
}

std::optional<ListChange> ListChangeBase::announce(std::uint64_t generation, std::optional<ListChange> change) const {
    g_announced.store(generation);
    if (!m_current)
        return std::nullopt;
    return change;
}

std::optional<ListChange> ListChangeBase::entry_changed(const AppPaths& paths, std::string_view id,
                                                        EntryChangeKind kind) const {
    auto kept = prepare_and_load_kept(paths);
    if (!kept)
        return std::nullopt;
    // Nothing was written (a move into the note's own category): nothing to apply.
    const std::uint64_t generation = kept->generation;
    if (generation == m_generation)
        return announce(generation, ListChange{});
    auto place = entry_place(*kept->index, id, kind);
    kept->index.reset();
    if (!place)
        return announce(generation, std::nullopt);
    ListChange change;
    change.changed.push_back(std::move(*place));
    return announce(generation, std::move(change));
}

std::optional<ListChange> ListChangeBase::entry_removed(const AppPaths& paths, std::string_view id) const {
    auto kept = prepare_and_load_kept(paths);
    if (!kept)
        return std::nullopt;
    ListChange change;
    change.removed.emplace_back(id);
    return announce(kept->generation, std::move(change));
}

std::optional<ListChange> ListChangeBase::unchanged(const AppPaths& paths) const {
    auto kept = prepare_and_load_kept(paths);
    if (!kept)
        return std::nullopt;
    return announce(kept->generation, ListChange{});
}

void note_list_announced_whole(const AppPaths& paths) {
    if (auto kept = prepare_and_load_kept(paths))
        g_announced.store(kept->generation);
}

void note_list_handed_out(std::uint64_t generation) {
    std::uint64_t none = 0;
    g_announced.compare_exchange_strong(none, generation);
}

} // namespace velm::notes
