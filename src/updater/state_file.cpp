#include "updater/state_file.hpp"

#include "core/atomic_file.hpp"
#include "core/json_reader.hpp"
#include "core/paths.hpp"
#include "updater/format_text.hpp"
#include "updater/helper_log.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <openssl/evp.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velm::updater {

namespace fs = std::filesystem;
using json::JsonNode;

namespace {

constexpr std::array<std::string_view, 8> kStatuses{
    "idle", "checking", "available", "downloading", "downloaded", "installing", "installScheduled", "failed"};
constexpr std::array<std::string_view, 2> kChannels{"stable", "beta"};
constexpr std::array<std::string_view, 2> kSources{"github", "mirror"};
constexpr std::array<std::string_view, 2> kModes{"apply", "test"};
constexpr std::array<std::string_view, 5> kKinds{"windowsNsis", "windowsPortable", "windowsMsix",
                                                 "macosAppBundle", "unknown"};

template <typename E, std::size_t N>
std::string_view enum_text(E value, const std::array<std::string_view, N>& names) {
    return names[static_cast<std::size_t>(value)];
}

template <typename E, std::size_t N>
std::optional<E> enum_from(std::string_view text, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text)
            return static_cast<E>(i);
    return std::nullopt;
}

nlohmann::ordered_json opt_text(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json opt_time(const std::optional<UtcTime>& v) {
    return v ? nlohmann::ordered_json(format_rfc3339(*v)) : nlohmann::ordered_json(nullptr);
}
template <typename E, std::size_t N>
nlohmann::ordered_json opt_enum(const std::optional<E>& v, const std::array<std::string_view, N>& names) {
    return v ? nlohmann::ordered_json(std::string(enum_text(*v, names))) : nlohmann::ordered_json(nullptr);
}

// The members of one object, each key of the record at most once. Unknown keys are passed over.
class Members {
  public:
    static std::optional<Members> of(const JsonNode& node, std::initializer_list<std::string_view> known) {
        if (node.kind != JsonNode::Kind::object)
            return std::nullopt;
        Members m;
        for (const auto& member : node.members) {
            bool is_known = false;
            for (auto k : known)
                is_known = is_known || member.key == k;
            if (!is_known)
                continue;
            if (!m.m_seen.insert(member.key).second)
                return std::nullopt; // a record key twice
            m.m_values.emplace_back(member.key, &member.value);
        }
        return m;
    }
    // The value, or null when the key is absent or null.
    const JsonNode* get(std::string_view key) const {
        for (const auto& [k, v] : m_values)
            if (k == key)
                return v->is_null() ? nullptr : v;
        return nullptr;
    }

  private:
    std::set<std::string, std::less<>> m_seen;
    std::vector<std::pair<std::string, const JsonNode*>> m_values;
};

std::optional<std::string> opt_string(const Members& m, std::string_view key, bool& bad) {
    const JsonNode* v = m.get(key);
    if (v == nullptr)
        return std::nullopt;
    if (v->kind != JsonNode::Kind::string) {
        bad = true;
        return std::nullopt;
    }
    return v->text;
}

std::optional<UtcTime> opt_timestamp(const Members& m, std::string_view key, bool& bad) {
    auto text = opt_string(m, key, bad);
    if (!text)
        return std::nullopt;
    auto time = parse_rfc3339(*text);
    if (!time) {
        bad = true;
        return std::nullopt;
    }
    return *time;
}

template <typename E, std::size_t N>
std::optional<E> opt_enum_read(const Members& m, std::string_view key,
                               const std::array<std::string_view, N>& names, bool& bad) {
    auto text = opt_string(m, key, bad);
    if (!text)
        return std::nullopt;
    auto value = enum_from<E>(*text, names);
    if (!value)
        bad = true;
    return value;
}

std::optional<UpdateErrorDto> read_error(const JsonNode& node) {
    auto m = Members::of(node, {"code", "message", "recoverable", "action"});
    if (!m)
        return std::nullopt;
    const JsonNode* code = m->get("code");
    const JsonNode* message = m->get("message");
    const JsonNode* recoverable = m->get("recoverable");
    if (code == nullptr || code->kind != JsonNode::Kind::string || message == nullptr ||
        message->kind != JsonNode::Kind::string || recoverable == nullptr ||
        recoverable->kind != JsonNode::Kind::boolean)
        return std::nullopt;
    bool bad = false;
    UpdateErrorDto e{code->text, message->text, recoverable->boolean, opt_string(*m, "action", bad)};
    if (bad)
        return std::nullopt;
    return e;
}

std::string os_text(int err) {
    return os_error_text(err);
}

} // namespace

