#pragma once
// The note records and the notes index "metadata.json": reading (object or positional form, from
// text or from a parsed argument) and writing with the keys in their fixed order. The store that
// loads, repairs and saves the index builds on these.

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/time.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// A note's entry in the index. Key order when written: id, title, fileName, category, createdAt,
// updatedAt, wordCount, preview.
struct NoteMetadata {
    std::string id;
    std::string title;
    std::string file_name;
    std::string category; // "" for a note directly in "notes"; may be missing when read
    UtcTime created_at{};
    UtcTime updated_at{};
    std::uint64_t word_count = 0;
    std::string preview;

    bool operator==(const NoteMetadata&) const = default;
};

// The content of metadata.json: notes in stored order and the optional manual order of ids.
struct MetadataFile {
    std::vector<NoteMetadata> notes;
    std::optional<std::vector<std::string>> note_order; // missing and null both read as absent

    bool operator==(const MetadataFile&) const = default;
};

// A note with its text; only ever written. Key order: id, title, fileName, category, createdAt,
// updatedAt, wordCount, content.
struct Note {
    std::string id;
    std::string title;
    std::string file_name;
    std::string category;
    UtcTime created_at{};
    UtcTime updated_at{};
    std::uint64_t word_count = 0;
    std::string content;

    bool operator==(const Note&) const = default;
};

// The body of note creation and update; category "" when missing.
struct SaveNoteRequest {
    std::string title;
    std::string content;
    std::string category;

    bool operator==(const SaveNoteRequest&) const = default;
};

Result<NoteMetadata> read_record(const json::JsonNode& node, std::type_identity<NoteMetadata>);
Result<MetadataFile> read_record(const json::JsonNode& node, std::type_identity<MetadataFile>);
Result<SaveNoteRequest> read_record(const json::JsonNode& node, std::type_identity<SaveNoteRequest>);

// Text readers: messages end with " at line L column C"; repeated keys fail.
Result<MetadataFile> read_metadata_text(std::string_view text);
Result<NoteMetadata> note_metadata_from_json(std::string_view text);
Result<SaveNoteRequest> save_note_request_from_json(std::string_view text);

// metadata.json read whole: "io" when it cannot be read or is not UTF-8, "json" when it does not
// read as a MetadataFile.
Result<MetadataFile> read_metadata_file(const std::filesystem::path& file);

// Value readers for command arguments: the last of repeated keys wins, no positions.
Result<NoteMetadata> note_metadata_from_value(const nlohmann::json& value);
Result<MetadataFile> metadata_file_from_value(const nlohmann::json& value);
Result<SaveNoteRequest> save_note_request_from_value(const nlohmann::json& value);

// Writers, members in the fixed order. noteOrder only when present.
nlohmann::ordered_json note_metadata_to_value(const NoteMetadata& note);
nlohmann::ordered_json note_to_value(const Note& note);
nlohmann::ordered_json metadata_file_to_value(const MetadataFile& index);
nlohmann::ordered_json save_note_request_to_value(const SaveNoteRequest& request);

// Compact text of a command result.
std::string note_response(const Note& note);

} // namespace velm
