#pragma once
// A note's pictures in its attachment folder <data>/images/<id>, linked from the note's text as
// "images/<id>/<file>", and the copy of a chosen window background into <data>/backgrounds.

#include "core/error.hpp"
#include "core/paths.hpp"
#include "notes/picture_check.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm::notes {

// The seven picture extensions an attachment may have (compared in ASCII lower case).
bool is_allowed_image_extension(std::string_view lower_extension);

// Stores the bytes under a fresh "<uuid>.<ext>" in the note's attachment folder and returns the
// link. "noteNotFound" for an id that is not listed, "unsupportedImageFormat" for another
// extension.
Result<std::string> save_note_image(const AppPaths& paths, std::string_view note_id,
                                    std::span<const std::uint8_t> bytes, std::string_view extension);

// The extension a dropped file is stored under: after the last "." of its name; "png" when the
// name has none (a leading dot is none) or it is not UTF-8; "" for a name ending in ".".
std::string dropped_file_extension(const std::filesystem::path& path);
// The whole file, "io" when it cannot be read, "invalidImage" past kMaxPictureFileBytes.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

// Deletes the attachment files that `content` no longer links, keeping "capture.json", its
// temporary file and the capture document's picture. Returns the deleted names.
Result<std::vector<std::string>> clean_unused_images(const AppPaths& paths, std::string_view note_id,
                                                     std::string_view content);

// Copies the picture into <data>/backgrounds as "bg-<uuid>.<ext>" and returns the copy's path;
// the previous background (settings' backgroundImagePath) is deleted only once the copy is made,
// only when it lies in that folder and is another file.
Result<std::string> copy_background_image(std::string_view source_path);

// At start-up: removes the attachment folders that belong to no note (an import or a capture
// killed before its note was saved). A folder stays while the index lists its id or a note file
// whose name starts with that id lies in the notes folder; only folders named as this store names
// notes (a lower-case version-4 UUID) are candidates, and anything that is not a plain folder
// below "images" is left alone. Such folders go to the trash; a folder the trash cannot take stays.
// Answers the names moved.
Result<std::vector<std::string>> remove_orphan_image_folders(const AppPaths& paths);

} // namespace velm::notes
