#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velm::platform {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velm-si-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    EnvGuard(const char* n, const char* value) : name(n) {
        if (const char* v = std::getenv(n))
            old = v;
        if (value)
            ::setenv(n, value, 1);
        else
            ::unsetenv(n);
    }
    ~EnvGuard() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

mode_t mode_of(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(InstanceMessage, RoundTripsBytesExactlyAndRefusesDamagedFrames) {
    InstanceMessage message{"/home/u/dir with space", {"/usr/bin/velm-jotleaf", "", "Notes.MD", std::string("\xff\x00z", 3)}};
    auto encoded = encode_instance_message(message);
    auto decoded = decode_instance_message(encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->working_dir, message.working_dir);
    EXPECT_EQ(decoded->args, message.args);

    for (std::string damaged : {encoded.substr(0, encoded.size() - 1), encoded + "x", std::string(4, '\0'),
                                std::string("\xff\xff\xff\xff", 4), std::string()}) {
        EXPECT_FALSE(decode_instance_message(damaged).has_value()) << damaged.size();
    }
}

TEST(UserSocketDir, IsAPrivateFolderOfTheRuntimeDirOrAPerUserFallback) {
    TempDir runtime;
    ::chmod(runtime.path.c_str(), 0700);
    {
        EnvGuard env("XDG_RUNTIME_DIR", runtime.path.c_str());
        auto dir = user_socket_dir("velm-si-test");
        ASSERT_TRUE(dir.has_value()) << dir.error().message;
        EXPECT_EQ(*dir, runtime.path / "velm-si-test");
        EXPECT_EQ(mode_of(*dir), 0700u);

        // An existing folder open to others is closed again before use.
        ::chmod(dir->c_str(), 0755);
        ASSERT_TRUE(user_socket_dir("velm-si-test").has_value());
        EXPECT_EQ(mode_of(*dir), 0700u);
    }
    {
        // A symlink where the folder should be is never followed.
        fs::create_directory(runtime.path / "elsewhere");
        fs::create_directory_symlink(runtime.path / "elsewhere", runtime.path / "velm-si-link");
        EnvGuard env("XDG_RUNTIME_DIR", runtime.path.c_str());
        auto dir = user_socket_dir("velm-si-link");
        ASSERT_TRUE(dir.has_value());
        EXPECT_EQ(*dir, fs::path("/tmp") / ("velm-si-link-" + std::to_string(::geteuid())));
        fs::remove_all(*dir);
    }
    {
        EnvGuard env("XDG_RUNTIME_DIR", nullptr);
        auto dir = user_socket_dir("velm-si-test");
        ASSERT_TRUE(dir.has_value());
        EXPECT_EQ(*dir, fs::path("/tmp") / ("velm-si-test-" + std::to_string(::geteuid())));
        EXPECT_EQ(mode_of(*dir), 0700u);
        fs::remove_all(*dir);
    }
}

TEST(SingleInstance, ASecondLaunchHandsOverItsFolderAndArguments) {
    TempDir dir;
    std::mutex lock;
    std::condition_variable cv;
    std::vector<InstanceMessage> received;

    SingleInstance::Role role{};
    auto first = SingleInstance::acquire(dir.path, {"/a", {"velm-jotleaf"}}, role);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_EQ(role, SingleInstance::Role::primary);
    EXPECT_EQ(mode_of((*first)->socket_path()), 0600u);
    ASSERT_TRUE((*first)->listen([&](InstanceMessage m) {
        std::lock_guard g(lock);
        received.push_back(std::move(m));
        cv.notify_all();
    }));

    for (int i = 0; i < 2; ++i) {
        SingleInstance::Role second_role{};
        InstanceMessage message{"/work/dir" + std::to_string(i), {"velm-jotleaf", "note.md", "--silent"}};
        auto second = SingleInstance::acquire(dir.path, message, second_role);
        ASSERT_TRUE(second.has_value()) << second.error().message;
        EXPECT_EQ(second_role, SingleInstance::Role::handed_over);
        EXPECT_EQ(*second, nullptr);
    }
    std::unique_lock g(lock);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return received.size() == 2; }));
    EXPECT_EQ(received[0].working_dir, "/work/dir0");
    EXPECT_EQ(received[1].working_dir, "/work/dir1");
    EXPECT_EQ(received[1].args, (std::vector<std::string>{"velm-jotleaf", "note.md", "--silent"}));
}

