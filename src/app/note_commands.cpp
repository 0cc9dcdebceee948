#include "app/note_commands.hpp"

#include "app/desktop_setup.hpp"
#include "core/paths.hpp"
#include "core/time.hpp"
#include "core/unicode_text.hpp"
#include "notes/list_changes.hpp"
#include "notes/notes.hpp"

#include <utility>

namespace velm::app {

// Answers and events keep the member order the records are written in.
using json = shell::AnswerValue;

namespace {

// The shell's answers are plain JSON values; records go through their own writers first.
json metadata_json(const NoteMetadata& entry) {
    return json(note_metadata_to_value(entry));
}

// Events go out only after a successful body, whose locks are released by then, and after its
// answer, so that the saving page is not answered behind every window's handling of the change; a
// send that fails changes nothing about the answer.
void emit_event(shell::CommandCall& call, std::string_view event, json payload) {
    call.events_after_answer.emplace_back(std::string(event), std::move(payload));
}
void emit_notes_changed(shell::CommandCall& call) {
    emit_event(call, "notes-changed", nullptr);
}

} // namespace

// "notes-changed" says what the change did to the list when that is certain, so that the pages
// apply it instead of reading the whole list; null still means "read it again".
json list_change_json(const std::optional<notes::ListChange>& change) {
    if (!change)
        return json(nullptr);
    json changed = json::array();
    for (const auto& item : change->changed) {
        json one = json::object();
        one["note"] = metadata_json(item.entry);
        switch (item.place) {
        case notes::ListEntryChange::Place::same:
            one["place"] = "same";
            break;
        case notes::ListEntryChange::Place::first:
            one["place"] = "first";
            break;
        case notes::ListEntryChange::Place::after:
            one["place"] = "after";
            one["after"] = item.after;
            break;
        }
        changed.push_back(std::move(one));
    }
    json removed = json::array();
    for (const auto& id : change->removed)
        removed.push_back(id);
    json payload = json::object();
    payload["changed"] = std::move(changed);
    payload["removed"] = std::move(removed);
    return payload;
}

namespace {

void emit_notes_changed(shell::CommandCall& call, const std::optional<notes::ListChange>& change) {
    emit_event(call, "notes-changed", list_change_json(change));
}
void emit_notes_changed(shell::CommandCall& call, const AppPaths& paths) {
    notes::note_list_announced_whole(paths);
    emit_notes_changed(call);
}

// The outside-file commands answer a failure with the system's text alone.
template <typename T> Reply text_failure(const Result<T>& result) {
    return std::unexpected(Rejection::text(result.error().message));
}

// Lists and note texts grow with the library: written once as text from the kept entries.
LargeReply list_text(const std::vector<NoteMetadata>& list) {
    return JsonText{VELM_TRY(notes::metadata_list_answer_text(list))};
}
LargeReply note_text(const Note& note) { return JsonText{note_response(note)}; }

LargeReply notes_list(shell::CommandCall&) {
    auto paths = VELM_TRY(resolve_app_paths());
    return JsonText{{}, VELM_TRY(notes::read_note_list_text(paths))};
}

LargeReply notes_get(shell::CommandCall& call) {
    auto id = VELM_TRY(arg_text(call, "id"));
    auto paths = VELM_TRY(resolve_app_paths());
    auto note = VELM_TRY(notes::read_note(paths, id));
    return note_text(note);
}

LargeReply notes_create(shell::CommandCall& call) {
    auto request = VELM_TRY(arg_value<SaveNoteRequest>(call, "request"));
    auto paths = VELM_TRY(resolve_app_paths());
    auto base = notes::ListChangeBase::take(paths);
    auto note = VELM_TRY(notes::insert_note(paths, request));
    emit_notes_changed(call, base.entry_changed(paths, note.id, notes::EntryChangeKind::created));
    return note_text(note);
}

LargeReply notes_update(shell::CommandCall& call) {
    auto id = VELM_TRY(arg_text(call, "id"));
    auto request = VELM_TRY(arg_value<SaveNoteRequest>(call, "request"));
    // The version the page loaded or last saved; older callers (and MCP) send none.
    auto expected = VELM_TRY(arg_optional_text(call, "expectedUpdatedAt"));
    std::optional<notes::KnownVersion> known;
    if (expected) {
        auto time = parse_rfc3339(*expected);
        if (!time)
            return std::unexpected(Rejection(detail::invalid_arg(call, "expectedUpdatedAt", time.error().message)));
        known.emplace();
        known->updated_at = *time;
    }
    auto paths = VELM_TRY(resolve_app_paths());
    auto base = notes::ListChangeBase::take(paths);
    auto note = VELM_TRY(notes::update_note(paths, id, request, known ? &*known : nullptr));
    if (known && known->other_version_kept) {
        // The window that saved the replaced version is told first, so that it keeps its text in
        // view instead of following the list's reload to the new one.
        emit_event(call, "note-version-replaced",
                   json{{"id", note.id},
                        {"replacedUpdatedAt", format_rfc3339(known->replaced_updated_at)},
                        {"keptAs", known->kept_as}});
    }
    emit_notes_changed(call, base.entry_changed(paths, id, notes::EntryChangeKind::saved));
    if (known && known->other_version_kept) {
        // The page tells the user where the other window's text went.
        std::string text = note_response(note);
        text.insert(text.size() - 1,
                    ",\"otherVersionKept\":true,\"keptAs\":" + nlohmann::json(known->kept_as).dump());
        return JsonText{std::move(text)};
    }
    return note_text(note);
}

Reply notes_delete(shell::CommandCall& call) {
    auto id = VELM_TRY(arg_text(call, "id"));
    auto paths = VELM_TRY(resolve_app_paths());
    auto base = notes::ListChangeBase::take(paths);
    VELM_TRY(notes::delete_note(paths, id));
    emit_notes_changed(call, base.entry_removed(paths, id));
    return json(nullptr);
}

LargeReply notes_import_markdown(shell::CommandCall& call) {
    auto path = VELM_TRY(arg_text(call, "path"));
    auto category = VELM_TRY(arg_optional_text(call, "category"));
    auto paths = VELM_TRY(resolve_app_paths());
    auto base = notes::ListChangeBase::take(paths);
    auto note = VELM_TRY(notes::import_markdown_note(paths, path, category.value_or("")));
    emit_notes_changed(call, base.entry_changed(paths, note.id, notes::EntryChangeKind::created));
    return note_text(note);
}

Reply notes_export_markdown(shell::CommandCall& call) {
    auto id = VELM_TRY(arg_text(call, "id"));
    auto path = VELM_TRY(arg_text(call, "path"));
    auto paths = VELM_TRY(resolve_app_paths());
    VELM_TRY(notes::export_note_markdown(paths, id, path));
    return json(nullptr);
}

Reply notes_move_category(shell::CommandCall& call) {
    auto id = VELM_TRY(arg_text(call, "id"));
    auto category = VELM_TRY(arg_text(call, "category"));
    auto paths = VELM_TRY(resolve_app_paths());
    auto base = notes::ListChangeBase::take(paths);
    auto entry = VELM_TRY(notes::move_note_to_category(paths, id, category));
    emit_notes_changed(call, base.entry_changed(paths, id, notes::EntryChangeKind::moved));
    return metadata_json(entry);
}

LargeReply notes_move_position(shell::CommandCall& call) {
    auto id = VELM_TRY(arg_text(call, "id"));
    auto category = VELM_TRY(arg_text(call, "category"));
    auto anchor = VELM_TRY(arg_optional_text(call, "anchorId"));
    auto placement = VELM_TRY(arg_text(call, "placement"));
    auto paths = VELM_TRY(resolve_app_paths());
    auto base = notes::ListChangeBase::take(paths);
    auto list = VELM_TRY(notes::reposition_note(paths, id, category, anchor, placement));
    emit_notes_changed(call, base.entry_changed(paths, id, notes::EntryChangeKind::moved));
    return list_text(list);
}

LargeReply notes_initialize_order(shell::CommandCall&) {
    auto paths = VELM_TRY(resolve_app_paths());
    auto list = VELM_TRY(notes::initialize_note_order(paths));
    return list_text(list);
}

Reply categories_list(shell::CommandCall&) {
    auto paths = VELM_TRY(resolve_app_paths());
    auto names = VELM_TRY(notes::read_category_list(paths));
    return json(names);
}

Reply categories_create(shell::CommandCall& call) {
    auto name = VELM_TRY(arg_text(call, "name"));
    auto paths = VELM_TRY(resolve_app_paths());
    auto base = notes::ListChangeBase::take(paths);
    VELM_TRY(notes::insert_category(paths, name));
    emit_notes_changed(call, base.unchanged(paths));
    return json(nullptr);
}

Reply categories_rename(shell::CommandCall& call) {
    auto old_name = VELM_TRY(arg_text(call, "oldName"));
    auto new_name = VELM_TRY(arg_text(call, "newName"));
    auto paths = VELM_TRY(resolve_app_paths());
    VELM_TRY(notes::rename_category(paths, old_name, new_name));
    emit_event(call, "categories-renamed",
               json{{"oldName", old_name}, {"newName", std::string(trim_white_space(new_name))}});
    emit_notes_changed(call, paths);
    return json(nullptr);
}

Reply categories_delete(shell::CommandCall& call) {
    auto name = VELM_TRY(arg_text(call, "name"));
    auto paths = VELM_TRY(resolve_app_paths());
    VELM_TRY(notes::delete_category(paths, name));
    emit_notes_changed(call, paths);
    return json(nullptr);
}

Reply notes_last_category(shell::CommandCall&) {
    auto paths = VELM_TRY(resolve_app_paths());
    auto name = VELM_TRY(notes::read_last_category(paths));
    return json(name);
}

Reply notes_set_last_category(shell::CommandCall& call) {
    auto name = VELM_TRY(arg_text(call, "name"));
    auto paths = VELM_TRY(resolve_app_paths());
    auto stored = VELM_TRY(notes::write_last_category(paths, name));
    return json(stored);
}

Reply images_save(shell::CommandCall& call) {
    if (!call.is_raw())
        return std::unexpected(
            Rejection(new_app_error("invalidPayload", "images_save expects a raw binary payload")));
    auto note_id = VELM_TRY(read_raw_header(call.headers, "x-note-id"));
    auto extension = VELM_TRY(read_raw_header(call.headers, "x-image-ext"));
    auto paths = VELM_TRY(resolve_app_paths());
    const auto& bytes = std::get<shell::Bytes>(call.payload);
    auto link = VELM_TRY(notes::save_note_image(paths, note_id, bytes, extension));
    return json(link);
}

Reply images_save_from_path(shell::CommandCall& call) {
    auto note_id = VELM_TRY(arg_text(call, "noteId"));
    auto file_path = VELM_TRY(arg_text(call, "filePath"));
    auto bytes = VELM_TRY(notes::read_file_bytes(file_path));
    std::string extension = notes::dropped_file_extension(file_path);
    auto paths = VELM_TRY(resolve_app_paths());
    auto link = VELM_TRY(notes::save_note_image(paths, note_id, bytes, extension));
    return json(link);
}

Reply images_get_base_dir(shell::CommandCall&) {
    auto paths = VELM_TRY(resolve_app_paths());
    std::string text = paths.data_dir.string();
    if (!is_valid_utf8(text))
        return std::unexpected(Rejection(new_app_error("path", "invalid data dir path")));
    return json(text);
}

Reply images_clean_unused(shell::CommandCall& call) {
    auto note_id = VELM_TRY(arg_text(call, "noteId"));
    auto content = VELM_TRY(arg_text(call, "content"));
    auto paths = VELM_TRY(resolve_app_paths());
    auto deleted = VELM_TRY(notes::clean_unused_images(paths, note_id, content));
    return json(deleted);
}

Reply copy_background_image(shell::CommandCall& call) {
    auto source = VELM_TRY(arg_text(call, "sourcePath"));
    auto copied = VELM_TRY(notes::copy_background_image(source));
    return json(copied);
}

LargeReply read_external_file(shell::CommandCall& call) {
    auto path = VELM_TRY(arg_text(call, "path"));
    auto text = notes::read_external_file(path);
    if (!text)
        return std::unexpected(Rejection::text(text.error().message));
    return json_string_text(*text);
}

Reply save_external_file(shell::CommandCall& call) {
    auto path = VELM_TRY(arg_text(call, "path"));
    auto content = VELM_TRY(arg_text(call, "content"));
    auto saved = notes::save_external_file(path, content);
    if (!saved)
        return text_failure(saved);
    return json(nullptr);
}

Reply get_file_modified_time(shell::CommandCall& call) {
    auto path = VELM_TRY(arg_text(call, "path"));
    auto modified = notes::get_file_modified_time(path);
    if (!modified)
        return text_failure(modified);
    return json(*modified);
}

Reply take_startup_file_command(shell::CommandCall&) {
    auto path = take_startup_file();
    if (!path)
        return json(nullptr);
    return json(std::move(*path));
}

} // namespace

std::vector<CommandEntry> note_commands() {
    return {
        serial_large_command("notes_list", notes_list),
        serial_large_command("notes_get", notes_get),
        serial_large_command("notes_create", notes_create),
        serial_large_command("notes_update", notes_update),
        serial_command("notes_delete", notes_delete),
        serial_large_command("notes_import_markdown", notes_import_markdown),
        serial_command("notes_export_markdown", notes_export_markdown),
        serial_command("notes_move_category", notes_move_category),
        serial_large_command("notes_move_position", notes_move_position),
        serial_large_command("notes_initialize_order", notes_initialize_order),
        serial_command("categories_list", categories_list),
        serial_command("categories_create", categories_create),
        serial_command("categories_rename", categories_rename),
        serial_command("categories_delete", categories_delete),
        serial_command("notes_last_category", notes_last_category),
        serial_command("notes_set_last_category", notes_set_last_category),
        serial_command("images_save", images_save),
        serial_command("images_save_from_path", images_save_from_path),
        serial_command("images_get_base_dir", images_get_base_dir),
        serial_command("images_clean_unused", images_clean_unused),
        serial_command("copy_background_image", copy_background_image),
        serial_large_command("read_external_file", read_external_file),
        serial_command("save_external_file", save_external_file),
        serial_command("get_file_modified_time", get_file_modified_time),
        sync_command("take_startup_file", take_startup_file_command),
    };
}

} // namespace velm::app
