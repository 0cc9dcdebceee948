#include "notes/file_ops.hpp"

#include "core/atomic_file.hpp"
#include "core/file_calls.hpp"
#include "core/path_ops.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"
#include "notes/note_rules.hpp"
#include "platform/trash.hpp"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::notes {

namespace fs = std::filesystem;

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

AppError nul_in_path_error() { return app_error_from_errno(EINVAL); }

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) && !ec;
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (int err = velm::rename_no_replace(from, to))
        return std::error_code(err, std::generic_category());
    return {};
}

bool same_file(const fs::path& a, const fs::path& b) {
    if (paths_equal(a, b))
        return true;
    std::error_code ec;
    fs::path ca = fs::canonical(a, ec);
    if (ec)
        return false;
    fs::path cb = fs::canonical(b, ec);
    if (ec)
        return false;
    return paths_equal(ca, cb);
}

Result<> move_to_recycle_bin(const fs::path& path) {
    fs::path absolute = path;
    if (path.is_relative()) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        if (ec)
            return fail(app_error_from_io(ec));
        absolute = cwd / path;
    }
    return platform::move_to_trash(absolute);
}

Result<> write_note_text(const fs::path& path, std::string_view text) {
    return write_file_atomic(path, text);
}

namespace {

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           !holds_nul(name);
}

} // namespace

bool entry_names_plain_file(std::string_view file_name, std::string_view category) {
    return is_plain_name(file_name) && (category.empty() || is_plain_name(category));
}

Result<fs::path> stored_note_path(const fs::path& data_dir, std::string_view file_name, std::string_view category) {
    auto outside = [] { return fail("unsafePath", "便签文件不在数据目录内"); };
    if (!entry_names_plain_file(file_name, category))
        return outside();
    fs::path notes = data_dir / "notes";
    if (!category.empty()) {
        fs::path folder = notes / fs::path(std::string(category));
        // A missing folder holds no file to follow; an existing one must be inside on canonical paths.
        if (entry_exists(folder) && !lies_strictly_inside(folder, notes))
            return outside();
    }
    return note_file_path(data_dir, file_name, category);
}

bool lies_strictly_inside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    fs::path canonical_root = fs::canonical(root, ec);
    if (ec)
        return false;
    fs::path canonical_path = fs::canonical(path, ec);
    if (ec)
        return false;
    return path_lies_inside(canonical_path, canonical_root) && !paths_equal(canonical_path, canonical_root);
}

namespace {

FileIdentity identity_from(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                        static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// A link that resolves to a file inside the notes folder: its canonical path, else nothing.
std::optional<fs::path> inside_target(const fs::path& data_dir, const fs::path& path) {
    if (!lies_strictly_inside(path, data_dir / "notes"))
        return std::nullopt;
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    if (ec)
        return std::nullopt;
    return target;
}

int open_note_file(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
}

} // namespace

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return identity_from(st);
}

bool note_file_stays_inside(const fs::path& data_dir, const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return !S_ISLNK(st.st_mode) || inside_target(data_dir, path).has_value();
}

AppError note_too_large_error() { return new_app_error("noteTooLarge", "笔记文件超过 16 MiB，无法打开"); }

AppError note_too_large_to_save_error() { return new_app_error("noteTooLarge", "笔记超过 16 MiB，无法保存"); }

Result<> check_note_text_size(std::string_view text) {
    if (!note_file_size_fits(text.size()))
        return fail(note_too_large_to_save_error());
    return {};
}

Result<std::string> read_note_file(const fs::path& data_dir, const fs::path& path,
                                   std::optional<FileIdentity>* identity) {
    int fd = open_note_file(path);
    if (fd < 0 && errno == ELOOP) {
        // The final name is a link: opened only at its target, and only when that is ours.
        auto target = inside_target(data_dir, path);
        if (!target)
            return fail(app_error_from_errno(ENOENT));
        fd = open_note_file(*target);
        if (fd < 0 && errno == ELOOP)
            errno = ENOENT;
    }
    if (fd < 0)
        return fail(app_error_from_errno(errno));
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        !note_file_size_fits(static_cast<std::uint64_t>(info.st_size))) {
        ::close(fd);
        return fail(note_too_large_error());
    }
    auto read = read_regular_file_prefix_fd(fd, kMaxNoteFileBytes, &info);
    if (!read)
        return fail(std::move(read).error());
    if (!read->whole)
        return fail(note_too_large_error());
    std::string text = std::move(read->bytes);
    if (!is_valid_utf8(text))
        return fail(new_app_error("io", "stream did not contain valid UTF-8"));
    if (identity)
        *identity = identity_from(info);
    return text;
}

namespace {
std::mutex g_remembered_mutex;
std::map<std::string, FileIdentity, std::less<>> g_remembered; // data folder, NUL, id; guarded

std::string remembered_key(const fs::path& data_dir, std::string_view id) {
    std::string key = data_dir.lexically_normal().string();
    key.push_back('\0');
    key.append(id);
    return key;
}
} // namespace

void remember_note_file(const fs::path& data_dir, std::string_view id, std::optional<FileIdentity> identity) {
    std::lock_guard guard(g_remembered_mutex);
    if (identity)
        g_remembered[remembered_key(data_dir, id)] = *identity;
    else
        g_remembered.erase(remembered_key(data_dir, id));
}

std::optional<FileIdentity> remembered_note_file(const fs::path& data_dir, std::string_view id) {
    std::lock_guard guard(g_remembered_mutex);
    auto it = g_remembered.find(remembered_key(data_dir, id));
    if (it == g_remembered.end())
        return std::nullopt;
    return it->second;
}

} // namespace velm::notes
