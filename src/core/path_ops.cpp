#include "core/path_ops.hpp"

#include "core/unicode_text.hpp"

#include <cerrno>
#include <optional>
#include <random>
#include <vector>

namespace velm {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string& text = part.native();
        if (text.empty() || text == ".")
            continue;
        out.push_back(text);
    }
    return out;
}

bool starts_with_components(const std::vector<std::string>& path, const std::vector<std::string>& root) {
    if (root.size() > path.size())
        return false;
    for (std::size_t i = 0; i < root.size(); ++i)
        if (path[i] != root[i])
            return false;
    return true;
}

fs::path without_trailing_separators(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(text);
}

bool is_not_found(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

} // namespace

Result<> create_dirs_journaled(const fs::path& dir, CopyJournal& journal) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        if (fs::exists(p, ec))
            break;
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (fs::create_directory(*it, ec))
            journal.created_dir(*it);
        else if (ec)
            return std::unexpected(app_error_from_io(ec));
    }
    if (!fs::is_directory(dir, ec))
        return std::unexpected(app_error_from_errno(ENOTDIR));
    return {};
}

namespace {

// A temporary copy is named "." + the file's name + "." + kCopyTagLength hex digits + kCopySuffix.
constexpr std::size_t kCopyTagLength = 12;
constexpr std::string_view kCopySuffix = ".copy";

std::string random_tag() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(kCopyTagLength, '0');
    for (auto& c : out)
        c = digits[rng() % 16];
    return out;
}

fs::path copy_temporary_for(const fs::path& to) {
    return to.parent_path() / ("." + to.filename().string() + "." + random_tag() + std::string(kCopySuffix));
}

// A copy's temporary is left behind only by a copy that was killed.
bool is_copy_temporary(const std::string& name) {
    if (name.size() < 1 + 1 + 1 + kCopyTagLength + kCopySuffix.size() || name.front() != '.' ||
        !name.ends_with(kCopySuffix))
        return false;
    const std::size_t tag_at = name.size() - kCopySuffix.size() - kCopyTagLength;
    if (name[tag_at - 1] != '.')
        return false;
    for (std::size_t i = tag_at; i < tag_at + kCopyTagLength; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return true;
}

Result<> copy_link(const fs::path& from, const fs::path& to, CopyJournal& journal) {
    std::error_code ec;
    fs::path target = fs::read_symlink(from, ec);
    if (ec)
        return std::unexpected(app_error_from_io(ec));
    bool existed = fs::symlink_status(to, ec).type() != fs::file_type::not_found;
    if (existed) {
        fs::remove(to, ec);
        if (ec)
            return std::unexpected(app_error_from_io(ec));
    }
    fs::create_symlink(target, to, ec);
    if (ec)
        return std::unexpected(app_error_from_io(ec));
    if (!existed)
        journal.created_file(to);
    return {};
}

} // namespace

Result<> copy_dir_journaled(const fs::path& source, const fs::path& destination, CopyJournal& journal) {
    VELM_TRY(create_dirs_journaled(destination, journal));
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec)
        return std::unexpected(app_error_from_io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::unexpected(app_error_from_io(ec));
        const fs::path from = it->path();
        const fs::path to = destination / from.filename();
        // A killed copy's temporary is not user data. Copied along, it would be copied again under a
        // longer name by the next killed copy, until the name is too long for the file system.
        if (is_copy_temporary(from.filename().string())) {
            std::error_code ignored;
            if (fs::symlink_status(from, ignored).type() == fs::file_type::regular)
                fs::remove(from, ignored);
            continue;
        }
        fs::file_status status = fs::symlink_status(from, ec);
        if (ec) {
            if (is_not_found(ec))
                continue; // removed while we copied
            return std::unexpected(app_error_from_io(ec));
        }
        if (status.type() == fs::file_type::not_found)
            continue;
        if (status.type() == fs::file_type::directory) {
            VELM_TRY(copy_dir_journaled(from, to, journal));
        } else if (status.type() == fs::file_type::symlink) {
            VELM_TRY(copy_link(from, to, journal));
        } else {
            auto copied = copy_file_journaled(from, to, journal);
            if (!copied) {
                std::error_code gone;
                if (fs::symlink_status(from, gone).type() == fs::file_type::not_found)
                    continue; // removed while we copied
                return copied;
            }
        }
    }
    if (ec)
        return std::unexpected(app_error_from_io(ec));
    return {};
}

