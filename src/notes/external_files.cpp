#include "notes/external_files.hpp"

#include "core/atomic_file.hpp"
#include "core/file_calls.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"
#include "notes/file_ops.hpp"
#include "notes/note_operations.hpp"
#include "notes/uuid.hpp"
#include "platform/known_folders.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::notes {

namespace fs = std::filesystem;

namespace {

Result<> create_parent(const fs::path& path) {
    fs::path parent = path.parent_path();
    if (parent.empty())
        return {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    return {};
}

Result<> write_directly(const fs::path& path, std::string_view content) {
    // Non-blocking, and only into a regular file: a pipe in the file's place must not hang the
    // application until its other end opens.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return fail(app_error_from_errno(errno == ENXIO ? EINVAL : errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int err = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return fail(app_error_from_errno(err));
    }
    if (::ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        return fail(app_error_from_errno(err));
    }
    if (auto written = write_all_fd(fd, content); !written) {
        ::close(fd);
        return written;
    }
    if (::close(fd) != 0)
        return fail(app_error_from_errno(errno));
    return {};
}

struct KeptCopy {
    fs::path path;
    std::string bytes;
};

// The old bytes of a file about to be written in place, kept safe in our own folder until the
// new text is whole on disk: "<local data>/com.velm.jotleaf/outside-saves/<uuid>-<name>". A crash
// in the middle of the write leaves this copy behind.
Result<KeptCopy> keep_copy_of(const fs::path& file) {
    auto base = platform::local_app_data_dir();
    if (!base)
        return fail(app_error_from_errno(ENOENT));
    fs::path folder = *base / "com.velm.jotleaf" / "outside-saves";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return fail(app_error_from_io(ec));
    (void)::chmod(folder.c_str(), 0700);
    std::string name = file.filename().string();
    if (name.size() > 200) {
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    auto old_bytes = VELM_TRY(read_regular_file_if_present(file));
    KeptCopy copy{folder / (new_uuid_v4() + "-" + name), std::move(old_bytes).value_or(std::string())};
    VELM_TRY(write_file_atomic(copy.path, copy.bytes, ReplaceExisting::no));
    return copy;
}

// Over the old bytes in the same file (same inode, so every other name of it and its owner, mode,
// links and extended attributes stay), then cut to length and synced.
Result<> overwrite_in_place(const fs::path& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(app_error_from_errno(errno == ENXIO ? EINVAL : errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(app_error_from_errno(EINVAL));
    }
    // The room for the new text first, where the file system can promise it: a full disk then
    // refuses the save before a byte of the old text is touched.
    if (content.size() > static_cast<std::size_t>(info.st_size) &&
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        int err = errno;
        ::close(fd);
        return fail(app_error_from_errno(err));
    }
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            return fail(app_error_from_errno(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0 || ::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return fail(app_error_from_errno(err));
    }
    if (::close(fd) != 0)
        return fail(app_error_from_errno(errno));
    return {};
}

// A write that stopped part way (a full disk, a quota, a size limit) would leave the new text's
// start followed by the old text's rest: the old bytes go back in place. Should that fail too, the
// error names the copy that holds them.
Result<> write_in_place_after_copy(const fs::path& path, std::string_view content) {
    KeptCopy copy = VELM_TRY(keep_copy_of(path));
    std::error_code ignored;
    if (auto written = overwrite_in_place(path, content); !written) {
        if (overwrite_in_place(path, copy.bytes)) {
            fs::remove(copy.path, ignored);
            return written;
        }
        return fail(new_app_error(written.error().code, "文件没有完整写入（" + written.error().message +
                                                            "），原来的内容保存在「" + path_text(copy.path) + "」"));
    }
    fs::remove(copy.path, ignored);
    return {};
}

// Writes the text in place of the file. A regular file (or a link to one) stays the same file to
// every other program and is never left half-written: with one name, ours to own, in a folder we
// may write in, the new text goes to a sibling renamed over it (the file keeps its path, mode and
// owner); a file with other names (hard links), another owner's file we may write, or one in a
// folder we cannot write in is written over in place once a copy of its old bytes is safe in our
// own folder, so that a crash cannot cost its text and no other name is split off. Anything that
// is not a regular file is written directly.
Result<> replace_file_text(const fs::path& path, std::string_view content) {
    fs::path target = path;
    struct stat before {};
    bool existed = ::lstat(target.c_str(), &before) == 0;
    if (existed && S_ISLNK(before.st_mode)) {
        std::error_code ec;
        fs::path real = fs::canonical(path, ec);
        if (ec)
            return write_directly(path, content);
        target = real;
        existed = ::lstat(target.c_str(), &before) == 0;
    }
    if (existed && !S_ISREG(before.st_mode))
        return write_directly(target, content);
    if (!existed)
        return write_file_atomic(target, content);
    fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const bool folder_writable = ::access(folder.c_str(), W_OK | X_OK) == 0;
    if (outside_save_method(before.st_nlink, before.st_uid, folder_writable, ::geteuid()) ==
        OutsideSaveMethod::in_place_after_copy)
        return write_in_place_after_copy(target, content);
    if (auto replaced = write_file_atomic(target, content); !replaced) {
        // The folder refused the sibling after all (a read-only mount, a sticky folder, a rule
        // the permission bits do not show): the file itself may still be writable.
        const auto refused_by_folder = [&](int err) { return replaced.error() == app_error_from_errno(err); };
        if (!refused_by_folder(EACCES) && !refused_by_folder(EPERM) && !refused_by_folder(EROFS))
            return replaced;
        return write_in_place_after_copy(target, content);
    }
    (void)::chmod(target.c_str(), before.st_mode & 07777);
    if (::chown(target.c_str(), before.st_uid, before.st_gid) != 0) {
        // Only root may hand a file to another owner; the file is then the writer's own.
    }
    return {};
}

} // namespace

OutsideSaveMethod outside_save_method(nlink_t links, uid_t owner, bool folder_writable, uid_t writer) {
    if (links == 1 && folder_writable && (writer == 0 || owner == writer))
        return OutsideSaveMethod::replace_through_sibling;
    return OutsideSaveMethod::in_place_after_copy;
}

AppError outside_file_too_large_error() { return new_app_error("fileTooLarge", "文件超过 16 MiB，无法打开"); }
AppError outside_file_too_large_to_save_error() { return new_app_error("fileTooLarge", "文件超过 16 MiB，无法保存"); }

Result<std::string> read_external_file(const fs::path& path) {
    if (holds_nul(path))
        return fail(nul_in_path_error());
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return fail(app_error_from_errno(EISDIR));
    // The size is looked at before a byte is read, and the read stops at the bound whatever the
    // file grows to meanwhile: a file handed over by a second launch may be of any size.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(app_error_from_errno(errno));
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        !note_file_size_fits(static_cast<std::uint64_t>(info.st_size))) {
        ::close(fd);
        return fail(outside_file_too_large_error());
    }
    auto read = read_regular_file_prefix_fd(fd, kMaxNoteFileBytes);
    if (!read)
        return fail(std::move(read).error());
    if (!read->whole)
        return fail(outside_file_too_large_error());
    return utf8_file_text(std::move(read->bytes));
}

Result<> save_external_file(const fs::path& path, std::string_view content) {
    if (holds_nul(path))
        return fail(nul_in_path_error());
    // What is saved here opens here again.
    if (!note_file_size_fits(content.size()))
        return fail(outside_file_too_large_to_save_error());
    VELM_TRY(create_parent(path));
    return replace_file_text(path, content);
}

Result<double> get_file_modified_time(const fs::path& path) {
    if (holds_nul(path))
        return fail(nul_in_path_error());
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return fail(app_error_from_errno(errno));
    if (info.st_mtim.tv_sec < 0)
        return 0.0;
    double seconds =
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    return seconds * 1000.0;
}

std::string markdown_import_title(std::string_view content, const fs::path& path) {
    std::string_view line = content.substr(0, content.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    while (line.starts_with("\xEF\xBB\xBF"))
        line.remove_prefix(3);
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t next = pos;
        if (!is_unicode_white_space(decode_utf8(line, next)))
            break;
        pos = next;
    }
    line.remove_prefix(pos);
    if (line.starts_with("# ")) {
        std::string_view title = trim_white_space(line.substr(2));
        if (!title.empty())
            return std::string(title);
    }
    std::string stem = path.stem().string();
    if (is_valid_utf8(stem)) {
        std::string_view title = trim_white_space(stem);
        if (!title.empty())
            return std::string(title);
    }
    return "导入笔记";
}

Result<Note> import_markdown_note(const AppPaths& paths, const fs::path& path, std::string_view category) {
    if (holds_nul(path))
        return fail(nul_in_path_error());
    std::string extension = path.extension().string();
    if (ascii_lower(extension) != ".md")
        return fail("unsupportedFile", "只支持导入 .md 文件");
    auto content = VELM_TRY(read_external_file(path));
    SaveNoteRequest request{markdown_import_title(content, path), content, std::string(category)};
    return insert_note(paths, request);
}

Result<> export_note_markdown(const AppPaths& paths, std::string_view id, const fs::path& path) {
    if (holds_nul(path))
        return fail(nul_in_path_error());
    auto note = VELM_TRY(read_note(paths, id));
    VELM_TRY(create_parent(path));
    return replace_file_text(path, note.content);
}

} // namespace velm::notes
