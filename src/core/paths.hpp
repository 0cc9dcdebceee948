#pragma once
// Where the application keeps its files: the configuration folder and the data folder.
//
// Order of sources: environment overrides, then the settings file, then the former version's
// "Corvel" folders, then defaults under the user's Documents folder. Nothing is cached and nothing
// is created here: a changed setting or environment shows at the next call.

#include "core/error.hpp"
#include "core/json_reader.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

struct AppPaths {
    std::filesystem::path config_dir;
    std::filesystem::path data_dir;

    bool operator==(const AppPaths&) const = default;
};

// The two members of config.json that decide the data folder.
struct PartialConfig {
    std::optional<std::string> data_dir;  // "dataDir"
    std::optional<std::string> notes_dir; // "notesDir"
};

inline constexpr std::string_view kConfigDirEnv = "VELM_JOTLEAF_CONFIG_DIR";
inline constexpr std::string_view kLegacyConfigDirEnv = "CORVEL_JOTLEAF_CONFIG_DIR";
inline constexpr std::string_view kDataDirEnv = "VELM_JOTLEAF_DATA_DIR";
inline constexpr std::string_view kLegacyDataDirEnv = "CORVEL_JOTLEAF_DATA_DIR";
inline constexpr std::string_view kConfigFileName = "config.json";

// Resolved afresh at every call. The only error is "io", when a fallback needs the working
// directory and it cannot be read.
Result<std::filesystem::path> resolve_config_dir();
Result<AppPaths> resolve_app_paths();

// The first of two variables that is set to valid UTF-8 and is not blank, trimmed of White_Space.
std::optional<std::filesystem::path> env_path_override(std::string_view first, std::string_view second);

// Whether a data-folder override is in force (the data folder then cannot be moved away).
bool data_dir_overridden();

// <HOME>/Documents/Corvel, <HOME>/Library/Application Support/Corvel, <USERPROFILE>/Documents/Corvel,
// for the variables that are set.
std::vector<std::filesystem::path> legacy_config_dirs();

// "X/notes" (trailing separators ignored) gives X; any other path gives itself.
std::filesystem::path data_root_from_notes_dir(std::string_view notes_dir);

// dataDir and notesDir of a settings text; null counts as absent; other members are skipped.
Result<PartialConfig> partial_config_from_json(std::string_view text);
Result<PartialConfig> read_record(const json::JsonNode& node, std::type_identity<PartialConfig>);

// Whether a text can name a folder at all: no NUL, within the system's path length and every
// component within its name length. A settings file naming anything else names no data folder.
bool fits_path_limits(std::string_view text);

// The data folder a settings file names (dataDir, else notesDir's root), if it is readable and
// names one that fits the path limits. A file still being written is waited for
// (read_settled_settings); one that stays cut short or damaged names the folder its readable part
// names (data_dir_from_damaged_settings).
std::optional<std::filesystem::path> data_dir_from_settings_file(const std::filesystem::path& file);
// The dataDir (else notesDir's root) that a settings text names before the point where it stops
// being JSON (a file cut short, a member of another kind further on): only a top-level string
// named once counts. nullopt when none can be read there.
std::optional<std::filesystem::path> data_dir_from_damaged_settings(std::string_view bytes);

// Whole file as bytes, nullopt when nothing is there. Opened without blocking and read only when it
// is a regular file, so that a pipe put in a file's place cannot hang the caller: a pipe or a
// device is "io" EINVAL, a folder EISDIR.
Result<std::optional<std::string>> read_regular_file_if_present(const std::filesystem::path& file);
// Whole contents of an open descriptor, which it closes, read only when it is a regular file (the
// same refusals); `info`, when given, receives the file's status as read.
Result<std::string> read_regular_file_fd(int fd, struct ::stat* info = nullptr);
// The first `max_bytes` of an open regular file (same refusals), which it closes: `whole` tells
// whether that was all of it, so a file that grows while it is read is never read past the bound.
struct FilePrefix {
    std::string bytes;
    bool whole = true;
};
Result<FilePrefix> read_regular_file_prefix_fd(int fd, std::size_t max_bytes, struct ::stat* info = nullptr);
// The settings are a few kilobytes: a settings file read at start is read up to this bound, and one
// longer is not settings of ours (`whole` false), however large it claims or grows to be.
inline constexpr std::size_t k_max_settings_bytes = std::size_t(1) << 20;
// config.json's bytes up to that bound; nullopt when there is no such file.
Result<std::optional<FilePrefix>> read_settings_file(const std::filesystem::path& file);

// Another program may be rewriting a settings file in place (an editor, a sync tool: truncate,
// pause, write). Caught in between, the file is empty or cut short, and taking that for damage
// would lose the user's settings. A read that `sound` refuses is read again every
// k_settle_step while the file is empty, keeps changing, or changed less than k_settle_quiet ago,
// for at most k_settle_limit, so that no file holds the caller longer. A file once waited out is
// not waited for again while it stays the same. A file over
// the size bound is never settings and is not waited for.
inline constexpr std::chrono::milliseconds k_settle_step{100};
inline constexpr std::chrono::milliseconds k_settle_quiet{2000};
inline constexpr std::chrono::milliseconds k_settle_limit{5000};
struct SettledRead {
    FilePrefix read;
    bool sound = false;
};
Result<std::optional<SettledRead>> read_settled_settings(const std::filesystem::path& file,
                                                         const std::function<bool(const FilePrefix&)>& sound);
// The clock of those waits (the system's by default; tests hand in their own; empty restores it).
struct SettleClock {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
void set_settle_clock(SettleClock clock);
// Whole file as UTF-8 text: "io" when it cannot be read or is not valid UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& file);
// A file's bytes as read_utf8_file takes them once read: the text itself, or "io" when it is not
// valid UTF-8.
Result<std::string> utf8_file_text(std::string bytes);

// "exists" as the folder rules mean it: any kind of entry, links followed, errors count as absent.
bool path_exists(const std::filesystem::path& path);

} // namespace velm
