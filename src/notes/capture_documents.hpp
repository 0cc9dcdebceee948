#pragma once
// A capture note's annotation document "capture.json" beside its picture "capture.png" in the
// note's attachment folder: the records, the limits every stored or submitted document meets,
// reading a note's document and keeping the picture link in the note's text.

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/note_index.hpp"
#include "core/paths.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::notes {

inline constexpr std::size_t kMaxCaptureRegions = 200;
inline constexpr std::size_t kMaxRegionTextChars = 16'000;
inline constexpr std::size_t kMaxRegionTextBytes = 1'048'576;
inline constexpr std::size_t kMaxCaptureDocumentBytes = 2'097'152;
inline constexpr std::uint64_t kMaxCapturePicturePixels = 67'108'864;

struct CaptureImage {
    std::string path; // "images/<id>/capture.png"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const CaptureImage&) const = default;
};

struct CaptureRegion {
    std::string id;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string text;
    bool operator==(const CaptureRegion&) const = default;
};

struct CaptureDocument {
    std::uint32_t schema_version = 1;
    std::uint64_t revision = 1;
    CaptureImage image;
    std::vector<CaptureRegion> regions;
    bool operator==(const CaptureDocument&) const = default;
};

// Every key required, unknown keys skipped, repeated keys and out-of-range numbers refused.
Result<CaptureImage> read_record(const json::JsonNode& node, std::type_identity<CaptureImage>);
Result<CaptureRegion> read_record(const json::JsonNode& node, std::type_identity<CaptureRegion>);
Result<CaptureDocument> read_record(const json::JsonNode& node, std::type_identity<CaptureDocument>);

nlohmann::ordered_json capture_region_to_value(const CaptureRegion& region);
nlohmann::ordered_json capture_document_to_value(const CaptureDocument& document);
// Value reader for command arguments (a list of regions).
Result<std::vector<CaptureRegion>> capture_regions_from_value(const nlohmann::json& value);

// "capture.json" and "capture.png" of a note, and the picture link "images/<id>/capture.png".
inline constexpr std::string_view kCaptureDocumentName = "capture.json";
inline constexpr std::string_view kCapturePictureName = "capture.png";
std::string capture_picture_link(std::string_view note_id);

Result<> validate_capture_size(std::uint32_t width, std::uint32_t height);
Result<> validate_capture_regions(const std::vector<CaptureRegion>& regions, std::uint32_t width,
                                  std::uint32_t height);
// The stored form (pretty, final line feed) within 2 MiB, else "captureTooLarge".
Result<> check_capture_document_size(const CaptureDocument& document);

// The file lies strictly inside the note's attachment folder, which lies strictly inside "images",
// judged on canonical paths: "io" when one does not exist, "unsafePath" otherwise.
Result<> ensure_inside_note_images(const std::filesystem::path& data_dir, std::string_view note_id,
                                   const std::filesystem::path& file);

// "![截图](<link>)" appended after a blank line unless the text already holds it.
std::string ensure_capture_link(std::string_view content, std::string_view link);

// The note's document, or none when it has no "capture.json". Caller holds both locks.
Result<std::optional<CaptureDocument>> load_capture_document(const std::filesystem::path& data_dir,
                                                             std::string_view note_id);
// The same with the index the caller has just loaded under the same lock.
Result<std::optional<CaptureDocument>> load_capture_document(const std::filesystem::path& data_dir,
                                                             std::string_view note_id,
                                                             const MetadataFile& index);
// Takes the note-store lock and then the capture-document lock.
Result<std::optional<CaptureDocument>> read_note_capture(const AppPaths& paths, std::string_view note_id);

} // namespace velm::notes
