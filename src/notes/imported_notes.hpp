#pragma once
// Notes made from an imported document: the page has turned the file into Markdown and a list of
// images; the store gives every image a file of its own in the new note's attachment folder,
// points the text's "document-image:<key>" references at those files and indexes the note. A
// failed write removes what the import wrote, so no half-imported note remains.

#include "core/error.hpp"
#include "core/note_index.hpp"
#include "core/paths.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velm::notes {

inline constexpr std::size_t kMaxDocumentImages = 200;
inline constexpr std::size_t kMaxDocumentImageBytes = 20'971'520;       // 20 MiB, itself allowed
inline constexpr std::size_t kMaxDocumentImagesTotalBytes = 67'108'864; // 64 MiB, itself allowed
inline constexpr std::size_t kMaxDocumentImageKeyBytes = 80;
inline constexpr std::size_t kMaxImportedTitleChars = 2000;
// The request's text; the note's file, once its image references point at the stored pictures, is
// held to the size every note file may open with.
inline constexpr std::size_t kMaxImportedContentBytes = 16'777'216; // 16 MiB of UTF-8

inline constexpr std::string_view kDocumentImagePrefix = "document-image:";

struct DocumentImage {
    std::string key;
    std::vector<std::uint8_t> bytes;
    std::string extension;
};

// Per image in order: key length and characters, unique key, extension, size; then the count and
// the total. The first failure is returned.
Result<> validate_document_images(const std::vector<DocumentImage>& images);

// Every "document-image:" followed by a key of `references` becomes that key's stored path; the
// key is the longest run of A-Z a-z 0-9 _ - after the prefix, so a longer key never matches a
// shorter one. Unknown keys stay as written.
std::string rewrite_document_image_refs(std::string_view content,
                                        const std::map<std::string, std::string, std::less<>>& references);

struct ImportedImageFile {
    std::string file_name;
    const std::vector<std::uint8_t>* bytes = nullptr;
};

// The writes of an import in their order: attachment folder (only with images; it must be new),
// the image files, the note file, the index.
Result<> write_imported_note_files(const std::vector<ImportedImageFile>& images,
                                   const std::filesystem::path& attachment_dir,
                                   const std::filesystem::path& note_path, std::string_view content,
                                   const AppPaths& paths, const MetadataFile& index);

// What the import refuses before it touches the store: the pictures (validate_document_images),
// then a title or text over its limit.
Result<> check_imported_note(const SaveNoteRequest& request, const std::vector<DocumentImage>& images);

// The note text as the import stores it for note `id`, with each picture's stored file name in
// the pictures' order (`files` points into `images`).
struct ImportedNoteText {
    std::string content;
    std::vector<ImportedImageFile> files;
};
ImportedNoteText compose_imported_note(std::string_view id, std::string_view content,
                                       const std::vector<DocumentImage>& images);

// Stores the import as a new uncategorised or categorised note under the note-store lock.
Result<Note> insert_imported_note(const AppPaths& paths, const SaveNoteRequest& request,
                                  const std::vector<DocumentImage>& images);

} // namespace velm::notes
