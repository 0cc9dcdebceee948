#include "core/paths.hpp"

#include "core/file_calls.hpp"
#include "core/unicode_text.hpp"
#include "platform/known_folders.hpp"

#include <limits>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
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
        ssize_t n = read_some_fd(fd, buffer, std::min(room, sizeof buffer));
        if (n < 0) {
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

namespace {

// What a settings file says of the data folder: `readable` when its text reads as PartialConfig.
struct NamedDataDir {
    bool readable = false;
    std::optional<fs::path> dir;
};

std::optional<fs::path> data_dir_of(const std::optional<std::string>& data_dir,
                                    const std::optional<std::string>& notes_dir) {
    if (data_dir)
        return fits_path_limits(*data_dir) ? std::optional(fs::path(*data_dir)) : std::nullopt;
    if (notes_dir && fits_path_limits(*notes_dir))
        return data_root_from_notes_dir(*notes_dir);
    return std::nullopt;
}

bool partial_config_reads(const FilePrefix& read) {
    return read.whole && is_valid_utf8(read.bytes) && partial_config_from_json(read.bytes).has_value();
}

NamedDataDir named_data_dir(const fs::path& file) {
    auto settled = read_settled_settings(file, partial_config_reads);
    if (!settled || !*settled)
        return {};
    const FilePrefix& read = (*settled)->read;
    if ((*settled)->sound) {
        auto partial = partial_config_from_json(read.bytes);
        return {true, data_dir_of(partial->data_dir, partial->notes_dir)};
    }
    if (!read.whole)
        return {};
    return {false, data_dir_from_damaged_settings(read.bytes)};
}

// Reads a settings text token by token up to where it stops being JSON: the members seen whole
// before that point are as good as the file's own.
class DamagedSettingsReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::optional<std::string> data_dir, notes_dir;

    bool null() override { return top_value(nullptr); }
    bool boolean(bool) override { return other_value(); }
    bool number_integer(number_integer_t) override { return other_value(); }
    bool number_unsigned(number_unsigned_t) override { return other_value(); }
    bool number_float(number_float_t, const string_t&) override { return other_value(); }
    bool string(string_t& value) override { return top_value(&value); }
    bool binary(binary_t&) override { return other_value(); }
    bool start_object(std::size_t) override {
        if (m_depth == 0 && !m_started)
            m_object = true;
        m_started = true;
        if (m_depth == 1)
            spoil_member();
        ++m_depth;
        return m_object;
    }
    bool end_object() override { return --m_depth > 0; }
    bool start_array(std::size_t) override {
        m_started = true;
        if (m_depth == 1)
            spoil_member();
        ++m_depth;
        return m_object;
    }
    bool end_array() override { return --m_depth > 0; }
    bool key(string_t& name) override {
        if (m_depth == 1)
            m_key = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  private:
    // A member named twice, or of another kind, names no folder.
    void spoil_member() {
        if (m_key == "dataDir")
            m_data_spoiled = true;
        if (m_key == "notesDir")
            m_notes_spoiled = true;
        m_key.clear();
        publish();
    }
    void publish() {
        if (m_data_spoiled)
            data_dir.reset();
        if (m_notes_spoiled)
            notes_dir.reset();
    }
    bool other_value() {
        if (m_depth == 1)
            spoil_member();
        return m_object;
    }
    bool top_value(const std::string* text) {
        if (m_depth != 1)
            return m_object;
        auto take = [&](std::optional<std::string>& slot, bool& spoiled, bool& seen) {
            if (seen)
                spoiled = true;
            seen = true;
            if (text && !spoiled)
                slot = *text;
        };
        if (m_key == "dataDir")
            take(data_dir, m_data_spoiled, m_data_seen);
        else if (m_key == "notesDir")
            take(notes_dir, m_notes_spoiled, m_notes_seen);
        m_key.clear();
        publish();
        return true;
    }

    int m_depth = 0;
    bool m_started = false, m_object = false;
    std::string m_key;
    bool m_data_seen = false, m_data_spoiled = false, m_notes_seen = false, m_notes_spoiled = false;
};

struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct ::stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::chrono::system_clock::time_point modified_at(const FileStamp& stamp) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(stamp.mtime_sec) + std::chrono::nanoseconds(stamp.mtime_nsec)));
}

SettleClock system_settle_clock() {
    return {[] { return std::chrono::system_clock::now(); },
            [](std::chrono::milliseconds step) { std::this_thread::sleep_for(step); }};
}

