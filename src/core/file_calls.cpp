#include "core/file_calls.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm {

namespace {

int system_rename_no_replace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

std::atomic<test_hooks::RenameNoReplaceCall> g_rename_call{&system_rename_no_replace};

ssize_t system_read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}

std::atomic<test_hooks::ReadCall> g_read_call{&system_read};

// A new name made by link(2), which refuses one that is taken; the old name then goes.
int link_then_unlink(const char* from, const char* to) {
    if (::link(from, to) != 0)
        return errno;
    if (::unlink(from) == 0)
        return 0;
    int err = errno;
    (void)::unlink(to);
    return err;
}

// A folder renamed over a new empty folder of its own making: mkdir(2) refuses a taken name, and
// rename(2) may replace an empty folder.
int over_a_new_folder(const char* from, const char* to) {
    if (::mkdir(to, 0700) != 0)
        return errno;
    if (::rename(from, to) == 0)
        return 0;
    int err = errno;
    (void)::rmdir(to);
    return err;
}

} // namespace

Result<> write_all_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(app_error_from_errno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

ssize_t read_some_fd(int fd, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = g_read_call.load()(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (g_rename_call.load()(from.c_str(), to.c_str()) == 0)
        return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return err;
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? over_a_new_folder(from.c_str(), to.c_str()) : link_then_unlink(from.c_str(), to.c_str());
}

namespace test_hooks {
void set_rename_no_replace_call(RenameNoReplaceCall call) {
    g_rename_call.store(call ? call : &system_rename_no_replace);
}
void set_read_call(ReadCall call) {
    g_read_call.store(call ? call : &system_read);
}
} // namespace test_hooks

} // namespace velm
