#include "core/atomic_file.hpp"

#include "core/file_calls.hpp"
#include "core/json_writer.hpp"
#include "core/unicode_text.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace velm {
namespace fs = std::filesystem;

namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closing can report a deferred write error; it must not be lost.
    int close() {
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

  private:
    int m_fd;
};

std::mutex& target_lock(const fs::path& target) {
    static std::mutex registry_mutex;
    static std::unordered_map<std::string, std::unique_ptr<std::mutex>> locks;
    std::error_code ec;
    fs::path key = fs::absolute(target, ec);
    if (ec)
        key = target;
    std::lock_guard guard(registry_mutex);
    auto& slot = locks[key.lexically_normal().string()];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

// Opens the fixed temporary name for a new text. A file we left there earlier is reused (emptied);
// anything else at that name (a link, a second name of another file, a pipe) was put there by
// someone else and is replaced by a file of our own rather than written through, so the text never
// lands outside the folder and a pipe never blocks the write. A folder there stays and fails the
// open. Answers the descriptor, or -1 with errno set.
int open_json_temp(const fs::path& temp) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
            // Blocking again for the writes, which a regular file never delays anyway.
            int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && ::ftruncate(fd, 0) == 0)
                return fd;
            int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        ::close(fd);
    } else if (errno != ELOOP && errno != ENXIO) {
        return -1;
    }
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
        return -1;
    return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

template <typename Text> Result<> write_json_impl(const fs::path& target, const Text& make_text) {
    std::lock_guard guard(target_lock(target));
    std::error_code ec;
    fs::path parent = target.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec)
            return fail(app_error_from_io(ec));
    }
    fs::path temp = json_temp_path(target);
    FileDescriptor fd(open_json_temp(temp));
    if (fd.get() < 0)
        return fail(app_error_from_errno(errno));
    // A half-written temporary file is of no use to anyone (a full disk leaves one): it goes.
    auto written = [&]() -> Result<> {
        std::string_view text = VELM_TRY(make_text());
        VELM_TRY(write_all_fd(fd.get(), text));
        if (::fsync(fd.get()) != 0)
            return fail(app_error_from_errno(errno));
        if (fd.close() != 0)
            return fail(app_error_from_errno(errno));
        if (::rename(temp.c_str(), target.c_str()) != 0)
            return fail(app_error_from_errno(errno));
        return {};
    }();
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    // The rename is durable only once the folder is on disk; a failure here changes nothing the
    // caller could act on, the new content is already in place.
    (void)sync_directory(parent.empty() ? fs::path(".") : parent);
    return {};
}

std::string random_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(12, '0');
    for (auto& c : out)
        c = digits[rng() % 16];
    return out;
}

} // namespace

fs::path json_temp_path(const fs::path& target) {
    std::string name = target.filename().string();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
        name = "state.json";
    return target.parent_path() / (name + ".tmp");
}

namespace {
template <typename Json> Result<> write_json_value(const fs::path& target, const Json& value) {
    std::string text;
    return write_json_impl(target, [&]() -> Result<std::string_view> {
        text = VELM_TRY(dump_json(value, JsonLayout::pretty));
        text.push_back('\n');
        return std::string_view(text);
    });
}
} // namespace

Result<> write_json_atomic(const fs::path& target, const nlohmann::ordered_json& value) {
    return write_json_value(target, value);
}

Result<> write_json_atomic(const fs::path& target, const nlohmann::json& value) {
    return write_json_value(target, value);
}

Result<> write_json_text_atomic(const fs::path& target, std::string_view text) {
    return write_json_impl(target, [text]() -> Result<std::string_view> { return text; });
}

Result<> sync_directory(const fs::path& dir) {
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(app_error_from_errno(errno));
    if (::fsync(fd.get()) != 0)
        return fail(app_error_from_errno(errno));
    return {};
}

fs::path hidden_sibling(const fs::path& target, std::string_view tag, std::string_view suffix) {
    constexpr std::size_t kNameMax = 255;
    std::string name = target.filename().string();
    const std::size_t room = kNameMax - std::min(kNameMax, 2 + tag.size() + suffix.size());
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return target.parent_path() / ("." + name + "." + std::string(tag) + std::string(suffix));
}

Result<> write_file_atomic(const fs::path& target, std::span<const std::byte> bytes, ReplaceExisting replace) {
    fs::path temp = hidden_sibling(target, random_suffix(), ".tmp");
    return write_file_atomic_through(target, temp, bytes, replace);
}

Result<> write_file_atomic_through(const fs::path& target, const fs::path& temp, std::span<const std::byte> bytes,
                                   ReplaceExisting replace) {
    fs::path parent = target.parent_path();
    FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return fail(app_error_from_errno(errno));
    auto cleanup_on_error = [&](AppError err) -> Result<> {
        ::unlink(temp.c_str());
        return fail(std::move(err));
    };
    if (auto written = write_all_fd(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); !written)
        return cleanup_on_error(std::move(written).error());
    if (::fsync(fd.get()) != 0 || fd.close() != 0)
        return cleanup_on_error(app_error_from_errno(errno));
    int err = replace == ReplaceExisting::yes ? (::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno)
                                              : rename_no_replace(temp, target);
    if (err != 0)
        return cleanup_on_error(app_error_from_errno(err));
    (void)sync_directory(parent.empty() ? fs::path(".") : parent);
    return {};
}

Result<> write_file_atomic(const fs::path& target, std::string_view text, ReplaceExisting replace) {
    return write_file_atomic(target, std::as_bytes(std::span(text.data(), text.size())), replace);
}

} // namespace velm