struct SettleState {
    std::mutex mutex;
    SettleClock clock = system_settle_clock();
    // Files waited out to the end, as they were then: not waited for again while they stay so.
    std::vector<std::pair<fs::path, FileStamp>> waited_out;
    // The data folder each settings file last named in this process.
    std::map<fs::path, fs::path> in_force;
};

SettleState& settle_state() {
    static SettleState state;
    return state;
}

SettleClock settle_clock() {
    std::lock_guard lock(settle_state().mutex);
    return settle_state().clock;
}

Result<std::optional<std::pair<FilePrefix, FileStamp>>> read_stamped(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return std::unexpected(app_error_from_errno(errno));
    }
    struct stat info {};
    auto read = VELM_TRY(read_regular_file_prefix_fd(fd, k_max_settings_bytes, &info));
    return std::optional(std::pair{std::move(read), stamp_of(info)});
}

} // namespace

void set_settle_clock(SettleClock clock) {
    auto& state = settle_state();
    std::lock_guard lock(state.mutex);
    state.clock = clock.now && clock.sleep ? std::move(clock) : system_settle_clock();
    state.waited_out.clear();
}

Result<std::optional<SettledRead>> read_settled_settings(const fs::path& file,
                                                         const std::function<bool(const FilePrefix&)>& sound) {
    auto first = VELM_TRY(read_stamped(file));
    if (!first)
        return std::nullopt;
    SettledRead out{std::move(first->first)};
    FileStamp stamp = first->second;
    if (!out.read.whole)
        return std::optional(std::move(out));
    if ((out.sound = sound(out.read)))
        return std::optional(std::move(out));
    auto& state = settle_state();
    {
        std::lock_guard lock(state.mutex);
        for (const auto& [seen, seen_stamp] : state.waited_out)
            if (seen == file && seen_stamp == stamp)
                return std::optional(std::move(out));
    }
    const SettleClock clock = settle_clock();
    const auto start = clock.now();
    bool changed = false;
    for (;;) {
        const auto now = clock.now();
        const bool recent = now - modified_at(stamp) < k_settle_quiet;
        if (!out.read.bytes.empty() && !recent && !changed)
            break;
        if (now - start >= k_settle_limit)
            break;
        clock.sleep(k_settle_step);
        auto again = VELM_TRY(read_stamped(file));
        if (!again)
            return std::nullopt;
        changed = again->second != stamp || again->first.bytes != out.read.bytes;
        out.read = std::move(again->first);
        stamp = again->second;
        if (!out.read.whole)
            return std::optional(std::move(out));
        if ((out.sound = sound(out.read)))
            return std::optional(std::move(out));
    }
    std::lock_guard lock(state.mutex);
    std::erase_if(state.waited_out, [&](const auto& entry) { return entry.first == file; });
    if (state.waited_out.size() >= 16)
        state.waited_out.erase(state.waited_out.begin());
    state.waited_out.emplace_back(file, stamp);
    return std::optional(std::move(out));
}

std::optional<fs::path> data_dir_from_damaged_settings(std::string_view bytes) {
    // The reader stops at the first byte that is not UTF-8 as at any other fault.
    DamagedSettingsReader reader;
    (void)nlohmann::json::sax_parse(bytes, &reader);
    return data_dir_of(reader.data_dir, reader.notes_dir);
}

std::optional<fs::path> data_dir_from_settings_file(const fs::path& file) { return named_data_dir(file).dir; }

Result<AppPaths> resolve_app_paths() {
    AppPaths paths;
    paths.config_dir = VELM_TRY(resolve_config_dir());
    if (auto over = env_path_override(kDataDirEnv, kLegacyDataDirEnv)) {
        paths.data_dir = *over;
        return paths;
    }
    fs::path settings = paths.config_dir / kConfigFileName;
    if (path_exists(settings)) {
        NamedDataDir named = named_data_dir(settings);
        auto& state = settle_state();
        std::lock_guard lock(state.mutex);
        if (named.dir) {
            state.in_force[settings] = *named.dir;
            paths.data_dir = *named.dir;
            return paths;
        }
        // The file names no folder now that named one before in this run: another program is
        // still writing it, or it was damaged since. The data folder stays where it was; only
        // the user moves it.
        if (!named.readable) {
            if (auto kept = state.in_force.find(settings); kept != state.in_force.end()) {
                paths.data_dir = kept->second;
                return paths;
            }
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
