#include "core/paths.hpp"

#include "core/unicode_text.hpp"
#include "platform/known_folders.hpp"

#include <limits>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> utf8_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

Result<fs::path> working_directory() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec)
        return std::unexpected(app_error_from_io(ec));
    return cwd;
}

} // namespace

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

std::optional<fs::path> env_path_override(std::string_view first, std::string_view second) {
    for (auto name : {first, second}) {
        auto value = utf8_env(name);
        if (!value)
            continue;
        std::string_view trimmed = trim_white_space(*value);
        if (!trimmed.empty())
            return fs::path(std::string(trimmed));
    }
    return std::nullopt;
}

bool data_dir_overridden() { return env_path_override(kDataDirEnv, kLegacyDataDirEnv).has_value(); }

Result<fs::path> resolve_config_dir() {
    if (auto over = env_path_override(kConfigDirEnv, kLegacyConfigDirEnv))
        return *over;
    fs::path base;
    if (auto roaming = platform::roaming_app_data_dir())
        base = *roaming;
    else
        base = VELM_TRY(working_directory());
    if (path_exists(base / "corvel-jotleaf"))
        return base / "corvel-jotleaf";
    return base / "velm-jotleaf";
}

std::vector<fs::path> legacy_config_dirs() {
    std::vector<fs::path> out;
    if (auto home = utf8_env("HOME")) {
        out.push_back(fs::path(*home) / "Documents" / "Corvel");
        out.push_back(fs::path(*home) / "Library" / "Application Support" / "Corvel");
    }
    if (auto profile = utf8_env("USERPROFILE"))
        out.push_back(fs::path(*profile) / "Documents" / "Corvel");
    return out;
}

fs::path data_root_from_notes_dir(std::string_view notes_dir) {
    std::string_view stripped = notes_dir;
    while (stripped.size() > 1 && stripped.back() == '/')
        stripped.remove_suffix(1);
    fs::path path{std::string(stripped)};
    if (path.filename() == "notes" && path.has_parent_path())
        return path.parent_path();
    return fs::path(std::string(notes_dir));
}

Result<PartialConfig> read_record(const json::JsonNode& node, std::type_identity<PartialConfig>) {
    PartialConfig config;
    VELM_TRY(json::RecordFields("PartialConfig")
                 .optional("dataDir", config.data_dir)
                 .optional("notesDir", config.notes_dir)
                 .read(node));
    return config;
}

Result<PartialConfig> partial_config_from_json(std::string_view text) {
    return json::read_json_text<PartialConfig>(text);
}

Result<std::string> read_regular_file_fd(int fd, struct ::stat* info_out) {
    // A whole file is the prefix no bound cuts (the one spare byte of the bound keeps it from
    // overflowing).
    auto read = read_regular_file_prefix_fd(fd, std::numeric_limits<std::size_t>::max() - 1, info_out);
    if (!read)
        return std::unexpected(std::move(read).error());
    return std::move(read->bytes);
}

Result<FilePrefix> read_regular_file_prefix_fd(int fd, std::size_t max_bytes, struct ::stat* info_out) {
    struct stat info {};
    bool stated = ::fstat(fd, &info) == 0;
    if (!stated || !S_ISREG(info.st_mode)) {
        int err = !stated ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return std::unexpected(app_error_from_errno(err));
    }
    FilePrefix prefix;
    prefix.bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), max_bytes));
    char buffer[65536];
    for (;;) {
        // One byte past the bound tells a file of exactly max_bytes from a longer one.
        std::size_t room = max_bytes + 1 - prefix.bytes.size();
        ssize_t n = ::read(fd, buffer, std::min(room, sizeof buffer));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(app_error_from_errno(err));
        }
        if (n == 0)
            break;
        prefix.bytes.append(buffer, static_cast<std::size_t>(n));
        if (prefix.bytes.size() > max_bytes) {
            prefix.bytes.resize(max_bytes);
            prefix.whole = false;
            break;
        }
    }
    ::close(fd);
    if (info_out)
        *info_out = info;
    return prefix;
}

Result<std::optional<std::string>> read_regular_file_if_present(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return std::unexpected(app_error_from_errno(errno));
    }
    auto text = read_regular_file_fd(fd);
    if (!text)
        return std::unexpected(std::move(text).error());
    return std::optional<std::string>(std::move(*text));
}

Result<std::optional<FilePrefix>> read_settings_file(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<FilePrefix>();
        return std::unexpected(app_error_from_errno(errno));
    }
    auto read = read_regular_file_prefix_fd(fd, k_max_settings_bytes);
    if (!read)
        return std::unexpected(std::move(read).error());
    return std::optional<FilePrefix>(std::move(*read));
}

Result<std::string> read_utf8_file(const fs::path& file) {
    auto read = read_regular_file_if_present(file);
    if (!read)
        return std::unexpected(std::move(read).error());
    if (!*read)
        return std::unexpected(app_error_from_errno(ENOENT));
    return utf8_file_text(std::move(**read));
}

Result<std::string> utf8_file_text(std::string bytes) {
    if (!is_valid_utf8(bytes))
        return std::unexpected(new_app_error("io", "stream did not contain valid UTF-8"));
    return bytes;
}

bool fits_path_limits(std::string_view text) {
    if (text.find('\0') != std::string_view::npos || text.size() >= PATH_MAX)
        return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end - start > NAME_MAX)
            return false;
        start = end + 1;
    }
    return true;
}

std::optional<fs::path> data_dir_from_settings_file(const fs::path& file) {
    auto read = read_settings_file(file);
    if (!read || !*read || !(*read)->whole || !is_valid_utf8((*read)->bytes))
        return std::nullopt;
    auto partial = partial_config_from_json((*read)->bytes);
    if (!partial)
        return std::nullopt;
    if (partial->data_dir)
        return fits_path_limits(*partial->data_dir) ? std::optional(fs::path(*partial->data_dir)) : std::nullopt;
    if (partial->notes_dir && fits_path_limits(*partial->notes_dir))
        return data_root_from_notes_dir(*partial->notes_dir);
    return std::nullopt;
}

Result<AppPaths> resolve_app_paths() {
    AppPaths paths;
    paths.config_dir = VELM_TRY(resolve_config_dir());
    if (auto over = env_path_override(kDataDirEnv, kLegacyDataDirEnv)) {
        paths.data_dir = *over;
        return paths;
    }
    fs::path settings = paths.config_dir / kConfigFileName;
    if (path_exists(settings)) {
        if (auto dir = data_dir_from_settings_file(settings)) {
            paths.data_dir = *dir;
            return paths;
        }
    }
    for (const auto& legacy : legacy_config_dirs()) {
        fs::path legacy_settings = legacy / kConfigFileName;
        if (!path_exists(legacy_settings))
            continue;
        paths.data_dir = data_dir_from_settings_file(legacy_settings).value_or(legacy);
        return paths;
    }
    if (auto documents = platform::documents_dir()) {
        for (const char* name : {"Corvel", "Velm 便签"}) {
            if (path_exists(*documents / name)) {
                paths.data_dir = *documents / name;
                return paths;
            }
        }
        paths.data_dir = *documents / "Velm";
        return paths;
    }
    paths.data_dir = VELM_TRY(working_directory()) / "data";
    return paths;
}

} // namespace velm
