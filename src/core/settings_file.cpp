#include "core/settings_file.hpp"

#include "core/atomic_file.hpp"
#include "core/file_calls.hpp"
#include "core/json_writer.hpp"
#include "core/legacy_migration.hpp"
#include "core/path_ops.hpp"
#include "core/unicode_text.hpp"

#include "core/time.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <unistd.h>
#include <utility>
#include <vector>
#include <optional>
#include <sys/stat.h>

namespace velm {
namespace fs = std::filesystem;

namespace {

std::recursive_mutex& config_file_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

Result<> create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected(app_error_from_io(ec));
    return {};
}

// A new data folder that holds nothing but settings leftovers may receive the old data.
bool accepts_relocated_data(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec) && !ec)
        return true;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        const std::string name = it->path().filename().native();
        if (!is_valid_utf8(name) || (name != kConfigFileName && name != kShortcutMarkerName))
            return false;
    }
    return !ec;
}

void relocate_data(AppConfig& config, const AppPaths& paths) {
    fs::path old_dir{*config.data_dir};
    const fs::path& new_dir = paths.data_dir;
    if (paths_equal(path_identity(old_dir), path_identity(new_dir)) || !path_exists(old_dir) ||
        !accepts_relocated_data(new_dir))
        return;
    std::cerr << "data dir relocated, migrating from " << path_text(old_dir) << " to " << path_text(new_dir)
              << std::endl;
    for (const char* item : {"metadata.json", "notes", "images", "backgrounds"}) {
        fs::path from = old_dir / item;
        fs::path to = new_dir / item;
        if (!path_exists(from) || path_exists(to))
            continue;
        if (auto moved = move_path(from, to); !moved)
            std::cerr << "failed to migrate " << item << " from " << path_text(old_dir) << " to "
                      << path_text(new_dir) << ": " << moved.error().message << std::endl;
    }
    config.background_image_path = rebase_path(config.background_image_path, old_dir, new_dir);
}

// What the loads of this process had to tell the user so far, and who is to hear of it.
struct Notices {
    std::vector<SettingsNotice> pending;
    std::function<void(const SettingsNotice&)> listener;
};
Notices& notices() {
    static Notices instance;
    return instance;
}

void announce(SettingsNotice notice) {
    auto& all = notices();
    if (all.listener)
        all.listener(notice);
    else
        all.pending.push_back(std::move(notice));
}

// The settings of the last load or save that read or wrote the file whole, for the folder they
// were read from: what a load keeps when the file cannot be read now. Guarded by the config lock.
struct PriorConfig {
    fs::path config_dir;
    AppConfig config;
};
std::optional<PriorConfig> g_prior;

AppConfig prior_or_fresh(const AppPaths& paths) {
    if (g_prior && g_prior->config_dir == paths.config_dir)
        return g_prior->config;
    return fresh_app_config(path_text(paths.data_dir));
}

// Renamed, never copied: the set-aside file is the very file that was there, bytes and all. A
// name already taken (two in one second) gets a counter; nothing is ever replaced.
Result<fs::path> set_aside_config(const fs::path& file) {
    const std::string stamp = format_utc_stamp(utc_now());
    for (int attempt = 1; attempt < 100; ++attempt) {
        fs::path target = file.parent_path() / ("config.corrupt-" + stamp +
                                                (attempt > 1 ? "-" + std::to_string(attempt) : "") + ".json");
        int err = rename_no_replace(file, target);
        if (err == 0)
            return target;
        if (err != EEXIST)
            return fail(app_error_from_errno(err));
    }
    return fail(app_error_from_errno(EEXIST));
}

struct ReadConfig {
    AppConfig config;
    std::string text; // as the file holds it now; empty once it was set aside
    bool left_alone = false; // not to be written: another program may be writing it
    bool from_file = true;   // false: the settings in use before, or the defaults
};

// What a file's bytes give: the settings, whether anything of them had to be left out, and why the
// strict read refused them.
struct ConfigVerdict {
    std::optional<AppConfig> config;
    bool dropped = false;
    std::optional<AppError> refusal;
    bool whole() const { return config && !dropped; }
};

ConfigVerdict judge_config(const AppPaths& paths, const FilePrefix& read) {
    ConfigVerdict verdict;
    const std::string& bytes = read.bytes;
    if (!read.whole) {
        verdict.refusal = new_app_error("io", "settings file larger than 1 MiB");
    } else if (!is_valid_utf8(bytes)) {
        verdict.refusal = new_app_error("io", "stream did not contain valid UTF-8");
    } else if (auto strict = app_config_from_json(bytes)) {
        verdict.config = std::move(*strict);
    } else {
        verdict.refusal = std::move(strict).error();
        if (auto salvaged = salvage_app_config(bytes, path_text(paths.data_dir))) {
            verdict.config = std::move(salvaged->config);
            verdict.dropped = salvaged->dropped;
        }
    }
    if (verdict.config && verdict.config->data_dir && !fits_path_limits(*verdict.config->data_dir)) {
        verdict.config->data_dir.reset();
        verdict.dropped = true;
    }
    return verdict;
}

