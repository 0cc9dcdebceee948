#pragma once
// The small rules every index entry and note file follows: the derived values (word count,
// preview), where a note's file and attachment folder lie, the file name made from id and title,
// the note id rule and the unknown-note error.

#include "core/error.hpp"
#include "core/ui_language.hpp"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace velm::notes {

// Characters no note id, file name or category name may hold: the C0 and C1 controls (DEL
// included), and the nine that are reserved in paths on some system a data folder may travel to.
bool is_control(char32_t c);
bool is_reserved_path_char(char32_t c);

// Characters (Unicode scalar values) that are not White_Space: "ab cd" gives 4.
std::uint64_t count_words(std::string_view text);

// White-space runs collapsed to one space, ends trimmed, cut to 80 characters.
std::string note_preview(std::string_view text);

// <data>/notes/<category>/<file>, or <data>/notes/<file> for the empty category. Nothing checked.
std::filesystem::path note_file_path(const std::filesystem::path& data_dir, std::string_view file_name,
                                     std::string_view category);

// <data>/images/<id>: the note's attachment folder. Nothing checked.
std::filesystem::path note_images_dir(const std::filesystem::path& data_dir, std::string_view note_id);

// "<id>_<slug>.md", or "<id>.md" when the title leaves no slug.
std::string note_file_name(std::string_view id, std::string_view title);
// The slug of that rule alone: "" when the title leaves none.
std::string title_slug(std::string_view title);

// The visible name a version of a note keeps in the trash when a save replaced it unseen (another
// window's save, or a file rewritten by another program): the note's slug and what the copy is,
// in the interface language, with the local time of the save, e.g.
// "Git_cheat_sheet (replaced version, 2026-12-18 01.16.05).md". `attempt` > 1 numbers the name
// when that one is taken.
std::string replaced_version_file_name(std::string_view title, UiLanguage language, const std::tm& local,
                                       unsigned attempt = 1);

// 1..128 bytes, no surrounding white space, not "." or "..", no final ".", no control character
// and none of / \ : < > " | ? *. Else "unsafePath" "便签编号无效".
Result<> validate_note_id(std::string_view id);

// "noteNotFound" "Note <id> was not found", detail noteId.
AppError note_not_found(std::string_view id);

// The relative attachment link "images/<id>/<file>".
std::string attachment_link(std::string_view note_id, std::string_view file_name);

} // namespace velm::notes
