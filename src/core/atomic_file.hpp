#pragma once
// Replacing files so that a reader never finds half-written content and a crash or a full disk
// leaves the previous content whole: write a sibling temporary file, fsync it, rename it over the
// target, fsync the folder.

#include "core/error.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

namespace velm {

// Writes `value` pretty-printed (two-space indentation, UTF-8 unescaped, one final line feed) to
// "<target>.tmp" and renames it over `target`. Writers of one target in this process take turns,
// so two never share the temporary file.
Result<> write_json_atomic(const std::filesystem::path& target, const nlohmann::ordered_json& value);
Result<> write_json_atomic(const std::filesystem::path& target, const nlohmann::json& value);

// The same with the text already written (exactly what write_json_atomic would write, final line
// feed included), through the same temporary file and turn-taking.
Result<> write_json_text_atomic(const std::filesystem::path& target, std::string_view text);

// The temporary file's name for `target`: its file name (or "state.json") with ".tmp" appended.
std::filesystem::path json_temp_path(const std::filesystem::path& target);

// ".<name>.<tag><suffix>" beside `target`, with as much of the name as the file system's 255-byte
// name limit leaves room for (cut at a character's start): any name a folder can hold, however
// long, has hidden siblings a folder can hold too.
std::filesystem::path hidden_sibling(const std::filesystem::path& target, std::string_view tag,
                                     std::string_view suffix);

// Writes bytes through a hidden, uniquely named sibling (".<name>.<random>.tmp", owner read/write
// plus the usual umask) and renames it over the target. The temporary file is removed on failure.
// When `replace` is false an existing target is not replaced and the call fails with EEXIST.
enum class ReplaceExisting { yes, no };
Result<> write_file_atomic(const std::filesystem::path& target, std::span<const std::byte> bytes,
                           ReplaceExisting replace = ReplaceExisting::yes);
Result<> write_file_atomic(const std::filesystem::path& target, std::string_view text,
                           ReplaceExisting replace = ReplaceExisting::yes);
// The same through a temporary file the caller names (a sibling of the target that must not exist).
Result<> write_file_atomic_through(const std::filesystem::path& target, const std::filesystem::path& temp,
                                   std::span<const std::byte> bytes, ReplaceExisting replace = ReplaceExisting::yes);

// fsync of a folder, so that a rename inside it survives a crash. Errors are returned, not logged.
Result<> sync_directory(const std::filesystem::path& dir);

} // namespace velm
