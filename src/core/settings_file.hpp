#pragma once
// Loading and saving config.json. Loading creates the file when it is missing (from the former
// version's settings or a fresh record), moves the data when the stored data folder and the
// resolved one differ, normalises, writes the record back and makes "<data>/notes" exist.
//
// Loads and saves take turns within the process (one lock), so the file never holds a mixture of
// two writes and two writers never share its temporary file.

#include "core/app_config.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace velm {

Result<AppConfig> load_config(const AppPaths& paths);
// load_config for a caller that discards the record (every note command): skipped while
// config.json is still exactly the file that the last load or save in this process left for the
// same folders, so that an unchanged file is not read, parsed and compared each time.
Result<> refresh_config(const AppPaths& paths);
// A config.json that does not read whole is renamed to "config.corrupt-<UTC stamp>.json" beside
// itself and the load goes on with what could be kept and defaults for the rest; one that stays
// empty however long it is waited for is left as it is and the settings in use are kept (in
// memory). Either way the data folder stays the one the file named before (in this run, or in
// the readable part of the file set aside). `listener` hears each such news with the data folder
// in use, those before it was given first; it runs on the loading thread under the config file
// lock, so it only hands the news on.
struct SettingsNotice {
    std::optional<std::filesystem::path> set_aside_as; // nullopt: the file was left as it is
    std::filesystem::path data_dir;
};
void on_settings_notice(std::function<void(const SettingsNotice&)> listener);
// The file always records paths.data_dir, whatever the record's dataDir says.
Result<AppConfig> save_config(const AppPaths& paths, AppConfig config);

// The folders resolved and the settings loaded as one step under the settings lock, for callers
// that resolve the folders only to load the settings: a move of the data folder cannot come
// between the two, so the load never sees the moved settings with the folder resolved before the
// move (it would take that for a relocation and move the data back).
struct CurrentSettings {
    AppPaths paths;
    AppConfig config;
    // false when config.json could not be read and `config` is the settings in use before (or the
    // defaults): a caller whose choice would surprise the user on a guess plays safe then.
    bool read_from_file = true;
};
Result<CurrentSettings> load_current_settings();
// save_config for the folders current when it writes, resolved under the settings lock: a record
// read before a move is stored for the folder the move left, never the old one.
Result<AppConfig> save_current_settings(AppConfig config);

// "unsafePath" for a drive or file-system root, a system folder ("/usr", "/etc", "/bin", "/sbin",
// "/lib", "/var", "/proc", "/sys", "/dev", "/boot", and the Windows ones), or a path without a
// normal component.
Result<> validate_data_dir(const std::filesystem::path& path);

// dataDir := text of the data folder; tabIndentSize into 1..8; capture and close-notepad shortcuts
// trimmed of White_Space.
void normalize_config(AppConfig& config, const AppPaths& paths);

// Held by a caller that loads, changes and saves the settings as one step (the data-folder move);
// load_config and save_config take it themselves and may be called while it is held.
std::unique_lock<std::recursive_mutex> lock_config_file();

inline constexpr std::string_view kShortcutMarkerName = ".macos-shortcut-default-v3";

} // namespace velm