void CopyJournal::roll_back() {
    std::error_code ec;
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
        fs::remove(*it, ec);
    for (auto it = m_dirs.rbegin(); it != m_dirs.rend(); ++it)
        fs::remove(*it, ec); // only empty folders go; anything else in them was there before
    m_files.clear();
    m_dirs.clear();
}

Result<> copy_file_journaled(const fs::path& from, const fs::path& to, CopyJournal& journal) {
    std::error_code ec;
    bool existed = fs::symlink_status(to, ec).type() != fs::file_type::not_found;
    VELM_TRY(copy_file_with_attributes(from, to));
    if (!existed)
        journal.created_file(to);
    return {};
}

fs::path strip_verbatim_prefix(fs::path path) {
    const std::string& text = path.native();
    if (text.starts_with("\\\\?\\UNC\\"))
        return fs::path("\\\\" + text.substr(8));
    if (text.starts_with("\\\\?\\"))
        return fs::path(text.substr(4));
    return path;
}

fs::path path_identity(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (!ec)
        return strip_verbatim_prefix(canonical);
    fs::path trimmed = without_trailing_separators(path);
    fs::path name = trimmed.filename();
    if (trimmed.has_parent_path() && !name.empty() && name != "." && name != "..") {
        fs::path parent = fs::canonical(trimmed.parent_path(), ec);
        if (!ec)
            return strip_verbatim_prefix(parent) / name;
    }
    return path;
}

bool paths_equal(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool path_lies_inside(const fs::path& path, const fs::path& root) {
    return starts_with_components(components(path), components(root));
}

bool path_lies_inside_canonical(const fs::path& path, const fs::path& root) {
    for (const auto& part : path)
        if (part == "..")
            return false;
    std::error_code ec;
    fs::path canonical_root = fs::weakly_canonical(root, ec);
    if (ec)
        return false;
    fs::path canonical_path = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    return path_lies_inside(canonical_path, canonical_root);
}

std::string rebase_path(std::string_view text, const fs::path& old_root, const fs::path& new_root) {
    if (text.empty())
        return std::string(text);
    fs::path path{std::string(text)};
    auto parts = components(path);
    auto root = components(old_root);
    if (!starts_with_components(parts, root))
        return std::string(text);
    fs::path out = new_root;
    for (std::size_t i = root.size(); i < parts.size(); ++i)
        out /= parts[i];
    return path_text(out);
}

Result<> copy_file_with_attributes(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::path temp = copy_temporary_for(to);
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        auto written = fs::last_write_time(from, ec);
        if (!ec)
            fs::last_write_time(temp, written, ec);
    }
    if (!ec)
        fs::rename(temp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(app_error_from_io(ec));
    }
    return {};
}

Result<> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
    if (path_lies_inside(destination, source) && !paths_equal(destination, source))
        return fail("unsafePath", "目标目录不能位于源目录内部");
    CopyJournal journal;
    auto copied = copy_dir_journaled(source, destination, journal);
    if (!copied)
        journal.roll_back();
    return copied;
}

Result<> move_path(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    if (fs::is_directory(source, ec)) {
        fs::rename(source, destination, ec);
        if (!ec)
            return {};
        if (destination.has_parent_path()) {
            fs::create_directories(destination.parent_path(), ec);
            if (ec)
                return std::unexpected(app_error_from_io(ec));
        }
        VELM_TRY(copy_dir_recursive(source, destination));
        fs::remove_all(source, ec);
        if (ec)
            return std::unexpected(app_error_from_io(ec));
        return {};
    }
    if (destination.has_parent_path()) {
        fs::create_directories(destination.parent_path(), ec);
        if (ec)
            return std::unexpected(app_error_from_io(ec));
    }
    fs::rename(source, destination, ec);
    if (!ec)
        return {};
    VELM_TRY(copy_file_with_attributes(source, destination));
    fs::remove(source, ec);
    if (ec)
        return std::unexpected(app_error_from_io(ec));
    return {};
}

} // namespace velm
