#include "notes/note_images.hpp"

#include "core/atomic_file.hpp"
#include "core/file_calls.hpp"
#include "core/path_ops.hpp"
#include "core/settings_file.hpp"
#include "core/unicode_text.hpp"
#include "notes/capture_documents.hpp"
#include "notes/file_ops.hpp"
#include "notes/metadata_store.hpp"
#include "notes/note_rules.hpp"
#include "notes/picture_check.hpp"
#include "notes/store_lock.hpp"
#include "notes/uuid.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::notes {

namespace fs = std::filesystem;

bool is_allowed_image_extension(std::string_view lower_extension) {
    static constexpr std::array<std::string_view, 7> kAllowed = {"png",  "jpg", "jpeg", "gif",
                                                                 "webp", "bmp", "svg"};
    for (auto allowed : kAllowed)
        if (lower_extension == allowed)
            return true;
    return false;
}

Result<std::string> save_note_image(const AppPaths& paths, std::string_view note_id,
                                    std::span<const std::uint8_t> bytes, std::string_view extension) {
    // The store may rebuild the index; that must not interleave with another operation's save.
    auto lock = VELM_TRY(lock_note_store());
    auto index = VELM_TRY(prepare_and_load(paths));
    if (std::none_of(index.notes.begin(), index.notes.end(),
                     [&](const NoteMetadata& n) { return n.id == note_id; }))
        return fail(note_not_found(note_id));
    // An id read back from a hand-made file name may still not be fit for a folder name.
    VELM_TRY(validate_note_id(note_id));
    std::string lower = ascii_lower(extension);
    if (!is_allowed_image_extension(lower))
        return fail(new_app_error_owned("unsupportedImageFormat", "不支持的图片格式: " + lower));
    // A page draws what the bytes are, whatever the name says: the name follows the bytes, so
    // that what is checked here is what the asset scheme serves and the page decodes.
    auto kind = VELM_TRY(check_picture(bytes, lower));
    if (kind)
        lower = std::string(picture_extension(*kind, lower));
    fs::path folder = note_images_dir(paths.data_dir, note_id);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    // As the clean-up does: the attachment folder must be a real folder below "images" on
    // canonical paths, never a link leading out of the data folder.
    bool is_link = fs::is_symlink(fs::symlink_status(folder, ec));
    if (is_link || !is_folder(folder) || !lies_strictly_inside(folder, paths.data_dir / "images"))
        return fail("unsafePath", "附件目录不在数据目录内");
    std::string file_name = new_uuid_v4() + "." + lower;
    VELM_TRY(write_file_atomic(folder / file_name, std::as_bytes(bytes)));
    return attachment_link(note_id, file_name);
}

std::string dropped_file_extension(const fs::path& path) {
    std::string name = path.filename().string();
    std::size_t dot = name.rfind('.');
    if (name.empty() || dot == std::string::npos || dot == 0)
        return "png";
    std::string extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension))
        return "png";
    return extension;
}

Result<std::vector<std::uint8_t>> read_file_bytes(const fs::path& path) {
    if (holds_nul(path))
        return fail(nul_in_path_error());
    // Non-blocking and regular files only, so that a pipe cannot hang the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(app_error_from_errno(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int err = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return fail(app_error_from_errno(err));
    }
    // Refused before a byte is read when it says it is too large (a sparse placeholder of
    // gigabytes), and the read stops at the bound whatever the file grows to meanwhile.
    auto too_large = [fd] {
        ::close(fd);
        return fail(new_app_error("invalidImage", "图片尺寸无效或过大"));
    };
    if (static_cast<std::uint64_t>(info.st_size) > kMaxPictureFileBytes)
        return too_large();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::array<std::uint8_t, 65536> buffer{};
    for (;;) {
        ssize_t n = read_some_fd(fd, buffer.data(), buffer.size());
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(app_error_from_errno(err));
        }
        if (n == 0)
            break;
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxPictureFileBytes)
            return too_large();
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    ::close(fd);
    return bytes;
}

Result<std::vector<std::string>> clean_unused_images(const AppPaths& paths, std::string_view note_id,
                                                     std::string_view content) {
    VELM_TRY(validate_note_id(note_id));
    auto store = VELM_TRY(lock_note_store());
    auto documents = VELM_TRY(lock_capture_documents());
    fs::path folder = note_images_dir(paths.data_dir, note_id);
    std::vector<std::string> deleted;
    if (!is_folder(folder))
        return deleted;
    // Nothing is deleted from a folder that leads out of "images" (a link planted there).
    std::error_code link_ec;
    if (fs::is_symlink(fs::symlink_status(folder, link_ec)) ||
        !lies_strictly_inside(folder, paths.data_dir / "images"))
        return fail("unsafePath", "附件目录不在数据目录内");
    auto document = VELM_TRY(load_capture_document(paths.data_dir, note_id));
    std::optional<std::string> capture_link;
    if (document)
        capture_link = document->image.path;

    bool kept_any = false;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(app_error_from_io(ec));
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec))
            continue;
        std::string name = path_text(it->path().filename());
        if (name == kCaptureDocumentName || name == "capture.json.tmp") {
            kept_any = true;
            continue;
        }
        std::string link = attachment_link(note_id, name);
        if (content.find(link) != std::string_view::npos || (capture_link && *capture_link == link)) {
            kept_any = true;
            continue;
        }
        std::error_code remove_ec;
        fs::remove(it->path(), remove_ec);
        if (remove_ec)
            return fail(app_error_from_io(remove_ec));
        deleted.push_back(std::move(name));
    }
    if (ec)
        return fail(app_error_from_io(ec));
    if (!kept_any) {
        std::error_code remove_ec;
        fs::remove(folder, remove_ec); // fails, harmlessly, while a sub-folder remains
    }
    return deleted;
}

