#include "helper_fixture.hpp"
#include "updater/state_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace velm::updater {
namespace {

using namespace testing;

const char* kFull = R"({
  "status": "downloaded",
  "currentVersion": "1.1.0",
  "latestVersion": "1.4.0",
  "channel": "beta",
  "assetName": "update.exe",
  "assetPath": "C:\\x\\update.exe",
  "assetSha256": "ab",
  "assetSize": 18446744073709551615,
  "assetUrl": "https://example.invalid/u",
  "source": "mirror",
  "checkedAt": "2026-12-15T20:30:49.123456700+08:00",
  "downloadedAt": "2026-12-15T12:00:00.5Z",
  "installLogPath": null,
  "installMode": "test",
  "installStartedAt": null,
  "installScheduledAt": "2026-12-15T12:00:00Z",
  "installKind": "windowsNsis",
  "lastError": {"code": "c", "message": "m", "recoverable": false, "action": null, "extra": 1},
  "foo": "ignored"
})";

TEST(UpdateState, KeepsEveryFieldAndWritesTimesInUtcWithTheShortestExactFraction) {
    Scratch s("state-keep");
    write_file(s.args.state_path, kFull);
    UpdateStateDto state = load_update_state(s.args);
    EXPECT_EQ(state.current_version, "1.2.0"); // always the command line's
    EXPECT_EQ(state.latest_version, "1.4.0");  // kept: it was present
    ASSERT_TRUE(save_update_state(s.args.state_path, state));
    EXPECT_EQ(read_file(s.args.state_path), R"({
  "status": "downloaded",
  "currentVersion": "1.2.0",
  "latestVersion": "1.4.0",
  "channel": "beta",
  "assetName": "update.exe",
  "assetPath": "C:\\x\\update.exe",
  "assetSha256": "ab",
  "assetSize": 18446744073709551615,
  "assetUrl": "https://example.invalid/u",
  "source": "mirror",
  "checkedAt": "2026-12-15T12:30:49.123456700Z",
  "downloadedAt": "2026-12-15T12:00:00.500Z",
  "installLogPath": null,
  "installMode": "test",
  "installStartedAt": null,
  "installScheduledAt": "2026-12-15T12:00:00Z",
  "installKind": "windowsNsis",
  "lastError": {
    "code": "c",
    "message": "m",
    "recoverable": false,
    "action": null
  }
}
)");
}

