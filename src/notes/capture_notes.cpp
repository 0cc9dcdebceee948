#include "notes/capture_notes.hpp"

#include "capture/capture_files.hpp"
#include "core/atomic_file.hpp"
#include "core/time.hpp"
#include "core/unicode_text.hpp"
#include "notes/categories.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_operations.hpp"
#include "notes/note_rules.hpp"
#include "notes/store_lock.hpp"
#include "notes/uuid.hpp"

#include <limits>

namespace velm::notes {

namespace fs = std::filesystem;

Result<Note> insert_capture_note(const AppPaths& paths, const SaveNoteRequest& request,
                                 std::span<const std::uint8_t> picture,
                                 const std::vector<CaptureRegion>& regions) {
    auto size = VELM_TRY(capture::validate_capture_png(picture));
    VELM_TRY(validate_capture_regions(regions, size.width, size.height));
    if (utf8_scalar_count(request.title) > kMaxCaptureTitleChars ||
        request.content.size() > kMaxCaptureContentBytes)
        return fail("captureTooLarge", "截图便签文本过长");

    auto store = VELM_TRY(lock_note_store());
    auto documents = VELM_TRY(lock_capture_documents());
    auto index = VELM_TRY(prepare_and_load(paths));
    std::string category = VELM_TRY(resolve_category(paths.data_dir, request.category));

    std::string id = new_uuid_v4();
    UtcTime now = utc_now();
    std::string file_name = note_file_name(id, request.title);
    std::string link = capture_picture_link(id);
    std::string content = ensure_capture_link(request.content, link);
    CaptureDocument document{1, 1, CaptureImage{link, size.width, size.height}, regions};
    VELM_TRY(check_capture_document_size(document));
    NoteMetadata entry{
        id, request.title, file_name, category, now, now, count_words(content), note_preview(content)};
    push_note_metadata(index, entry);

    fs::path folder = note_images_dir(paths.data_dir, id);
    fs::path note_path = note_file_path(paths.data_dir, file_name, category);
    auto write_all = [&]() -> Result<> {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return fail(app_error_from_io(ec));
        VELM_TRY(capture::write_capture_bytes_atomically(folder / kCapturePictureName, picture));
        VELM_TRY(write_json_atomic(folder / kCaptureDocumentName, capture_document_to_value(document)));
        VELM_TRY(capture::write_capture_bytes_atomically(note_path, content));
        return save_metadata(paths.data_dir, index);
    };
    if (auto written = write_all(); !written) {
        std::error_code ignored;
        fs::remove(note_path, ignored);
        fs::remove_all(folder, ignored);
        return fail(written.error());
    }
    return note_from_metadata(entry, content);
}

Result<CaptureDocument> update_capture_regions(const AppPaths& paths, std::string_view note_id,
                                               std::uint64_t expected_revision,
                                               const std::vector<CaptureRegion>& regions) {
    VELM_TRY(validate_note_id(note_id));
    auto store = VELM_TRY(lock_note_store());
    auto documents = VELM_TRY(lock_capture_documents());
    auto loaded = VELM_TRY(load_capture_document(paths.data_dir, note_id));
    if (!loaded)
        return fail("captureNotFound", "此便签没有截图批注");
    CaptureDocument document = std::move(*loaded);
    if (expected_revision != document.revision)
        return fail(
            with_detail(new_app_error("captureRevisionConflict", "批注已在其他窗口修改，请重新打开后再保存"),
                        "revision", std::to_string(document.revision)));
    VELM_TRY(validate_capture_regions(regions, document.image.width, document.image.height));
    if (document.revision == std::numeric_limits<std::uint64_t>::max())
        return fail("invalidCaptureDocument", "截图批注版本无效");
    document.revision += 1;
    document.regions = regions;
    VELM_TRY(check_capture_document_size(document));
    VELM_TRY(write_json_atomic(note_images_dir(paths.data_dir, note_id) / kCaptureDocumentName,
                               capture_document_to_value(document)));
    return document;
}

} // namespace velm::notes