nlohmann::ordered_json state_to_json(const UpdateStateDto& s) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["status"] = std::string(enum_text(s.status, kStatuses));
    out["currentVersion"] = s.current_version;
    out["latestVersion"] = opt_text(s.latest_version);
    out["channel"] = std::string(enum_text(s.channel, kChannels));
    out["assetName"] = opt_text(s.asset_name);
    out["assetPath"] = opt_text(s.asset_path);
    out["assetSha256"] = opt_text(s.asset_sha256);
    out["assetSize"] = s.asset_size ? nlohmann::ordered_json(*s.asset_size) : nlohmann::ordered_json(nullptr);
    out["assetUrl"] = opt_text(s.asset_url);
    out["source"] = opt_enum(s.source, kSources);
    out["checkedAt"] = opt_time(s.checked_at);
    out["downloadedAt"] = opt_time(s.downloaded_at);
    out["installLogPath"] = opt_text(s.install_log_path);
    out["installMode"] = opt_enum(s.install_mode, kModes);
    out["installStartedAt"] = opt_time(s.install_started_at);
    out["installScheduledAt"] = opt_time(s.install_scheduled_at);
    out["installKind"] = opt_enum(s.install_kind, kKinds);
    if (s.last_error) {
        nlohmann::ordered_json e = nlohmann::ordered_json::object();
        e["code"] = s.last_error->code;
        e["message"] = s.last_error->message;
        e["recoverable"] = s.last_error->recoverable;
        e["action"] = opt_text(s.last_error->action);
        out["lastError"] = std::move(e);
    } else {
        out["lastError"] = nullptr;
    }
    return out;
}

std::optional<UpdateStateDto> parse_update_state(std::string_view text) {
    auto doc = json::parse_json_text(text);
    if (!doc || !doc->check_end())
        return std::nullopt;
    auto m = Members::of(doc->root, {"status", "currentVersion", "latestVersion", "channel", "assetName",
                                     "assetPath", "assetSha256", "assetSize", "assetUrl", "source",
                                     "checkedAt", "downloadedAt", "installLogPath", "installMode",
                                     "installStartedAt", "installScheduledAt", "installKind", "lastError"});
    if (!m)
        return std::nullopt;
    bool bad = false;
    UpdateStateDto s;
    auto status = opt_enum_read<UpdateStatus>(*m, "status", kStatuses, bad);
    auto current = opt_string(*m, "currentVersion", bad);
    auto channel = opt_enum_read<UpdateChannel>(*m, "channel", kChannels, bad);
    if (bad || !status || !current || !channel)
        return std::nullopt;
    s.status = *status;
    s.current_version = *current;
    s.channel = *channel;
    s.latest_version = opt_string(*m, "latestVersion", bad);
    s.asset_name = opt_string(*m, "assetName", bad);
    s.asset_path = opt_string(*m, "assetPath", bad);
    s.asset_sha256 = opt_string(*m, "assetSha256", bad);
    if (const JsonNode* size = m->get("assetSize")) {
        if (size->kind != JsonNode::Kind::unsigned_integer)
            return std::nullopt; // negative, fractional or beyond 64 bits
        s.asset_size = size->unsigned_integer;
    }
    s.asset_url = opt_string(*m, "assetUrl", bad);
    s.source = opt_enum_read<UpdateSource>(*m, "source", kSources, bad);
    s.checked_at = opt_timestamp(*m, "checkedAt", bad);
    s.downloaded_at = opt_timestamp(*m, "downloadedAt", bad);
    s.install_log_path = opt_string(*m, "installLogPath", bad);
    s.install_mode = opt_enum_read<InstallMode>(*m, "installMode", kModes, bad);
    s.install_started_at = opt_timestamp(*m, "installStartedAt", bad);
    s.install_scheduled_at = opt_timestamp(*m, "installScheduledAt", bad);
    s.install_kind = opt_enum_read<InstallKind>(*m, "installKind", kKinds, bad);
    if (const JsonNode* error = m->get("lastError")) {
        s.last_error = read_error(*error);
        if (!s.last_error)
            return std::nullopt;
    }
    if (bad)
        return std::nullopt;
    return s;
}

UpdateStateDto fresh_update_state(const HelperArgs& args) {
    UpdateStateDto s;
    s.status = UpdateStatus::idle;
    s.current_version = args.current_version;
    s.latest_version = args.target_version;
    s.channel = UpdateChannel::stable;
    return s;
}

namespace {

// The whole file, or nothing for anything that is not a readable regular file: read as a settings
// file is, without blocking and up to the settings' bound, since a record of a few hundred bytes
// past it is no state of ours (a sparse placeholder, a link to an endless file).
std::optional<std::string> read_regular_file(const fs::path& path) {
    auto read = read_settings_file(path);
    if (!read || !*read || !(*read)->whole)
        return std::nullopt;
    return std::move((*read)->bytes);
}

} // namespace