TEST(UpdateState, AnyUnreadableFileGivesTheFreshRecord) {
    Scratch s("state-fresh");
    const UpdateStateDto fresh = fresh_update_state(s.args);
    EXPECT_EQ(load_update_state(s.args), fresh); // missing
    auto minimal = [](std::string_view extra) {
        return std::string(R"({"status":"idle","currentVersion":"1","channel":"stable")") +
               std::string(extra) + "}";
    };
    const std::vector<std::string> broken = {
        "",
        "not json",
        "[]",
        R"({"status":"Failed","currentVersion":"1","channel":"stable"})",
        R"({"status":"idle","channel":"stable"})",
        R"({"status":null,"currentVersion":"1","channel":"stable"})",
        R"({"status":"idle","status":"idle","currentVersion":"1","channel":"stable"})",
        minimal(R"(,"installKind":"windows-nsis")"),
        minimal(R"(,"assetSize":-1)"),
        minimal(R"(,"assetSize":1.5)"),
        minimal(R"(,"assetSize":18446744073709551616)"),
        minimal(R"(,"assetSize":"3")"),
        minimal(R"(,"checkedAt":"yesterday")"),
        minimal(R"(,"lastError":{"code":"c","message":"m"})"),
        minimal(R"(,"lastError":{"code":"c","code":"d","message":"m","recoverable":true})"),
        minimal(R"(,"source":"GitHub")"),
        minimal("} trailing"),
    };
    for (const auto& text : broken) {
        write_file(s.args.state_path, text);
        EXPECT_EQ(load_update_state(s.args), fresh) << text;
    }
    // Unknown keys, also repeated, are passed over; null optional values count as absent.
    write_file(s.args.state_path, minimal(R"(,"foo":1,"foo":2,"latestVersion":null,"lastError":null)"));
    auto kept = load_update_state(s.args);
    EXPECT_EQ(kept.status, UpdateStatus::idle);
    EXPECT_EQ(kept.latest_version, "1.3.0");
    fs::create_directories(s.root / "folder-state");
    s.args.state_path = s.root / "folder-state";
    EXPECT_EQ(load_update_state(s.args), fresh);
    // Nor a pipe, an endless device or a sparse placeholder: each reads at once, as no state.
    ASSERT_EQ(::mkfifo((s.root / "pipe-state").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", s.root / "zero-state");
    write_file(s.root / "sparse-state", minimal(""));
    fs::resize_file(s.root / "sparse-state", std::uintmax_t(4) << 30);
    for (const char* name : {"pipe-state", "zero-state", "sparse-state"}) {
        s.args.state_path = s.root / name;
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        EXPECT_EQ(load_update_state(s.args), fresh) << name;
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << name << ": kB more at the peak";
    }
}

TEST(UpdateState, FailureRecordOverAMissingFileHasOnlyTheHelperFields) {
    Scratch s("state-failure");
    auto log = open_log(s.args.log_path);
    ASSERT_TRUE(persist_failed_install(s.args, UpdateHelperStatus::InstallerFailed, log));
    auto json = nlohmann::json::parse(read_file(s.args.state_path));
    EXPECT_EQ(json["status"], "failed");
    EXPECT_EQ(json["currentVersion"], "1.2.0");
    EXPECT_EQ(json["latestVersion"], "1.3.0");
    EXPECT_EQ(json["channel"], "stable");
    EXPECT_EQ(json["installLogPath"], s.args.log_path.string());
    EXPECT_EQ(json["installMode"], "apply");
    EXPECT_TRUE(json["installStartedAt"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(json["lastError"], nlohmann::json::parse(R"({"code":"updateInstallInstallerFailed",
        "message":"更新安装程序执行失败","recoverable":true,"action":"retryInstall"})"));
    for (const char* key : {"assetName", "assetPath", "assetSha256", "assetSize", "assetUrl", "source",
                            "checkedAt", "downloadedAt", "installScheduledAt", "installKind"})
        EXPECT_TRUE(json[key].is_null()) << key;
    EXPECT_FALSE(fs::exists(state_lock_path(s.args.state_path)));
    EXPECT_TRUE(s.logged("persisted failed install state"));
}

TEST(StateLock, LockPathAndContent) {
    EXPECT_EQ(state_lock_path("/a/update-state.json"), "/a/update-state.lock");
    EXPECT_EQ(state_lock_path("/a/state"), "/a/state.lock");
    Scratch s("lock-content");
    auto guard = acquire_state_lock(s.root / "deep" / "er" / "state.json");
    ASSERT_TRUE(guard);
    std::string content = read_file(guard->path());
    EXPECT_TRUE(content.starts_with(std::to_string(::getpid()) + " ")) << content;
    EXPECT_TRUE(content.ends_with("+00:00\n")) << content;
    fs::path lock = guard->path();
    guard->reset();
    EXPECT_FALSE(fs::exists(lock));
}

void age_file(const fs::path& path, std::chrono::seconds age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(StateLock, ALockIsTakenOverAtThreeHundredSecondsAndNeverBefore) {
    Scratch s("lock-stale");
    fs::path lock = state_lock_path(s.args.state_path);
    LockTimings quick{std::chrono::milliseconds(200), std::chrono::milliseconds(20),
                      std::chrono::seconds(300)};
    write_file(lock, "1 old\n");
    age_file(lock, std::chrono::seconds(299));
    auto blocked = acquire_state_lock(s.args.state_path, quick);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().timed_out);
    EXPECT_EQ(blocked.error().text, "timed out waiting for state lock " + lock.string());
    EXPECT_EQ(read_file(lock), "1 old\n");

    age_file(lock, std::chrono::seconds(300));
    auto taken = acquire_state_lock(s.args.state_path, quick);
    ASSERT_TRUE(taken);
    EXPECT_NE(read_file(lock), "1 old\n");

    // A time in the future is never stale.
    taken->reset();
    write_file(lock, "1 future\n");
    fs::last_write_time(lock, fs::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_FALSE(acquire_state_lock(s.args.state_path, quick));
    EXPECT_TRUE(fs::exists(lock));
    for (const auto& entry : fs::directory_iterator(lock.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().contains(".stale-")) << entry.path();
}

TEST(StateLock, AHeldLockTimesOutAfterItsWait) {
    // The helper waits ten seconds by default; the test injects a short wait of the same path.
    EXPECT_EQ(LockTimings{}.wait, std::chrono::seconds(10));
    Scratch s("lock-timeout");
    auto held = acquire_state_lock(s.args.state_path);
    ASSERT_TRUE(held);
    LockTimings quick{std::chrono::milliseconds(150), std::chrono::milliseconds(10), std::chrono::seconds(300)};
    auto start = std::chrono::steady_clock::now();
    auto log = open_log(s.args.log_path);
    auto second = acquire_state_lock_logged(s.args.state_path, log, quick);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), UpdateHelperStatus::StateWriteFailed);
    EXPECT_GE(waited, quick.wait);
    EXPECT_TRUE(s.logged("timed out waiting for state lock " + held->path().string()));
    EXPECT_TRUE(fs::exists(held->path())) << "the held lock is left to its holder";
}

TEST(StateLock, AFolderThatCannotBeMadeIsReportedWithItsReason) {
    Scratch s("lock-folder");
    write_file(s.root / "file", "x");
    auto log = open_log(s.args.log_path);
    auto guard = acquire_state_lock_logged(s.root / "file" / "state.json", log);
    ASSERT_FALSE(guard);
    auto lines = s.log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("failed to acquire state lock " +
                                     (s.root / "file" / "state.lock").string() +
                                     " (Not a directory (os error 20)"))
        << lines[0];
}

// Child side of the race below: takes the lock, proves it alone holds it by creating the "holder"
// file exclusively, and gives it up again.
TEST(StateLockRaceChild, HoldOnce) {
    const char* dir = std::getenv("VELM_LOCK_RACE_DIR");
    if (dir == nullptr)
        GTEST_SKIP() << "run by StateLock.TwoProcessesRacingOneStaleLockNeverBothHoldIt";
    fs::path root(dir);
    auto guard = acquire_state_lock(root / "state.json");
    ASSERT_TRUE(guard) << guard.error().text;
    int fd = ::open((root / "holder").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        write_file(root / ("both-held-" + std::to_string(::getpid())), "x");
        return;
    }
    ::close(fd);
    ::usleep(2000); // keeps the hold long enough for an overlap to show
    fs::remove(root / "holder");
}

TEST(StateLock, TwoProcessesRacingOneStaleLockNeverBothHoldIt) {
    Scratch s("lock-race");
    fs::path lock = state_lock_path(s.root / "state.json");
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string env_dir = "VELM_LOCK_RACE_DIR=" + s.root.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(env_dir.data());
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=StateLockRaceChild.HoldOnce";
    for (int round = 0; round < 20; ++round) {
        write_file(lock, "1 stale\n");
        age_file(lock, std::chrono::seconds(3600));
        std::vector<pid_t> pids;
        for (int i = 0; i < 3; ++i) {
            char* argv[] = {self.data(), filter.data(), nullptr};
            pid_t pid;
            ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        for (const auto& entry : fs::directory_iterator(s.root))
            ASSERT_FALSE(entry.path().filename().string().starts_with("both-held")) << "round " << round;
        EXPECT_FALSE(fs::exists(lock));
    }
}

TEST(PackageDigest, KnownDigestsAndUnreadableFiles) {
    Scratch s("digest");
    write_file(s.root / "empty", "");
    EXPECT_EQ(sha256_file_hex(s.root / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::string big;
    for (int i = 0; i < 8192 * 3 + 5; ++i)
        big.push_back(static_cast<char>(i * 7));
    write_file(s.root / "big", big);
    std::string cmd = "sha256sum '" + (s.root / "big").string() + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    char expected[65] = {};
    ASSERT_EQ(std::fread(expected, 1, 64, pipe), 64u);
    ::pclose(pipe);
    EXPECT_EQ(sha256_file_hex(s.root / "big"), std::string(expected));
    EXPECT_EQ(sha256_file_hex(s.root / "abc").error(), "No such file or directory (os error 2)");
    write_file(s.root / "abc", "abc");
    EXPECT_EQ(sha256_file_hex(s.root / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_EQ(::mkfifo((s.root / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(sha256_file_hex(s.root / "fifo").error(), "not a regular file");
    EXPECT_FALSE(sha256_file_hex(s.root));
}

} // namespace
} // namespace velm::updater
