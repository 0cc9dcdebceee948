#include "core/note_index.hpp"

#include "core/json_writer.hpp"
#include "core/paths.hpp"

namespace velm {

Result<NoteMetadata> read_record(const json::JsonNode& node, std::type_identity<NoteMetadata>) {
    NoteMetadata m;
    VELM_TRY(json::RecordFields("NoteMetadata")
                 .required("id", m.id)
                 .required("title", m.title)
                 .required("fileName", m.file_name)
                 .or_default("category", m.category, std::string())
                 .required("createdAt", m.created_at)
                 .required("updatedAt", m.updated_at)
                 .required("wordCount", m.word_count)
                 .required("preview", m.preview)
                 .read(node));
    return m;
}

Result<MetadataFile> read_record(const json::JsonNode& node, std::type_identity<MetadataFile>) {
    MetadataFile index;
    VELM_TRY(json::RecordFields("MetadataFile")
                 .required("notes", index.notes)
                 .or_default("noteOrder", index.note_order, std::optional<std::vector<std::string>>())
                 .read(node));
    return index;
}

Result<SaveNoteRequest> read_record(const json::JsonNode& node, std::type_identity<SaveNoteRequest>) {
    SaveNoteRequest request;
    VELM_TRY(json::RecordFields("SaveNoteRequest")
                 .required("title", request.title)
                 .required("content", request.content)
                 .or_default("category", request.category, std::string())
                 .read(node));
    return request;
}

Result<MetadataFile> read_metadata_text(std::string_view text) { return json::read_json_text<MetadataFile>(text); }
Result<NoteMetadata> note_metadata_from_json(std::string_view text) {
    return json::read_json_text<NoteMetadata>(text);
}
Result<SaveNoteRequest> save_note_request_from_json(std::string_view text) {
    return json::read_json_text<SaveNoteRequest>(text);
}

Result<MetadataFile> read_metadata_file(const std::filesystem::path& file) {
    std::string text = VELM_TRY(read_utf8_file(file));
    return read_metadata_text(text);
}

Result<NoteMetadata> note_metadata_from_value(const nlohmann::json& value) {
    return json::read_json_value<NoteMetadata>(value);
}
Result<MetadataFile> metadata_file_from_value(const nlohmann::json& value) {
    return json::read_json_value<MetadataFile>(value);
}
Result<SaveNoteRequest> save_note_request_from_value(const nlohmann::json& value) {
    return json::read_json_value<SaveNoteRequest>(value);
}

namespace {

// An index entry and a note share their first seven members, in this order.
template <typename Record> nlohmann::ordered_json shared_note_members(const Record& note) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = note.id;
    out["title"] = note.title;
    out["fileName"] = note.file_name;
    out["category"] = note.category;
    out["createdAt"] = format_rfc3339(note.created_at);
    out["updatedAt"] = format_rfc3339(note.updated_at);
    out["wordCount"] = note.word_count;
    return out;
}

} // namespace

nlohmann::ordered_json note_metadata_to_value(const NoteMetadata& note) {
    nlohmann::ordered_json out = shared_note_members(note);
    out["preview"] = note.preview;
    return out;
}

nlohmann::ordered_json note_to_value(const Note& note) {
    nlohmann::ordered_json out = shared_note_members(note);
    out["content"] = note.content;
    return out;
}

nlohmann::ordered_json metadata_file_to_value(const MetadataFile& index) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["notes"] = nlohmann::ordered_json::array();
    for (const auto& note : index.notes)
        out["notes"].push_back(note_metadata_to_value(note));
    if (index.note_order)
        out["noteOrder"] = *index.note_order;
    return out;
}

nlohmann::ordered_json save_note_request_to_value(const SaveNoteRequest& request) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["title"] = request.title;
    out["content"] = request.content;
    out["category"] = request.category;
    return out;
}

std::string note_response(const Note& note) {
    nlohmann::ordered_json value = note_to_value(note);
    auto text = dump_json(value, JsonLayout::compact);
    return text ? *text : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace velm
