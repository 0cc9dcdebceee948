#pragma once
// What one change of the library did to the ordered note list, so that the pages apply it to the
// list they hold instead of reading the whole list again. A change is described only when the
// pages' lists are known to be the library as last announced (nothing read from disk or written
// without an announcement since) and its effect on the order is certain; otherwise there is none,
// and the pages read the list whole as before.

#include "core/note_index.hpp"
#include "core/paths.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::notes {

struct ListEntryChange {
    enum class Place {
        same,  // where the entry stood before
        first, // at the front of the list
        after, // right after the entry `after`
    };
    NoteMetadata entry;
    Place place = Place::same;
    std::string after;

    bool operator==(const ListEntryChange&) const = default;
};

// Applied in this order: the removed ids taken out, then each changed entry taken out (when it
// is there) and put back at its place.
struct ListChange {
    std::vector<ListEntryChange> changed;
    std::vector<std::string> removed;

    bool operator==(const ListChange&) const = default;
};

enum class EntryChangeKind {
    saved,   // its text, title or category saved; its place in noteOrder untouched
    created, // new, put at the front of noteOrder when there is one
    moved,   // moved by a move, which writes noteOrder from the list
};

// Taken right before a change of this process.
class ListChangeBase {
  public:
    static ListChangeBase take(const AppPaths& paths);

    // After the change of the one note `id`.
    std::optional<ListChange> entry_changed(const AppPaths& paths, std::string_view id, EntryChangeKind kind) const;
    // After the note `id` was deleted.
    std::optional<ListChange> entry_removed(const AppPaths& paths, std::string_view id) const;
    // After a change that left every entry and the order as they were (a new category).
    std::optional<ListChange> unchanged(const AppPaths& paths) const;

  private:
    std::optional<ListChange> announce(std::uint64_t generation, std::optional<ListChange> change) const;
    std::uint64_t m_generation = 0;
    bool m_current = false;
};

// A change announced without a description: every page reads the list whole, so the list as it
// is now is the one the pages hold.
void note_list_announced_whole(const AppPaths& paths);
// A list handed out: the first one is what every page starts from.
void note_list_handed_out(std::uint64_t generation);

// Where the entry `id` stands in the ordered list of `index` after a change of it alone, when
// that follows from the order rule without deriving the list; nullopt when it does not.
std::optional<ListEntryChange> entry_place(const MetadataFile& index, std::string_view id, EntryChangeKind kind);

} // namespace velm::notes
