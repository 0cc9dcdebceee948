#pragma once
// The ordered note list: the index entries whose file exists, the manual order noteOrder first
// (notes it does not know above all others), then the newest change first.

#include "core/error.hpp"
#include "core/note_index.hpp"
#include "core/paths.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velm::notes {

using OrderPositions = std::unordered_map<std::string_view, std::size_t>;

// Each id's last place in noteOrder. The views point into `index`.
OrderPositions order_positions(const MetadataFile& index);
bool compare_note_order(const OrderPositions& positions, const NoteMetadata& a, const NoteMetadata& b);
bool note_file_exists(const AppPaths& paths, const NoteMetadata& entry);
// Filter and stable sort; no lock, nothing written.
std::vector<NoteMetadata> ordered_note_list(const AppPaths& paths, const MetadataFile& index);

Result<std::vector<NoteMetadata>> read_note_list(const AppPaths& paths);
// The same list as the compact JSON text a command answers with, written from the kept entries
// and shared: an unchanged library answers from the text kept for it.
Result<std::shared_ptr<const std::string>> read_note_list_text(const AppPaths& paths);

// The ordered list without copies: the entries stay in `index`, which the list holds.
struct OrderedNotes {
    std::shared_ptr<const MetadataFile> index;
    std::shared_ptr<const std::vector<std::size_t>> order; // positions in index->notes, in list order
    std::size_t size() const { return order->size(); }
    const NoteMetadata& operator[](std::size_t i) const { return index->notes[(*order)[i]]; }
};
Result<OrderedNotes> read_ordered_notes(const AppPaths& paths);
// Stores the current list's ids as noteOrder when there is none yet.
Result<std::vector<NoteMetadata>> initialize_note_order(const AppPaths& paths);

} // namespace velm::notes
