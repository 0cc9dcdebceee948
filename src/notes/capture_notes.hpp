#pragma once
// The writing side of capture notes: a new note with its picture and annotation document, and the
// regions save guarded by the document's revision.

#include "core/error.hpp"
#include "core/note_index.hpp"
#include "core/paths.hpp"
#include "notes/capture_documents.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velm::notes {

inline constexpr std::size_t kMaxCaptureTitleChars = 512;
inline constexpr std::size_t kMaxCaptureContentBytes = 2'097'152;

// Checks picture, regions and text before any lock; then writes folder, picture, document, note
// file and index, in that order. A failed write leaves no note file or attachment folder behind
// and the index as it was.
Result<Note> insert_capture_note(const AppPaths& paths, const SaveNoteRequest& request,
                                 std::span<const std::uint8_t> picture,
                                 const std::vector<CaptureRegion>& regions);

// Replaces the regions when `expected_revision` is the stored one ("captureRevisionConflict" with
// the detail revision otherwise) and stores the document with the revision increased by one.
Result<CaptureDocument> update_capture_regions(const AppPaths& paths, std::string_view note_id,
                                               std::uint64_t expected_revision,
                                               const std::vector<CaptureRegion>& regions);

} // namespace velm::notes