// config.json as the last load or save of this process left it, for the folders it was made for:
// while the file keeps its device, inode, size and nanosecond modification time, loading it again
// would read the same normal form and change nothing. Guarded by the config file lock.
struct LoadedConfig {
    fs::path config_dir;
    fs::path data_dir;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    bool operator==(const LoadedConfig&) const = default;
};
std::optional<LoadedConfig> g_loaded_config;

std::optional<LoadedConfig> config_stamp(const AppPaths& paths) {
    struct stat st {};
    if (::stat((paths.config_dir / kConfigFileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return LoadedConfig{paths.config_dir, paths.data_dir,    st.st_dev,         st.st_ino,
                        st.st_size,       st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The empty file last told of, so that loads while it stays so do not tell again.
std::optional<LoadedConfig> g_announced_empty;
// config.json as a load wrote it back after setting an unreadable file aside: the settings in use,
// not the user's record. A later load that finds it unchanged did not read the user's settings
// either, whichever thread's load set the file aside (a note command's may come just before).
std::optional<LoadedConfig> g_written_from_salvage;

// A settings file that does not read whole (cut short by a crash or a sync tool, a hand edit gone
// wrong, a value of the wrong type, a data folder no system could name) never stops the
// application: the file is set aside as it is, whatever can be kept of it is kept, the rest takes
// the defaults and the user is told where the old file went. A file written by an older version
// that lacks fields only takes their defaults: nothing of it is left out, so nothing is set aside.
//
// Another program may be writing the file in place right now (truncate, pause, write): the read
// waits for it while it is empty or changing (read_settled_settings). An empty file is what such a
// writer leaves between its two steps, and it holds nothing to keep: it is neither set aside nor
// written over (the writer's bytes would go into the set-aside file, or be lost under ours), and
// the settings in use stay those read last, or the defaults, in memory only.
Result<ReadConfig> read_or_salvage_config(const AppPaths& paths, const fs::path& file) {
    std::optional<ConfigVerdict> judged;
    auto settled = VELM_TRY(read_settled_settings(file, [&](const FilePrefix& read) {
        judged = judge_config(paths, read);
        return judged->whole();
    }));
    if (!settled)
        return fail(app_error_from_errno(ENOENT));
    FilePrefix& read = settled->read;
    // A file over the limit is never judged by the wait: it is not settings, however its writer goes on.
    ConfigVerdict verdict = read.whole && judged ? std::move(*judged) : judge_config(paths, read);
    auto& [config, dropped, refusal] = verdict;
    if (config && !dropped)
        return ReadConfig{std::move(*config), std::move(read.bytes)};
    if (read.whole && read.bytes.empty()) {
        std::cerr << "settings file " << path_text(file) << " is empty; left as it is" << std::endl;
        // Told once per emptying, not at every load while it stays so.
        if (auto stamp = config_stamp(paths); !stamp || stamp != g_announced_empty) {
            g_announced_empty = stamp;
            announce({std::nullopt, paths.data_dir});
        }
        return ReadConfig{prior_or_fresh(paths), std::string(), true, false};
    }
    auto moved_to = set_aside_config(file);
    if (!moved_to) {
        std::cerr << "failed to set aside unreadable " << path_text(file) << ": " << moved_to.error().message
                  << std::endl;
        if (refusal)
            return std::unexpected(std::move(*refusal));
        return std::unexpected(std::move(moved_to).error());
    }
    std::cerr << "unreadable settings set aside as " << path_text(*moved_to) << std::endl;
    announce({*moved_to, paths.data_dir});
    const bool from_file = config.has_value();
    if (!config)
        config = prior_or_fresh(paths);
    return ReadConfig{std::move(*config), std::string(), false, from_file};
}

Result<AppConfig> write_config(const AppPaths& paths, const AppConfig& config) {
    VELM_TRY(write_json_atomic(paths.config_dir / kConfigFileName, app_config_to_value(config)));
    return config;
}

void remember_config(const AppPaths& paths, const AppConfig& config) {
    g_loaded_config = config_stamp(paths);
    g_prior = PriorConfig{paths.config_dir, config};
}

} // namespace

std::unique_lock<std::recursive_mutex> lock_config_file() {
    return std::unique_lock<std::recursive_mutex>(config_file_mutex());
}

void normalize_config(AppConfig& config, const AppPaths& paths) {
    config.data_dir = path_text(paths.data_dir);
    if (config.tab_indent_size == 0)
        config.tab_indent_size = 1;
    else if (config.tab_indent_size > 8)
        config.tab_indent_size = 8;
    config.capture_shortcut = std::string(trim_white_space(config.capture_shortcut));
    config.close_notepad_shortcut = std::string(trim_white_space(config.close_notepad_shortcut));
}

Result<> validate_data_dir(const fs::path& path) {
    // The system calls would cut a NUL and create or copy into another folder.
    if (path.native().find('\0') != std::string::npos)
        return fail("unsafePath", "数据目录路径不合法，请选择一个具体的文件夹");
    const std::string text = path_text(path);
    std::string_view stripped = text;
    while (!stripped.empty() && (stripped.back() == '/' || stripped.back() == '\\'))
        stripped.remove_suffix(1);
    auto is_ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (stripped.empty() || (stripped.size() == 2 && is_ascii_letter(stripped[0]) && stripped[1] == ':'))
        return fail("unsafePath", "不能将磁盘根目录设为数据目录，请选择一个子文件夹");

    auto system_folder = [&] { return fail("unsafePath", "不能将系统目录「" + text + "」设为数据目录"); };
    std::string lowered = ascii_lower(text);
    for (const char* suffix : {"\\windows", "\\program files", "\\program files (x86)", "\\system32", "\\syswow64"})
        if (std::string_view(lowered).ends_with(suffix))
            return system_folder();
    std::string normal = fs::path(text).lexically_normal().native();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    static constexpr std::array<std::string_view, 10> kSystemFolders = {"/usr",  "/etc", "/bin", "/sbin", "/lib",
                                                                        "/var",  "/proc", "/sys", "/dev", "/boot"};
    for (auto folder : kSystemFolders)
        if (normal == folder)
            return system_folder();

    bool has_normal_component = false;
    for (const auto& part : fs::path(text)) {
        const std::string& name = part.native();
        if (!name.empty() && name != "." && name != ".." && name != "/")
            has_normal_component = true;
    }
    if (!has_normal_component)
        return fail("unsafePath", "数据目录路径不合法，请选择一个具体的文件夹");
    return {};
}

Result<AppConfig> save_config(const AppPaths& paths, AppConfig config) {
    auto guard = lock_config_file();
    VELM_TRY(create_dirs(paths.config_dir));
    normalize_config(config, paths);
    VELM_TRY(validate_data_dir(paths.data_dir));
    VELM_TRY(create_dirs(paths.data_dir / "notes"));
    g_loaded_config.reset();
    g_written_from_salvage.reset();
    auto written = write_config(paths, config);
    if (written)
        remember_config(paths, *written);
    return written;
}

namespace {
// Whether the last load on this thread took its record from the file itself.
thread_local bool t_read_from_file = true;
} // namespace

Result<AppConfig> load_config(const AppPaths& paths) {
    auto guard = lock_config_file();
    t_read_from_file = true;
    VELM_TRY(create_dirs(paths.config_dir));
    const fs::path file = paths.config_dir / kConfigFileName;
    if (!path_exists(file)) {
        VELM_TRY(migrate_legacy_config(paths));
        if (!path_exists(file))
            return save_config(paths, fresh_app_config(path_text(paths.data_dir)));
    }
    auto [config, text, left_alone, from_file] = VELM_TRY(read_or_salvage_config(paths, file));
    t_read_from_file = from_file && !(g_written_from_salvage && g_written_from_salvage == config_stamp(paths));
    if (left_alone) {
        normalize_config(config, paths);
        g_loaded_config.reset();
        VELM_TRY(create_dirs(paths.data_dir / "notes"));
        return config;
    }
    if (config.data_dir)
        relocate_data(config, paths);
    normalize_config(config, paths);
    // Every load leaves config.json in its normal form; when it already is, the rewrite (and its
    // fsyncs, paid by every note command) would change nothing.
    auto normal = app_config_to_value(config);
    auto normal_text = dump_json(normal, JsonLayout::pretty);
    if (!normal_text || *normal_text + "\n" != text)
        VELM_TRY(write_json_atomic(file, normal));
    VELM_TRY(create_dirs(paths.data_dir / "notes"));
    remember_config(paths, config);
    if (!t_read_from_file)
        g_written_from_salvage = config_stamp(paths);
    return config;
}

void on_settings_notice(std::function<void(const SettingsNotice&)> listener) {
    auto guard = lock_config_file();
    auto& all = notices();
    all.listener = std::move(listener);
    if (!all.listener)
        return;
    for (const auto& notice : std::exchange(all.pending, {}))
        all.listener(notice);
}

Result<> refresh_config(const AppPaths& paths) {
    auto guard = lock_config_file();
    if (g_loaded_config && g_loaded_config == config_stamp(paths)) {
        VELM_TRY(create_dirs(paths.data_dir / "notes"));
        return {};
    }
    VELM_TRY(load_config(paths));
    return {};
}

} // namespace velm

namespace velm {

Result<CurrentSettings> load_current_settings() {
    auto guard = lock_config_file();
    AppPaths paths = VELM_TRY(resolve_app_paths());
    AppConfig config = VELM_TRY(load_config(paths));
    return CurrentSettings{std::move(paths), std::move(config), t_read_from_file};
}

Result<AppConfig> save_current_settings(AppConfig config) {
    auto guard = lock_config_file();
    AppPaths paths = VELM_TRY(resolve_app_paths());
    return save_config(paths, std::move(config));
}

} // namespace velm
