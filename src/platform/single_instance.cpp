#include "platform/single_instance.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velm::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr char kAck = 'k';
constexpr auto kHandOverWait = std::chrono::seconds(5);

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

AppError errno_error(std::string_view what) {
    int err = errno;
    return new_app_error_owned("io", std::string(what) + ": " + os_error_text(err));
}

// An existing folder is used only when it is ours and closed to everybody else.
Result<> check_private_dir(const fs::path& dir) {
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0)
        return fail(errno_error("cannot inspect " + dir.string()));
    if (!S_ISDIR(st.st_mode))
        return fail("io", dir.string() + " is not a folder");
    if (st.st_uid != ::geteuid())
        return fail("io", dir.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return fail(errno_error("cannot restrict " + dir.string()));
    return {};
}

Result<fs::path> make_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(errno_error("cannot create " + dir.string()));
    VELM_TRY(check_private_dir(dir));
    return dir;
}

bool peer_is_us(int fd) {
    struct ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::geteuid();
}

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof addr.sun_path)
        return fail("io", "socket path too long: " + text);
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool get_u32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4)
        return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Connects to a running instance. ENOENT/ECONNREFUSED mean nobody listens (yet).
Result<int> connect_to(const fs::path& path) {
    auto addr = VELM_TRY(socket_address(path));
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0)
        return fail(errno_error("socket"));
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return fail(errno_error("cannot reach the running instance"));
    return fd.release();
}

Result<> deliver(int raw_fd, const InstanceMessage& message) {
    Fd fd(raw_fd);
    if (!peer_is_us(fd.fd))
        return fail("io", "the instance socket is held by another user");
    set_timeout(fd.fd, SO_SNDTIMEO, kHandOverWait);
    set_timeout(fd.fd, SO_RCVTIMEO, kHandOverWait);
    if (!write_all(fd.fd, encode_instance_message(message)))
        return fail(errno_error("cannot send to the running instance"));
    ::shutdown(fd.fd, SHUT_WR);
    char ack = 0;
    ssize_t n;
    do {
        n = ::recv(fd.fd, &ack, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n != 1 || ack != kAck)
        return fail("io", "the running instance did not confirm the hand-over");
    return {};
}

} // namespace

struct SingleInstance::Thread {
    std::thread thread;
};

Result<fs::path> user_socket_dir(std::string_view app_name) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        struct stat st{};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
            if (auto dir = make_private_dir(fs::path(runtime) / std::string(app_name)))
                return dir;
        }
    }
    return make_private_dir(fs::path("/tmp") / (std::string(app_name) + "-" + std::to_string(::geteuid())));
}

std::string encode_instance_message(const InstanceMessage& message) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(message.args.size() + 1));
    put_u32(out, static_cast<std::uint32_t>(message.working_dir.size()));
    out += message.working_dir;
    for (const auto& arg : message.args) {
        put_u32(out, static_cast<std::uint32_t>(arg.size()));
        out += arg;
    }
    return out;
}

Result<InstanceMessage> decode_instance_message(std::string_view bytes) {
    auto bad = [] { return fail("invalidPayload", "malformed hand-over message"); };
    std::uint32_t count = 0;
    if (!get_u32(bytes, count) || count == 0 || count > bytes.size() / 4 + 1)
        return bad();
    InstanceMessage message;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t len = 0;
        if (!get_u32(bytes, len) || len > bytes.size())
            return bad();
        std::string text(bytes.substr(0, len));
        bytes.remove_prefix(len);
        if (i == 0)
            message.working_dir = std::move(text);
        else
            message.args.push_back(std::move(text));
    }
    if (!bytes.empty())
        return bad();
    return message;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const fs::path& dir, const InstanceMessage& message,
                                                                Role& role) {
    fs::path lock_path = dir / "instance.lock";
    fs::path socket_path = dir / "instance.sock";
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd < 0)
        return fail(errno_error("cannot open " + lock_path.string()));

    auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
    for (;;) {
        if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return fail(errno_error("cannot lock " + lock_path.string()));
        // Someone holds the lock: it is the running instance, perhaps still starting to listen.
        auto connected = connect_to(socket_path);
        if (connected) {
            VELM_TRY(deliver(*connected, message));
            role = Role::handed_over;
            return std::unique_ptr<SingleInstance>();
        }
        if (std::chrono::steady_clock::now() > deadline)
            return fail(std::move(connected).error());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->m_socket_path = socket_path;
    self->m_lock_fd = lock.release();

    // Holding the lock makes any socket file left behind stale.
    ::unlink(socket_path.c_str());
    auto addr = VELM_TRY(socket_address(socket_path));
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd < 0)
        return fail(errno_error("socket"));
    mode_t old_mask = ::umask(077); // the socket file is born owner-only
    int bound = ::bind(listener.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old_mask);
    if (bound != 0)
        return fail(errno_error("cannot bind " + socket_path.string()));
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(listener.fd, 8) != 0)
        return fail(errno_error("cannot listen on " + socket_path.string()));
    self->m_listen_fd = listener.release();
    role = Role::primary;
    return self;
}

Result<> SingleInstance::listen(Handler handler) {
    if (m_thread)
        return fail("io", "already listening");
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return fail(errno_error("pipe"));
    m_wake_read = pipe_fds[0];
    m_wake_write = pipe_fds[1];
    m_handler = std::move(handler);
    m_thread = std::make_unique<Thread>();
    m_thread->thread = std::thread([this] { serve(); });
    return {};
}

void SingleInstance::serve() {
    for (;;) {
        pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_read, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        int client = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            serve_client(client);
    }
}

void SingleInstance::serve_client(int raw_fd) {
    Fd fd(raw_fd);
    if (!peer_is_us(fd.fd))
        return;
    // A client that stalls must not hold up later launches for long: it has this long for its
    // whole message, not for each read, or one that sends a byte now and then would keep the one
    // serving thread, and every later launch would fail its hand-over.
    constexpr auto kClientTime = std::chrono::seconds(2);
    set_timeout(fd.fd, SO_SNDTIMEO, kClientTime);
    const auto deadline = std::chrono::steady_clock::now() + kClientTime;
    std::string data;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd ready{fd.fd, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return;
        ssize_t n = ::recv(fd.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > kMaxMessage)
            return;
    }
    auto message = decode_instance_message(data);
    if (!message)
        return;
    write_all(fd.fd, std::string_view(&kAck, 1));
    if (m_handler)
        m_handler(std::move(message).value());
}

SingleInstance::~SingleInstance() {
    if (m_thread && m_thread->thread.joinable()) {
        char wake = 1;
        [[maybe_unused]] auto written = ::write(m_wake_write, &wake, 1);
        m_thread->thread.join();
    }
    if (m_listen_fd >= 0) {
        ::close(m_listen_fd);
        ::unlink(m_socket_path.c_str());
    }
    for (int fd : {m_wake_read, m_wake_write, m_lock_fd})
        if (fd >= 0)
            ::close(fd);
}

} // namespace velm::platform
