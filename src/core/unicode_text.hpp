#pragma once
// Text rules shared by the settings, the folders and the note records: UTF-8 validity, the
// Unicode White_Space set, and the text form of a path.

#include <filesystem>
#include <string>
#include <string_view>

namespace velm {

bool is_valid_utf8(std::string_view text);

// Tab, line feed, vertical tab, form feed, carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(char32_t c);

// `text` without White_Space at either end. Invalid UTF-8 is left as it stands.
std::string_view trim_white_space(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The path as text, with invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Decodes one scalar value at `pos` and advances it; invalid bytes decode as U+FFFD, one byte each.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// The number of scalar values `decode_utf8` reads from the text.
std::size_t utf8_scalar_count(std::string_view text);

// Lower-cases A..Z only.
std::string ascii_lower(std::string_view text);

} // namespace velm