Result<std::string> copy_background_image(std::string_view source_path) {
    if (holds_nul(source_path))
        return fail("invalidSource", "background image source not found");
    fs::path source{std::string(trim_white_space(source_path))};
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
        return fail("invalidSource", "background image source not found");
    auto paths = VELM_TRY(resolve_app_paths());
    fs::path backgrounds = paths.data_dir / "backgrounds";
    fs::create_directories(backgrounds, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    // Copies go in, and earlier ones are deleted, only in a real folder of the data folder.
    std::error_code link_ec;
    if (fs::is_symlink(fs::symlink_status(backgrounds, link_ec)) || !lies_strictly_inside(backgrounds, paths.data_dir))
        return fail("unsafePath", "背景图片目录不在数据目录内");
    auto config = VELM_TRY(load_config(paths));

    std::string name = source.filename().string();
    std::size_t dot = name.rfind('.');
    std::string extension = (dot == std::string::npos || dot == 0) ? std::string() : name.substr(dot + 1);
    if (extension.empty() || !is_valid_utf8(extension))
        extension = "png";
    // The bytes checked are the bytes stored.
    auto bytes = VELM_TRY(read_file_bytes(source));
    // The name follows the bytes, as spelled while it already names their kind ("Photo.JPG" stays
    // ".JPG").
    const std::string lower = ascii_lower(extension);
    auto kind = VELM_TRY(check_picture(bytes, lower));
    if (kind && picture_extension(*kind, lower) != lower)
        extension = std::string(picture_extension(*kind, lower));
    fs::path destination = backgrounds / ("bg-" + new_uuid_v4() + "." + extension);
    VELM_TRY(write_file_atomic(destination, std::as_bytes(std::span(bytes)), ReplaceExisting::no));

    // Only now that the new picture is in place may the previous one go, and only when it is one
    // of ours and not the very file just copied from.
    if (!config.background_image_path.empty()) {
        fs::path previous{config.background_image_path};
        std::error_code prev_ec;
        if (path_lies_inside_canonical(previous, backgrounds) && !paths_equal(previous, backgrounds) &&
            fs::is_regular_file(previous, prev_ec) && !same_file(previous, source) &&
            !same_file(previous, destination))
            fs::remove(previous, prev_ec);
    }
    std::string text = destination.string();
    if (!is_valid_utf8(text))
        return fail("path", "invalid destination path");
    return text;
}

namespace {

// The id a rebuild would give a note file of this name ("<id>_<title>.md" or "<id>.md").
std::string id_of_note_file(std::string_view name) {
    if (name.size() <= 3 || !name.ends_with(".md"))
        return {};
    std::string_view stem = name.substr(0, name.size() - 3);
    return std::string(stem.substr(0, stem.find('_')));
}

// The ids this store gives new notes (and so the folders an import or a capture makes): a
// version-4 UUID in lower case. A folder of any other name was made by someone else.
bool is_store_made_id(std::string_view name) {
    if (name.size() != 36)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

void add_note_file_ids(const fs::path& folder, std::set<std::string, std::less<>>& ids, int depth) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (depth == 0 && it->is_directory(type_ec) && !it->is_symlink(type_ec))
            add_note_file_ids(it->path(), ids, depth + 1);
        else if (auto id = id_of_note_file(path_text(it->path().filename())); !id.empty())
            ids.insert(std::move(id));
    }
}

} // namespace

Result<std::vector<std::string>> remove_orphan_image_folders(const AppPaths& paths) {
    auto store = VELM_TRY(lock_note_store());
    auto documents = VELM_TRY(lock_capture_documents());
    std::vector<std::string> removed;
    fs::path images = paths.data_dir / "images";
    struct stat st {};
    if (::lstat(images.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return removed;
    auto index = VELM_TRY(prepare_and_load_shared(paths));
    std::set<std::string, std::less<>> owned;
    for (const auto& entry : index->notes)
        owned.insert(entry.id);
    add_note_file_ids(paths.data_dir / "notes", owned, 0);
    std::error_code ec;
    for (fs::directory_iterator it(images, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = path_text(it->path().filename());
        std::error_code type_ec;
        if (owned.contains(name) || !is_store_made_id(name) || it->is_symlink(type_ec) ||
            !it->is_directory(type_ec))
            continue;
        // To the trash, as every other removal of user data: a folder this rule takes by mistake
        // (a note file synced in after the start) can still be brought back.
        if (move_to_recycle_bin(it->path()))
            removed.push_back(std::move(name));
    }
    return removed;
}

} // namespace velm::notes
