#pragma once
// The update state file (where an update stands), the lock its writers take, and the package
// digest. The helper reads the whole record, changes the fields it owns and writes every other
// field back as it found it.

#include "core/time.hpp"
#include "updater/guarded_file.hpp"
#include "updater/helper_args.hpp"
#include "updater/status.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velm::updater {

enum class UpdateStatus {
    idle,
    checking,
    available,
    downloading,
    downloaded,
    installing,
    installScheduled,
    failed
};
enum class UpdateChannel { stable, beta };
enum class UpdateSource { github, mirror };
enum class InstallMode { apply, test };

struct UpdateErrorDto {
    std::string code;
    std::string message;
    bool recoverable = true;
    std::optional<std::string> action;
    bool operator==(const UpdateErrorDto&) const = default;
};

struct UpdateStateDto {
    UpdateStatus status = UpdateStatus::idle;
    std::string current_version;
    std::optional<std::string> latest_version;
    UpdateChannel channel = UpdateChannel::stable;
    std::optional<std::string> asset_name;
    std::optional<std::string> asset_path;
    std::optional<std::string> asset_sha256;
    std::optional<std::uint64_t> asset_size;
    std::optional<std::string> asset_url;
    std::optional<UpdateSource> source;
    std::optional<UtcTime> checked_at;
    std::optional<UtcTime> downloaded_at;
    std::optional<std::string> install_log_path;
    std::optional<InstallMode> install_mode;
    std::optional<UtcTime> install_started_at;
    std::optional<UtcTime> install_scheduled_at;
    std::optional<InstallKind> install_kind;
    std::optional<UpdateErrorDto> last_error;
    bool operator==(const UpdateStateDto&) const = default;
};

// The record as the file holds it: every key in declared order, absent values as null, times in
// UTC with "Z".
nlohmann::ordered_json state_to_json(const UpdateStateDto& state);
// Reads the file's text; nothing when it is not a valid record (see load_update_state).
std::optional<UpdateStateDto> parse_update_state(std::string_view text);

// The record of a missing or unreadable file: idle, the two versions, channel stable, the rest null.
UpdateStateDto fresh_update_state(const HelperArgs& args);
// The file's record with currentVersion set (and latestVersion when it has none); never fails.
UpdateStateDto load_update_state(const HelperArgs& args);
// The same from the file's bytes once read (nothing when it could not be read).
UpdateStateDto update_state_from_text(const HelperArgs& args, const std::optional<std::string>& text);
// Writes the record atomically; the error's text is the writer's message.
std::expected<void, std::string> save_update_state(const std::filesystem::path& state_path,
                                                   const UpdateStateDto& state);

UpdateErrorDto new_recoverable_update_error(std::string_view code, std::string_view message,
                                            std::string_view action);

// RFC 3339 in UTC with "+00:00" for "Z", as the lock and the marker files carry it.
std::string format_offset_time(UtcTime time);

// The lock file: the state path with its extension replaced by "lock" (added when it has none).
std::filesystem::path state_lock_path(const std::filesystem::path& state_path);

using StateLockGuard = GuardedFile;

struct LockError {
    bool timed_out = false;
    std::string text;
};

struct LockTimings {
    std::chrono::milliseconds wait{10'000};
    std::chrono::milliseconds pause{50};
    std::chrono::seconds stale_age{300};
};

// Creates the lock file exclusively, taking over a lock left 300 s or more ago, for at most 10 s.
std::expected<StateLockGuard, LockError> acquire_state_lock(const std::filesystem::path& state_path,
                                                            const LockTimings& timings = {});

class HelperLog;
// The same, with the reason written to the log (a failed write ignored) and StateWriteFailed.
Step<StateLockGuard> acquire_state_lock_logged(const std::filesystem::path& state_path, HelperLog& log,
                                               const LockTimings& timings = {});

// The file's SHA-256 in 64 lower-case hexadecimal digits, read in 8 KiB blocks. Anything but a
// regular file is refused without reading (so a pipe never blocks the helper).
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& path);

} // namespace velm::updater
