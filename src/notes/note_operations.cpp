#include "notes/note_operations.hpp"

#include "core/atomic_file.hpp"
#include "core/path_ops.hpp"
#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "core/ui_language.hpp"
#include "core/unicode_text.hpp"
#include "core/time.hpp"
#include "notes/capture_documents.hpp"
#include "notes/categories.hpp"
#include "notes/file_ops.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_rules.hpp"
#include "notes/store_lock.hpp"
#include "notes/uuid.hpp"
#include "platform/trash.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::notes {

namespace fs = std::filesystem;

Note note_from_metadata(const NoteMetadata& entry, std::string content) {
    return Note{entry.id,         entry.title,      entry.file_name,  entry.category,
                entry.created_at, entry.updated_at, entry.word_count, std::move(content)};
}

namespace {

// Whether an entry of the index still names this file (a hand-edited or merged index can give
// two entries one file): such a file is still that other note's text, never ours to take.
bool named_by_an_entry(const AppPaths& paths, const MetadataFile& index, const fs::path& path) {
    return std::any_of(index.notes.begin(), index.notes.end(), [&](const NoteMetadata& other) {
        auto other_path = stored_note_path(paths.data_dir, other.file_name, other.category);
        return other_path && (paths_equal(*other_path, path) || same_file(*other_path, path));
    });
}

// The language the names kept in the trash are written in: the interface's.
UiLanguage names_language(const AppPaths& paths) {
    auto config = load_config(paths);
    return config ? resolve_locale(config->locale) : UiLanguage::SimplifiedChinese;
}

std::tm local_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

// A second name for a replaced version of a note, beside it, visible and saying what it is: the
// name it goes to the trash under. A name already taken gets a number.
Result<fs::path> link_replaced_version(const AppPaths& paths, const fs::path& file, std::string_view title) {
    const UiLanguage language = names_language(paths);
    const std::tm local = local_now();
    for (unsigned attempt = 1;; ++attempt) {
        const std::string name = replaced_version_file_name(title, language, local, attempt);
        // The trash would rename a second item of a name it holds: the name told would be wrong.
        if (attempt < 100 && platform::trash_holds_name(file, name))
            continue;
        fs::path kept = file.parent_path() / name;
        if (::link(file.c_str(), kept.c_str()) == 0)
            return kept;
        if (errno != EEXIST || attempt >= 100)
            return fail(app_error_from_errno(errno));
    }
}

// Moves a replaced version of a note to the trash under its visible name; on any failure the file
// keeps its own name. The name it has in the trash, or nothing.
std::optional<std::string> trash_replaced_version(const AppPaths& paths, const fs::path& file, std::string_view title) {
    auto kept = link_replaced_version(paths, file, title);
    if (!kept)
        return move_to_recycle_bin(file) ? std::optional<std::string>(path_text(file.filename())) : std::nullopt;
    if (!move_to_recycle_bin(*kept)) {
        ::unlink(kept->c_str());
        return std::nullopt;
    }
    ::unlink(file.c_str());
    return path_text(kept->filename());
}

} // namespace

Result<Note> read_note(const AppPaths& paths, std::string_view id) {
    auto lock = VELM_TRY(lock_note_store());
    auto index = VELM_TRY(prepare_and_load_shared(paths));
    auto entry = std::find_if(index->notes.begin(), index->notes.end(),
                              [&](const NoteMetadata& n) { return n.id == id; });
    if (entry == index->notes.end())
        return fail(note_not_found(id));
    auto path = VELM_TRY(stored_note_path(paths.data_dir, entry->file_name, entry->category));
    std::optional<FileIdentity> identity;
    auto content = VELM_TRY(read_note_file(paths.data_dir, path, &identity));
    remember_note_file(paths.data_dir, entry->id, identity);
    return note_from_metadata(*entry, std::move(content));
}