// A process of the same user that connects and sends a byte now and then, never ending its
// message, must not keep the running instance from taking the next launch.
TEST(SingleInstance, AClientThatDribblesDoesNotHoldUpTheNextLaunch) {
    TempDir dir;
    std::mutex lock;
    std::condition_variable cv;
    std::vector<InstanceMessage> received;
    SingleInstance::Role role{};
    auto first = SingleInstance::acquire(dir.path, {"/a", {"velm-jotleaf"}}, role);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_TRUE((*first)->listen([&](InstanceMessage m) {
        std::lock_guard g(lock);
        received.push_back(std::move(m));
        cv.notify_all();
    }));
    int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, (*first)->socket_path().c_str(), (*first)->socket_path().native().size() + 1);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::atomic<bool> stop{false};
    // Longer than a launch waits for its receipt (5 s), a byte well within every read's own wait.
    std::thread dribbler([&] {
        for (int i = 0; i < 60 && !stop; ++i) {
            if (::send(slow, "v", 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // Connected first, it is the first the instance accepts and reads.
    SingleInstance::Role second_role{};
    auto second = SingleInstance::acquire(dir.path, {"/next", {"velm-jotleaf", "--silent"}}, second_role);
    stop = true;
    dribbler.join();
    ::close(slow);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(second_role, SingleInstance::Role::handed_over);
    std::unique_lock g(lock);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].working_dir, "/next");
}

TEST(SingleInstance, TheNextLaunchAfterTheFirstEndsBecomesTheRunningInstance) {
    TempDir dir;
    SingleInstance::Role role{};
    {
        auto first = SingleInstance::acquire(dir.path, {"/", {"a"}}, role);
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(role, SingleInstance::Role::primary);
    }
    // A socket file left by a crashed instance does not stop the next one.
    std::ofstream(dir.path / "instance.sock") << "stale";
    auto next = SingleInstance::acquire(dir.path, {"/", {"b"}}, role);
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_EQ(role, SingleInstance::Role::primary);
}

// What a process of another user gets from the socket: 'k' (accepted), 'x' (closed without a
// receipt) or 'c' (could not connect).
char deliver_as_other_user(const fs::path& socket_path, const std::string& frame) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit('c');
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit('c');
        [[maybe_unused]] auto sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char ack = 0;
        ::_exit(::recv(fd, &ack, 1, 0) == 1 ? ack : 'x');
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? static_cast<char>(WEXITSTATUS(status)) : '?';
}

TEST(SingleInstance, OtherUsersCanNeitherReachNorPassTheUidCheck) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ::chmod(dir.path.c_str(), 0700);
    SingleInstance::Role role{};
    auto first = SingleInstance::acquire(dir.path, {"/", {"a"}}, role);
    ASSERT_TRUE(first.has_value());
    std::atomic<int> received{0};
    ASSERT_TRUE((*first)->listen([&](InstanceMessage) { ++received; }));
    std::string frame = encode_instance_message({"/tmp", {"velm-jotleaf", "/tmp/evil.md"}});

    // As set up: the folder and the socket keep everybody else out.
    EXPECT_EQ(deliver_as_other_user((*first)->socket_path(), frame), 'c');

    // Even with the file modes opened up, the peer's uid is checked and the message dropped.
    ::chmod(dir.path.c_str(), 0777);
    ::chmod((*first)->socket_path().c_str(), 0666);
    EXPECT_EQ(deliver_as_other_user((*first)->socket_path(), frame), 'x');

    // The owner still gets through afterwards.
    SingleInstance::Role second_role{};
    ASSERT_TRUE(SingleInstance::acquire(dir.path, {"/", {"b"}}, second_role).has_value());
    EXPECT_EQ(second_role, SingleInstance::Role::handed_over);
    for (int i = 0; i < 100 && received.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(received.load(), 1);
}

} // namespace
} // namespace velm::platform
