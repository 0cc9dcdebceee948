#pragma once
// Categories: the first-level folders of "notes". The name rule, resolving a requested name to
// the folder that exists, the category commands' bodies and the remembered last category
// (note-preferences.json in the configuration folder).

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/paths.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace velm::notes {

enum class AllowEmpty { no, yes };

// The name trimmed of White_Space, or "categoryNameEmpty" / "categoryNameInvalidChars".
Result<std::string> validate_category_name(std::string_view name, AllowEmpty allow_empty);

// The on-disk spelling of an existing category ("" for uncategorised): the exact folder name when
// it exists, else the first folder whose name matches ignoring ASCII case. "categoryNotFound"
// when there is none; "categoryNameInvalidChars" for a folder that leads out of "notes".
Result<std::string> resolve_category(const std::filesystem::path& data_dir, std::string_view name);

// Names of the first-level folders of "notes" (links followed), sorted bytewise.
Result<std::vector<std::string>> scan_categories(const std::filesystem::path& data_dir);

AppError category_not_found(std::string_view name);
AppError category_already_exists(std::string_view name);

struct NotePreferences {
    std::string last_note_category; // "lastNoteCategory"
    bool operator==(const NotePreferences&) const = default;
};
Result<NotePreferences> read_record(const json::JsonNode& node, std::type_identity<NotePreferences>);

inline constexpr std::string_view kNotePreferencesFileName = "note-preferences.json";

// A missing or unparsable file reads as the empty record; unreadable or invalid UTF-8 is "io".
Result<NotePreferences> load_note_preferences(const std::filesystem::path& config_dir);
// The same from the file's bytes once read; "io" when they are not UTF-8.
Result<NotePreferences> note_preferences_from_bytes(std::string bytes);
// The record as save_note_preferences writes it.
nlohmann::ordered_json note_preferences_to_value(const NotePreferences& prefs);
Result<> save_note_preferences(const std::filesystem::path& config_dir, const NotePreferences& prefs);

// Command bodies; each takes the note-store lock for its whole run.
Result<std::vector<std::string>> read_category_list(const AppPaths& paths);
Result<> insert_category(const AppPaths& paths, std::string_view name);
Result<> rename_category(const AppPaths& paths, std::string_view old_name, std::string_view new_name);
Result<> delete_category(const AppPaths& paths, std::string_view name);
Result<std::string> read_last_category(const AppPaths& paths);
Result<std::string> write_last_category(const AppPaths& paths, std::string_view name);

} // namespace velm::notes
