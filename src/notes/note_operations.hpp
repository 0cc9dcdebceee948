#pragma once
// Reading, creating, updating and deleting single notes. Each body takes the note-store lock for
// its whole run (the update also the capture-document lock, second). A create or update whose
// text would make a file larger than a note may open with is refused before anything is written.

#include "core/error.hpp"
#include "core/note_index.hpp"
#include "core/paths.hpp"

#include <string>
#include <string_view>

namespace velm::notes {

Result<Note> read_note(const AppPaths& paths, std::string_view id);
Result<Note> insert_note(const AppPaths& paths, const SaveNoteRequest& request);
// What a window knew of the note when it saved: the update time of the version it loaded or last
// saved. When the note has changed since (another window saved it), the save still goes through,
// and the version it replaces is kept as an outside version is (moved to the trash, never written
// over); `other_version_kept` then says so, for the window to tell the user.
struct KnownVersion {
    UtcTime updated_at{};
    bool other_version_kept = false;
    // When kept: the update time of the version replaced (the window that saved it holds that
    // one) and the visible name it has in the trash.
    UtcTime replaced_updated_at{};
    std::string kept_as;
};
Result<Note> update_note(const AppPaths& paths, std::string_view id, const SaveNoteRequest& request,
                         KnownVersion* known = nullptr);
// The file goes to the recycle bin before the index forgets the note, so a refused move keeps it
// listed; the attachment folder is removed for good afterwards.
Result<> delete_note(const AppPaths& paths, std::string_view id);
// Removes <data>/images/<id> with its contents; the caller holds the note-store lock.
Result<> delete_note_images(const AppPaths& paths, std::string_view id);

Note note_from_metadata(const NoteMetadata& entry, std::string content);

} // namespace velm::notes