UpdateStateDto load_update_state(const HelperArgs& args) { return update_state_from_text(args, read_regular_file(args.state_path)); }

UpdateStateDto update_state_from_text(const HelperArgs& args, const std::optional<std::string>& text) {
    auto parsed = text ? parse_update_state(*text) : std::nullopt;
    if (!parsed)
        return fresh_update_state(args);
    parsed->current_version = args.current_version;
    if (!parsed->latest_version)
        parsed->latest_version = args.target_version;
    return *parsed;
}

std::expected<void, std::string> save_update_state(const fs::path& state_path, const UpdateStateDto& state) {
    auto written = write_json_atomic(state_path, state_to_json(state));
    if (!written)
        return std::unexpected(written.error().message);
    return {};
}

UpdateErrorDto new_recoverable_update_error(std::string_view code, std::string_view message,
                                            std::string_view action) {
    return UpdateErrorDto{std::string(code), std::string(message), true, std::string(action)};
}

std::string format_offset_time(UtcTime time) {
    std::string text = format_rfc3339(time);
    if (!text.empty() && text.back() == 'Z') {
        text.pop_back();
        text += "+00:00";
    }
    return text;
}

fs::path state_lock_path(const fs::path& state_path) {
    fs::path name = state_path.filename();
    if (name.empty() || name == "." || name == "..")
        return state_path;
    fs::path lock = state_path;
    lock.replace_extension("lock");
    return lock;
}

namespace {

struct FileIdentity {
    dev_t dev;
    ino_t ino;
    timespec mtime;
    bool same(const FileIdentity& o) const {
        return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

std::optional<FileIdentity> identity_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_mtim};
}

// Takes a lock left behind by a process that died. The file is renamed aside first and deleted
// only when it is still the file that was judged stale: another process may have taken over that
// stale lock and made a fresh one in the meantime, and that one must stay.
void remove_stale_lock(const fs::path& lock, const LockTimings& timings) {
    auto judged = identity_of(lock);
    if (!judged)
        return;
    auto now = std::chrono::system_clock::now();
    auto mtime =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(judged->mtime.tv_sec) + std::chrono::nanoseconds(judged->mtime.tv_nsec)));
    if (mtime > now || now - mtime < timings.stale_age)
        return;
    auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    fs::path aside = lock;
    aside += format_text(".stale-{}-{}", ::getpid(), stamp);
    if (::rename(lock.c_str(), aside.c_str()) != 0)
        return;
    auto moved = identity_of(aside);
    if (moved && moved->same(*judged)) {
        (void)::unlink(aside.c_str());
        return;
    }
    // Not the stale file: someone's live lock. Put it back unless the name has been taken again.
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, lock.c_str(), RENAME_NOREPLACE) != 0)
        (void)::unlink(aside.c_str());
}

} // namespace

std::expected<StateLockGuard, LockError> acquire_state_lock(const fs::path& state_path,
                                                            const LockTimings& timings) {
    fs::path lock = state_lock_path(state_path);
    fs::path parent = lock.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return std::unexpected(LockError{false, os_text(ec.value())});
    }
    const auto deadline = std::chrono::steady_clock::now() + timings.wait;
    for (;;) {
        int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            std::string content = format_text("{} {}\n", ::getpid(), format_offset_time(utc_now()));
            std::size_t done = 0;
            while (done < content.size()) {
                ssize_t n = ::write(fd, content.data() + done, content.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    int err = n < 0 ? errno : EIO;
                    ::close(fd);
                    return std::unexpected(LockError{false, os_text(err)});
                }
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
            return StateLockGuard(lock);
        }
        if (errno != EEXIST)
            return std::unexpected(LockError{false, os_text(errno)});
        remove_stale_lock(lock, timings);
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(
                LockError{true, format_text("timed out waiting for state lock {}", lock.string())});
        std::this_thread::sleep_for(timings.pause);
    }
}

Step<StateLockGuard> acquire_state_lock_logged(const fs::path& state_path, HelperLog& log, const LockTimings& timings) {
    auto guard = acquire_state_lock(state_path, timings);
    if (guard)
        return std::move(*guard);
    fs::path lock = state_lock_path(state_path);
    if (guard.error().timed_out)
        log_line_ignored(log, format_text("timed out waiting for state lock {}", lock.string()));
    else
        log_line_ignored(
            log, format_text("failed to acquire state lock {} ({})", lock.string(), guard.error().text));
    return stop(UpdateHelperStatus::StateWriteFailed);
}

std::expected<std::string, std::string> sha256_file_hex(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(os_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected(os_text(errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(std::string("not a regular file"));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::string("SHA-256 is not available"));
    std::array<unsigned char, 8192> block;
    for (;;) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return std::unexpected(os_text(errno));
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

} // namespace velm::updater
