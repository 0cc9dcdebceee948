#include "notes/capture_documents.hpp"

#include "core/path_ops.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_rules.hpp"
#include "notes/store_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>

namespace velm::notes {

namespace fs = std::filesystem;

namespace {

AppError invalid_region() {
    return new_app_error("invalidCaptureRegion", "截图批注区域无效或超出图片");
}

bool is_region_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

Result<CaptureImage> read_record(const json::JsonNode& node, std::type_identity<CaptureImage>) {
    CaptureImage image;
    VELM_TRY(json::RecordFields("struct CaptureImage")
                 .required("path", image.path)
                 .required("width", image.width)
                 .required("height", image.height)
                 .read(node));
    return image;
}

Result<CaptureRegion> read_record(const json::JsonNode& node, std::type_identity<CaptureRegion>) {
    CaptureRegion region;
    VELM_TRY(json::RecordFields("struct CaptureRegion")
                 .required("id", region.id)
                 .required("x", region.x)
                 .required("y", region.y)
                 .required("width", region.width)
                 .required("height", region.height)
                 .required("text", region.text)
                 .read(node));
    return region;
}

Result<CaptureDocument> read_record(const json::JsonNode& node, std::type_identity<CaptureDocument>) {
    CaptureDocument document;
    VELM_TRY(json::RecordFields("struct CaptureDocument")
                 .required("schemaVersion", document.schema_version)
                 .required("revision", document.revision)
                 .required("image", document.image)
                 .required("regions", document.regions)
                 .read(node));
    return document;
}

nlohmann::ordered_json capture_region_to_value(const CaptureRegion& region) {
    nlohmann::ordered_json value;
    value["id"] = region.id;
    value["x"] = region.x;
    value["y"] = region.y;
    value["width"] = region.width;
    value["height"] = region.height;
    value["text"] = region.text;
    return value;
}

nlohmann::ordered_json capture_document_to_value(const CaptureDocument& document) {
    nlohmann::ordered_json image;
    image["path"] = document.image.path;
    image["width"] = document.image.width;
    image["height"] = document.image.height;
    nlohmann::ordered_json regions = nlohmann::ordered_json::array();
    for (const auto& region : document.regions)
        regions.push_back(capture_region_to_value(region));
    nlohmann::ordered_json value;
    value["schemaVersion"] = document.schema_version;
    value["revision"] = document.revision;
    value["image"] = std::move(image);
    value["regions"] = std::move(regions);
    return value;
}

Result<std::vector<CaptureRegion>> capture_regions_from_value(const nlohmann::json& value) {
    return json::read_json_value<std::vector<CaptureRegion>>(value);
}

std::string capture_picture_link(std::string_view note_id) {
    return attachment_link(note_id, kCapturePictureName);
}

Result<> validate_capture_size(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxCapturePicturePixels)
        return fail("invalidCaptureImage", "截图尺寸无效或过大");
    return {};
}

Result<> validate_capture_regions(const std::vector<CaptureRegion>& regions, std::uint32_t width,
                                  std::uint32_t height) {
    VELM_TRY(validate_capture_size(width, height));
    if (regions.size() > kMaxCaptureRegions)
        return fail("captureTooLarge", "截图批注区域过多");
    std::set<std::string_view> seen;
    std::size_t text_bytes = 0;
    for (const auto& region : regions) {
        if (region.id.empty() || region.id.size() > 128)
            return fail(invalid_region());
        for (char c : region.id)
            if (!is_region_id_char(c))
                return fail(invalid_region());
        if (!seen.insert(region.id).second)
            return fail(invalid_region());
        if (region.width == 0 || region.height == 0)
            return fail(invalid_region());
        std::uint64_t right = static_cast<std::uint64_t>(region.x) + region.width;
        std::uint64_t bottom = static_cast<std::uint64_t>(region.y) + region.height;
        if (right > 0xFFFFFFFFull || bottom > 0xFFFFFFFFull || right > width || bottom > height)
            return fail(invalid_region());
        text_bytes += region.text.size();
        if (utf8_scalar_count(region.text) > kMaxRegionTextChars || text_bytes > kMaxRegionTextBytes)
            return fail("captureTooLarge", "截图批注文本过长");
    }
    return {};
}

Result<> check_capture_document_size(const CaptureDocument& document) {
    std::string stored;
    try {
        stored = capture_document_to_value(document).dump(2, ' ', false) + "\n";
    } catch (const nlohmann::json::exception& err) {
        return fail(app_error_from_json(err));
    }
    if (stored.size() > kMaxCaptureDocumentBytes)
        return fail("captureTooLarge", "截图批注文件过大");
    return {};
}

Result<> ensure_inside_note_images(const fs::path& data_dir, std::string_view note_id, const fs::path& file) {
    std::error_code ec;
    fs::path images = fs::canonical(data_dir / "images", ec);
    if (ec)
        return fail(app_error_from_io(ec));
    fs::path folder = fs::canonical(note_images_dir(data_dir, note_id), ec);
    if (ec)
        return fail(app_error_from_io(ec));
    fs::path target = fs::canonical(file, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    bool folder_inside = path_lies_inside(folder, images) && !paths_equal(folder, images);
    bool file_inside = path_lies_inside(target, folder) && !paths_equal(target, folder);
    if (!folder_inside || !file_inside)
        return fail("unsafePath", "截图附件不在便签目录内");
    return {};
}

std::string ensure_capture_link(std::string_view content, std::string_view link) {
    std::string capture_link = "![截图](";
    capture_link.append(link).append(")");
    if (content.find(capture_link) != std::string_view::npos)
        return std::string(content);
    if (content.empty())
        return capture_link;
    std::string out(content);
    out.append("\n\n").append(capture_link);
    return out;
}

Result<std::optional<CaptureDocument>> load_capture_document(const fs::path& data_dir,
                                                             std::string_view note_id) {
    VELM_TRY(validate_note_id(note_id));
    auto index = VELM_TRY(load_metadata(data_dir));
    return load_capture_document(data_dir, note_id, index);
}

Result<std::optional<CaptureDocument>>
load_capture_document(const fs::path& data_dir, std::string_view note_id, const MetadataFile& index) {
    VELM_TRY(validate_note_id(note_id));
    bool listed = std::any_of(index.notes.begin(), index.notes.end(),
                              [&](const NoteMetadata& entry) { return entry.id == note_id; });
    if (!listed)
        return fail(note_not_found(note_id));
    fs::path file = note_images_dir(data_dir, note_id) / kCaptureDocumentName;
    std::error_code ec;
    auto status = fs::status(file, ec);
    if (ec || !fs::exists(status))
        return std::optional<CaptureDocument>();
    VELM_TRY(ensure_inside_note_images(data_dir, note_id, file));
    // The bound holds for what is read, not for the size seen before: a file that grows while it
    // is read is refused at one byte past it, never read whole.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<CaptureDocument>();
        return fail(app_error_from_errno(errno));
    }
    auto read = VELM_TRY(read_regular_file_prefix_fd(fd, kMaxCaptureDocumentBytes));
    if (!read.whole)
        return fail("captureTooLarge", "截图批注文件过大");
    auto text = VELM_TRY(utf8_file_text(std::move(read.bytes)));
    auto document = VELM_TRY(json::read_json_text<CaptureDocument>(text));
    if (document.schema_version != 1 || document.revision == 0)
        return fail("invalidCaptureDocument", "截图批注版本不受支持");
    if (document.image.path != capture_picture_link(note_id))
        return fail("unsafePath", "截图图片路径无效");
    VELM_TRY(validate_capture_regions(document.regions, document.image.width, document.image.height));
    VELM_TRY(ensure_inside_note_images(data_dir, note_id, data_dir / fs::path(document.image.path)));
    return std::optional<CaptureDocument>(std::move(document));
}

Result<std::optional<CaptureDocument>> read_note_capture(const AppPaths& paths, std::string_view note_id) {
    VELM_TRY(validate_note_id(note_id));
    auto store = VELM_TRY(lock_note_store());
    auto documents = VELM_TRY(lock_capture_documents());
    return load_capture_document(paths.data_dir, note_id);
}

} // namespace velm::notes