Result<Note> insert_note(const AppPaths& paths, const SaveNoteRequest& request) {
    VELM_TRY(check_note_text_size(request.content));
    auto lock = VELM_TRY(lock_note_store());
    auto index = VELM_TRY(prepare_and_load(paths));
    std::string id = new_uuid_v4();
    UtcTime now = utc_now();
    std::string file_name = note_file_name(id, request.title);
    std::string category = VELM_TRY(resolve_category(paths.data_dir, request.category));
    NoteMetadata entry{id,
                       request.title,
                       file_name,
                       category,
                       now,
                       now,
                       count_words(request.content),
                       note_preview(request.content)};
    fs::path path = note_file_path(paths.data_dir, file_name, category);
    VELM_TRY(write_note_text(path, request.content));
    push_note_metadata(index, entry);
    if (auto saved = save_metadata(paths.data_dir, std::move(index)); !saved) {
        // A file the index does not name would come back as a second note at the next rebuild.
        std::error_code ignored;
        fs::remove(path, ignored);
        return fail(saved.error());
    }
    remember_note_file(paths.data_dir, id, file_identity(path));
    return note_from_metadata(entry, request.content);
}

Result<Note> update_note(const AppPaths& paths, std::string_view id, const SaveNoteRequest& request,
                         KnownVersion* known) {
    auto store = VELM_TRY(lock_note_store());
    auto documents = VELM_TRY(lock_capture_documents());
    // The kept index is changed in place; a failure before the save leaves it as it was.
    auto edit = VELM_TRY(MetadataEdit::begin(paths));
    const MetadataFile& index = edit.index();
    std::string category = VELM_TRY(resolve_category(paths.data_dir, request.category));
    auto document = VELM_TRY(load_capture_document(paths.data_dir, id, index));
    std::string content =
        document ? ensure_capture_link(request.content, document->image.path) : request.content;
    // The text as it would be written, the capture link included.
    VELM_TRY(check_note_text_size(content));

    auto found = std::find_if(index.notes.begin(), index.notes.end(),
                              [&](const NoteMetadata& n) { return n.id == id; });
    if (found == index.notes.end())
        return fail(note_not_found(id));
    std::string old_file_name = found->file_name;
    std::string old_category = found->category;
    const std::string old_title = found->title;
    const UtcTime replaced_updated_at = found->updated_at;
    std::string new_file_name = note_file_name(id, request.title);
    fs::path new_path = note_file_path(paths.data_dir, new_file_name, category);
    fs::path old_path = VELM_TRY(stored_note_path(paths.data_dir, old_file_name, old_category));
    bool same_path = paths_equal(old_path, new_path);
    // A file rewritten by someone else since this store last read or wrote it (a sync tool's new
    // file and rename) holds text the page never saw: it goes to the trash, as the previous file
    // of a title change does, instead of being written over.
    bool rewritten_outside = false;
    // Saved by another window since this one loaded it: that text is kept the same way.
    const bool other_version = known != nullptr && known->updated_at != found->updated_at;
    if (same_path) {
        auto remembered = remembered_note_file(paths.data_dir, id);
        struct stat st {};
        rewritten_outside = ::lstat(old_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                            (other_version || (remembered && file_identity(old_path) != remembered));
    }
    bool new_path_was_there = entry_exists(new_path);
    std::string kept_name;
    if (rewritten_outside) {
        // The new text is on disk beside the outside version, and the outside version keeps a
        // second name, before the new text takes the note's name: whatever stops the save (a
        // full disk, a volume without a trash, a kill), the note's file is there at every moment
        // and the outside text is either in the trash or still on disk.
        fs::path folder = new_path.parent_path();
        std::string tag = new_uuid_v4();
        fs::path staged = hidden_sibling(new_path, tag, ".tmp");
        // The trash keeps its own record beside it as "<name>.trashinfo" and may number the name,
        // so this one leaves room for both.
        VELM_TRY(write_note_text(staged, content));
        auto linked = link_replaced_version(paths, old_path, found->title);
        if (!linked) {
            ::unlink(staged.c_str());
            return fail(linked.error());
        }
        fs::path kept = *linked;
        kept_name = path_text(kept.filename());
        if (::rename(staged.c_str(), new_path.c_str()) != 0) {
            int err = errno;
            ::unlink(staged.c_str());
            ::unlink(kept.c_str());
            return fail(app_error_from_errno(err));
        }
        (void)sync_directory(folder);
        if (auto trashed = move_to_recycle_bin(kept); !trashed) {
            // The outside text takes its name back: a save that cannot keep it changes nothing.
            (void)::rename(kept.c_str(), new_path.c_str());
            (void)sync_directory(folder);
            return fail(trashed.error());
        }
    } else {
        VELM_TRY(write_note_text(new_path, content));
    }
    auto written = file_identity(new_path);

    bool stale = old_file_name != new_file_name || old_category != category;
    NoteMetadata& entry = edit.change(static_cast<std::size_t>(found - index.notes.begin()));
    entry.title = request.title;
    entry.file_name = new_file_name;
    entry.category = category;
    entry.updated_at = utc_now();
    entry.word_count = count_words(content);
    entry.preview = note_preview(content);
    Note result = note_from_metadata(entry, std::move(content));
    if (auto saved = edit.save(); !saved) {
        // The index still names the previous file: a new one beside it would be a second copy
        // of the note at the next rebuild.
        if (!same_path && !new_path_was_there) {
            std::error_code ignored;
            fs::remove(new_path, ignored);
        } else {
            remember_note_file(paths.data_dir, id, written);
        }
        return fail(saved.error());
    }
    remember_note_file(paths.data_dir, id, written);
    bool old_trashed = false;
    std::string kept_as = rewritten_outside ? kept_name : std::string();
    if (stale && entry_exists(old_path) && !same_file(old_path, new_path) &&
        !named_by_an_entry(paths, edit.index(), old_path)) {
        if (other_version) {
            // The other window's text under its former title: in the trash it says what it is.
            if (auto kept = trash_replaced_version(paths, old_path, old_title)) {
                old_trashed = true;
                kept_as = *kept;
            }
        } else {
            old_trashed = static_cast<bool>(move_to_recycle_bin(old_path));
        }
    }
    if (known != nullptr) {
        known->other_version_kept = other_version && (rewritten_outside || old_trashed);
        if (known->other_version_kept) {
            known->replaced_updated_at = replaced_updated_at;
            known->kept_as = kept_as;
        }
    }
    return result;
}

Result<> delete_note(const AppPaths& paths, std::string_view id) {
    auto lock = VELM_TRY(lock_note_store());
    auto index = VELM_TRY(prepare_and_load(paths));
    auto entry = std::find_if(index.notes.begin(), index.notes.end(),
                              [&](const NoteMetadata& n) { return n.id == id; });
    if (entry == index.notes.end())
        return fail(note_not_found(id));
    // An entry whose names lead elsewhere loses its place in the index; what it named is not ours.
    auto path = stored_note_path(paths.data_dir, entry->file_name, entry->category);
    index.notes.erase(entry);
    if (index.note_order)
        std::erase(*index.note_order, std::string(id));
    if (path && entry_exists(*path) && !named_by_an_entry(paths, index, *path))
        VELM_TRY(move_to_recycle_bin(*path));
    VELM_TRY(save_metadata(paths.data_dir, std::move(index)));
    remember_note_file(paths.data_dir, id, std::nullopt);
    (void)delete_note_images(paths, id);
    return {};
}

Result<> delete_note_images(const AppPaths& paths, std::string_view id) {
    VELM_TRY(validate_note_id(id));
    auto documents = VELM_TRY(lock_capture_documents());
    fs::path folder = note_images_dir(paths.data_dir, id);
    if (!entry_exists(folder))
        return {};
    // Only ever below "images": a folder that is a link leading elsewhere is not followed.
    std::error_code ec;
    bool is_link = fs::is_symlink(fs::symlink_status(folder, ec));
    if (is_link || !is_folder(folder) || !lies_strictly_inside(folder, paths.data_dir / "images"))
        return fail("unsafePath", "便签编号无效");
    fs::remove_all(folder, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    return {};
}

} // namespace velm::notes
