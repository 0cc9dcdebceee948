#include "platform/processes.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace velm::platform {

namespace fs = std::filesystem;

namespace {

class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd;
};

int poll_ms(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0)
        return 0;
    return timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
}

// Readable means the process has ended; EINTR is retried with the same time-out, which can only
// make a wait longer, never report an end that did not happen.
bool pidfd_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int n = ::poll(&p, 1, poll_ms(timeout));
        if (n >= 0)
            return n > 0;
        if (errno != EINTR)
            return false;
    }
}

fs::path canonical_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path c = fs::canonical(path, ec);
    return ec ? path : c;
}

ExitStatus exit_status_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED)
        return ExitStatus{info.si_status, 0};
    return ExitStatus{std::nullopt, info.si_status};
}

class LinuxChild final : public ChildProcess {
  public:
    LinuxChild(pid_t pid, Fd pidfd, bool own_group)
        : m_pid(pid), m_pidfd(std::move(pidfd)), m_group(own_group) {}
    ~LinuxChild() override {
        // A child that was ended by force goes at once; reaping it keeps no zombie behind.
        if (!m_reaped && m_killed) {
            siginfo_t info{};
            (void)::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED);
        }
    }

    Result<std::optional<ExitStatus>> try_wait() override {
        if (m_reaped)
            return m_status;
        siginfo_t info{};
        for (;;) {
            if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG) == 0)
                break;
            if (errno != EINTR)
                return fail(app_error_from_errno(errno));
        }
        if (info.si_pid == 0)
            return std::optional<ExitStatus>{};
        m_reaped = true;
        m_status = exit_status_of(info);
        return m_status;
    }

    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout) override {
        if (m_reaped)
            return m_status;
        if (m_pidfd.get() >= 0)
            (void)pidfd_readable(m_pidfd.get(), timeout);
        return try_wait();
    }

    Result<> kill() override {
        if (m_reaped)
            return {};
        int rc = m_group ? ::kill(-m_pid, SIGKILL)
                         : (m_pidfd.get() >= 0 ? ::pidfd_send_signal(m_pidfd.get(), SIGKILL, nullptr, 0)
                                               : ::kill(m_pid, SIGKILL));
        if (rc != 0)
            return fail(app_error_from_errno(errno));
        m_killed = true;
        return {};
    }

  private:
    pid_t m_pid;
    Fd m_pidfd;
    bool m_group;
    bool m_reaped = false;
    bool m_killed = false;
    std::optional<ExitStatus> m_status;
};

class LinuxWatched final : public WatchedProcess {
  public:
    LinuxWatched(pid_t pid, Fd pidfd) : m_pid(pid), m_pidfd(std::move(pidfd)) {}

    bool wait_ended(std::chrono::milliseconds timeout) override {
        return pidfd_readable(m_pidfd.get(), timeout);
    }

    bool runs_image(const fs::path& expected) override {
        std::error_code ec;
        fs::path image = fs::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", ec);
        // The id may have been taken by another process between the read and now; the pidfd tells
        // whether the process it holds is still the one that was read.
        if (ec || image.empty() || pidfd_readable(m_pidfd.get(), std::chrono::milliseconds(0)))
            return true;
        std::string text = image.string();
        constexpr std::string_view deleted = " (deleted)";
        if (text.size() > deleted.size() && text.ends_with(deleted))
            text.resize(text.size() - deleted.size());
        return canonical_or_same(text) == canonical_or_same(expected);
    }

    Result<> ask_to_exit() override {
        if (::pidfd_send_signal(m_pidfd.get(), SIGTERM, nullptr, 0) != 0)
            return fail(app_error_from_errno(errno));
        return {};
    }

    Result<> kill() override {
        if (::pidfd_send_signal(m_pidfd.get(), SIGKILL, nullptr, 0) != 0)
            return fail(app_error_from_errno(errno));
        return {};
    }

  private:
    pid_t m_pid;
    Fd m_pidfd;
};

class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child starts with default signal handling and an empty signal mask, whatever the
    // helper itself has set up.
    void reset_signals(bool own_group) {
        sigset_t empty, all;
        sigemptyset(&empty);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attr, &empty);
        ::posix_spawnattr_setsigdefault(&attr, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_group) {
            ::posix_spawnattr_setpgroup(&attr, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        ::posix_spawnattr_setflags(&attr, flags);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

Result<pid_t> spawn_with(SpawnSetup& setup, const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(program.string());
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0)
        return fail(app_error_from_errno(rc));
    return pid;
}

} // namespace

Result<std::unique_ptr<WatchedProcess>> LinuxProcesses::open(std::uint32_t pid) {
    // 0 names the caller's own group and ids above INT32_MAX turn negative as a pid_t (4294967295
    // is -1, "every process"): such ids never reach a system call that could signal.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX))
        return fail(app_error_from_errno(ESRCH));
    int fd = ::pidfd_open(static_cast<pid_t>(pid), 0);
    if (fd < 0)
        return fail(app_error_from_errno(errno));
    return std::unique_ptr<WatchedProcess>(std::make_unique<LinuxWatched>(static_cast<pid_t>(pid), Fd(fd)));
}

Result<std::unique_ptr<ChildProcess>> LinuxProcesses::spawn(const SpawnRequest& request) {
    SpawnSetup setup;
    setup.reset_signals(request.own_process_group);
    if (request.null_stdio) {
        ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = VELM_TRY(spawn_with(setup, request.program, request.args));
    // The child is not reaped before its status is collected, so its id cannot be reused here.
    Fd pidfd(::pidfd_open(pid, 0));
    return std::unique_ptr<ChildProcess>(
        std::make_unique<LinuxChild>(pid, std::move(pidfd), request.own_process_group));
}

Result<CapturedRun> LinuxProcesses::run_captured(const fs::path& program,
                                                 const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(app_error_from_errno(errno));
    Fd read_end(fds[0]), write_end(fds[1]);
    SpawnSetup setup;
    setup.reset_signals(false);
    ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), 1);
    pid_t pid = VELM_TRY(spawn_with(setup, program, args));
    write_end.reset();
    CapturedRun run;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0) {
        if (errno != EINTR)
            return fail(app_error_from_errno(errno));
    }
    run.status = exit_status_of(info);
    return run;
}

Result<> LinuxProcesses::launch_detached(const fs::path& program) {
    SpawnSetup setup;
    setup.reset_signals(false);
    VELM_TRY(spawn_with(setup, program, {}));
    return {};
}

} // namespace velm::platform
