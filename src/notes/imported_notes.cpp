#include "notes/imported_notes.hpp"

#include "capture/capture_files.hpp"
#include "core/time.hpp"
#include "core/unicode_text.hpp"
#include "notes/categories.hpp"
#include "notes/file_ops.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_operations.hpp"
#include "notes/note_rules.hpp"
#include "notes/picture_check.hpp"
#include "notes/store_lock.hpp"
#include "notes/uuid.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <sys/stat.h>

namespace velm::notes {

static_assert(kMaxImportedContentBytes == kMaxNoteFileBytes, "an imported text is a note file");

namespace fs = std::filesystem;

namespace {

bool is_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_image_extension(std::string_view ext) {
    static constexpr std::array<std::string_view, 7> kAllowed{"png", "jpg", "gif", "bmp", "svg", "jpeg", "webp"};
    return std::find(kAllowed.begin(), kAllowed.end(), ext) != kAllowed.end();
}

AppError invalid_image() { return new_app_error("invalidInput", "文档图片标识或格式无效"); }

} // namespace

Result<> validate_document_images(const std::vector<DocumentImage>& images) {
    std::set<std::string_view> keys;
    std::size_t total = 0;
    for (const auto& image : images) {
        if (image.key.empty() || image.key.size() > kMaxDocumentImageKeyBytes ||
            !std::all_of(image.key.begin(), image.key.end(), is_key_char))
            return fail(invalid_image());
        if (!keys.insert(image.key).second)
            return fail(invalid_image());
        if (!is_image_extension(image.extension))
            return fail(invalid_image());
        if (image.bytes.empty() || image.bytes.size() > kMaxDocumentImageBytes)
            return fail("documentTooLarge", "文档图片为空或超过20 MiB");
        if (!check_picture(image.bytes, ascii_lower(image.extension)))
            return fail(invalid_image());
        total += image.bytes.size();
    }
    if (images.size() > kMaxDocumentImages || total > kMaxDocumentImagesTotalBytes)
        return fail("documentTooLarge", "文档图片超过200张或64 MiB");
    return {};
}

std::string rewrite_document_image_refs(std::string_view content,
                                        const std::map<std::string, std::string, std::less<>>& references) {
    std::string out;
    out.reserve(content.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = content.find(kDocumentImagePrefix, pos);
        if (hit == std::string_view::npos) {
            out.append(content.substr(pos));
            return out;
        }
        out.append(content.substr(pos, hit - pos));
        std::size_t key_start = hit + kDocumentImagePrefix.size();
        std::size_t key_end = key_start;
        while (key_end < content.size() && is_key_char(content[key_end]))
            ++key_end;
        std::string_view key = content.substr(key_start, key_end - key_start);
        if (auto it = references.find(key); it != references.end())
            out.append(it->second);
        else
            out.append(content.substr(hit, key_end - hit));
        pos = key_end;
    }
}

Result<> write_imported_note_files(const std::vector<ImportedImageFile>& images, const fs::path& attachment_dir,
                                   const fs::path& note_path, std::string_view content, const AppPaths& paths,
                                   const MetadataFile& index) {
    if (!images.empty()) {
        std::error_code ec;
        fs::create_directories(attachment_dir.parent_path(), ec);
        if (ec)
            return fail(app_error_from_io(ec));
        // A folder left by an earlier note with this id would mix its files into the import.
        if (::mkdir(attachment_dir.c_str(), 0777) != 0)
            return fail(app_error_from_errno(errno));
        for (const auto& image : images)
            VELM_TRY(capture::write_capture_bytes_atomically(attachment_dir / image.file_name, *image.bytes));
    }
    VELM_TRY(capture::write_capture_bytes_atomically(note_path, content));
    return save_metadata(paths.data_dir, index);
}

Result<> check_imported_note(const SaveNoteRequest& request, const std::vector<DocumentImage>& images) {
    VELM_TRY(validate_document_images(images));
    if (utf8_scalar_count(request.title) > kMaxImportedTitleChars || request.content.size() > kMaxImportedContentBytes)
        return fail("documentTooLarge", "导入文档文本过长");
    return {};
}

ImportedNoteText compose_imported_note(std::string_view id, std::string_view content,
                                       const std::vector<DocumentImage>& images) {
    ImportedNoteText out;
    out.files.reserve(images.size());
    std::map<std::string, std::string, std::less<>> references;
    for (const auto& image : images) {
        std::string stored = new_uuid_v4() + "." + image.extension;
        references.emplace(image.key, attachment_link(id, stored));
        out.files.push_back(ImportedImageFile{std::move(stored), &image.bytes});
    }
    out.content = images.empty() ? std::string(content) : rewrite_document_image_refs(content, references);
    return out;
}

Result<Note> insert_imported_note(const AppPaths& paths, const SaveNoteRequest& request,
                                  const std::vector<DocumentImage>& images) {
    VELM_TRY(check_imported_note(request, images));

    auto store = VELM_TRY(lock_note_store());
    VELM_TRY(prepare_store(paths));
    std::string category = VELM_TRY(resolve_category(paths.data_dir, request.category));
    auto index = VELM_TRY(load_metadata(paths.data_dir));

    std::string id = new_uuid_v4();
    UtcTime now = utc_now();
    std::string file_name = note_file_name(id, request.title);
    fs::path attachment_dir = note_images_dir(paths.data_dir, id);

    auto [content, files] = compose_imported_note(id, request.content, images);
    // A stored picture's link is longer than its key: the text as written must still open.
    if (!note_file_size_fits(content.size()))
        return fail("documentTooLarge", "导入文档文本过长");

    fs::path note_path = note_file_path(paths.data_dir, file_name, category);
    NoteMetadata entry{id, request.title, file_name, category, now, now, count_words(content), note_preview(content)};
    push_note_metadata(index, entry);

    std::error_code probe;
    // Only what this import made is rolled back; a folder that was already there is not ours.
    bool folder_was_there = fs::symlink_status(attachment_dir, probe).type() != fs::file_type::not_found;
    if (auto written = write_imported_note_files(files, attachment_dir, note_path, content, paths, index); !written) {
        std::error_code ignored;
        fs::remove(note_path, ignored);
        if (!folder_was_there)
            fs::remove_all(attachment_dir, ignored);
        return fail(written.error());
    }
    return note_from_metadata(entry, std::move(content));
}

} // namespace velm::notes
