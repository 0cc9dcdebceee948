#include "capture/capture_files.hpp"
#include "core/atomic_file.hpp"
#include "notes/uuid.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace velm::capture {

namespace fs = std::filesystem;

namespace {

Result<> write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(app_error_from_errno(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace

Result<> write_capture_bytes_atomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
    fs::path parent = target.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            return fail(app_error_from_io(ec));
    }
    fs::path temp = parent / (".capture-" + notes::new_uuid_v4() + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(app_error_from_errno(errno));
    auto give_up = [&](int err, bool open) -> Result<> {
        if (open)
            ::close(fd);
        ::unlink(temp.c_str());
        return fail(app_error_from_errno(err));
    };
    if (auto written = write_all(fd, bytes.data(), bytes.size()); !written) {
        ::close(fd);
        ::unlink(temp.c_str());
        return written;
    }
    if (::fsync(fd) != 0)
        return give_up(errno, true);
    if (::close(fd) != 0)
        return give_up(errno, false);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return give_up(errno, false);
    // The rename itself must survive a crash too.
    (void)sync_directory(parent.empty() ? fs::path(".") : parent);
    return {};
}

Result<> write_capture_bytes_atomically(const fs::path& target, std::string_view text) {
    return write_capture_bytes_atomically(
        target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace velm::capture
