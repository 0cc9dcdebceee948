#include "helper_fixture.hpp"
#include "updater/apply.hpp"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace velm::updater {
namespace {

using namespace testing;

// A watched process that never ends by itself. `on_wait` runs on every wait; `other_image` makes
// it run another program than the target.
struct FakeWatched final : platform::WatchedProcess {
    int* kills;
    int* exit_requests;
    int* image_checks;
    bool other_image = false;
    std::function<void()> on_wait;
    bool wait_ended(std::chrono::milliseconds timeout) override {
        if (on_wait)
            on_wait();
        std::this_thread::sleep_for(timeout); // a running process: the wait takes its full time
        return false;
    }
    bool runs_image(const fs::path&) override {
        ++*image_checks;
        return !other_image;
    }
    Result<> ask_to_exit() override {
        ++*exit_requests;
        return {};
    }
    Result<> kill() override {
        ++*kills;
        return {};
    }
};

struct FakeProcesses final : platform::Processes {
    platform::LinuxProcesses real;
    int kills = 0, exit_requests = 0, image_checks = 0, opens = 0;
    int other_image_from_open = 1'000'000; // handles from this open on see another program
    std::function<void()> on_wait;
    Result<std::unique_ptr<platform::WatchedProcess>> open(std::uint32_t) override {
        auto p = std::make_unique<FakeWatched>();
        p->kills = &kills;
        p->exit_requests = &exit_requests;
        p->image_checks = &image_checks;
        p->other_image = ++opens >= other_image_from_open;
        p->on_wait = on_wait;
        return std::unique_ptr<platform::WatchedProcess>(std::move(p));
    }
    Result<std::unique_ptr<platform::ChildProcess>> spawn(const platform::SpawnRequest& r) override {
        return real.spawn(r);
    }
    Result<platform::CapturedRun> run_captured(const fs::path& p,
                                               const std::vector<std::string>& a) override {
        return real.run_captured(p, a);
    }
    Result<> launch_detached(const fs::path& p) override { return real.launch_detached(p); }
};

struct Apply : Scratch {
    TestHost t;
    explicit Apply(const char* name) : Scratch(name) {
        args.mode = HelperMode::apply;
        args.install_kind = InstallKind::windowsMsix;
        // The target notes each start beside itself.
        write_file(args.target_path, "#!/bin/sh\necho \"$0\" >> '" + (root / "started").string() + "'\n",
                   true);
    }
    UpdateStateDto state() const { return load_update_state(args); }
};

// A copy of sleep as the target, so that it runs the target's program; `ignore_term` makes it deaf
// to the request to exit (an ignored signal stays ignored across exec).
pid_t start_sleeper(Apply& a, bool ignore_term) {
    fs::copy_file("/bin/sleep", a.root / "app" / "sleeper");
    a.args.target_path = a.root / "app" / "sleeper";
    std::string target = a.args.target_path.string();
    char arg1[] = "30";
    char* argv[] = {target.data(), arg1, nullptr};
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (!ignore_term) {
        ::posix_spawnattr_setsigdefault(&attr, &term);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    }
    auto previous = ::signal(SIGTERM, ignore_term ? SIG_IGN : SIG_DFL);
    pid_t app = -1;
    int spawned = ::posix_spawn(&app, target.c_str(), nullptr, &attr, argv, environ);
    ::signal(SIGTERM, previous);
    ::posix_spawnattr_destroy(&attr);
    EXPECT_EQ(spawned, 0);
    a.args.wait_pid = static_cast<std::uint32_t>(app);
    return app;
}

TEST(Apply, AnApplicationIgnoringTheGraceIsAskedToExitAndEndsBeforeAnyForce) {
    Apply a("apply-ask");
    pid_t app = start_sleeper(a, false);
    ASSERT_GT(app, 0);
    std::string target = a.args.target_path.string();
    auto result = run_update_helper(a.args, a.t.host);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), UpdateHelperStatus::UnsupportedInstallKind);
    int status = 0;
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const std::string pid = std::to_string(app);
    EXPECT_TRUE(a.logged("asked process " + pid + " to exit")) << ::testing::PrintToString(a.log());
    EXPECT_TRUE(a.logged("application process has exited"));
    EXPECT_FALSE(a.logged("sent terminate signal to process " + pid));
    EXPECT_TRUE(a.logged("relaunching executable " + target));
}

TEST(Apply, AnApplicationIgnoringTheGraceIsKilledAndTheOldVersionStartedAgain) {
    Apply a("apply-kill");
    // Deaf to the request to exit as well: only the end by force takes it.
    pid_t app = start_sleeper(a, true);
    ASSERT_GT(app, 0);
    std::string target = a.args.target_path.string();
    auto result = run_update_helper(a.args, a.t.host);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), UpdateHelperStatus::UnsupportedInstallKind);
    int status = 0;
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::string pid = std::to_string(app);
    for (const std::string& line :
         {"waiting for process " + pid + " to exit before applying update",
          "timed out waiting for process " + pid + " to exit",
          "grace period elapsed, force-terminating process " + pid, "asked process " + pid + " to exit",
          "sent terminate signal to process " + pid,
          std::string("application process has exited"),
          std::string("MSIX installs are managed by the Microsoft Store"), "relaunching executable " + target,
          std::string("persisted failed install state")})
        EXPECT_TRUE(a.logged(line)) << line;
    EXPECT_EQ(a.state().last_error->code, "updateInstallUnsupportedKind");
    EXPECT_TRUE(fs::exists(completion_marker_path(a.args)));
    EXPECT_FALSE(fs::exists(a.args.ready_path));
}

TEST(Apply, NothingIsKilledAfterAFailedLogWriteOrOnceTheIdRunsAnotherProgram) {
    // The log breaks while the helper waits: the run ends without any termination.
    {
        Apply a("apply-logfail");
        FakeProcesses processes;
        a.args.wait_pid = 4242;
        HelperHost host{processes, a.t.volumes, a.t.windows, a.t.mac, TestHost::fast_timings()};
        const std::string log_path = fs::canonical(a.args.log_path.parent_path()).string() + "/helper.log";
        processes.on_wait = [&] {
            for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                if (fs::read_symlink(fd.path(), ec).string() == log_path) {
                    int full = ::open("/dev/full", O_WRONLY);
                    ::dup2(full, std::stoi(fd.path().filename().string()));
                    ::close(full);
                }
            }
        };
        auto result = run_update_helper(a.args, host);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), UpdateHelperStatus::LogWriteFailed);
        EXPECT_EQ(processes.kills, 0);
        EXPECT_EQ(a.state().status, UpdateStatus::failed);
        EXPECT_EQ(a.state().last_error->code, "updateInstallLogWriteFailed");
        EXPECT_FALSE(fs::exists(a.root / "started")); // ending A: not started again
    }
    // The id stops running the target between the time-out and the signal.
    {
        Apply a("apply-reused");
        FakeProcesses processes;
        a.args.wait_pid = 4242;
        HelperHost host{processes, a.t.volumes, a.t.windows, a.t.mac, TestHost::fast_timings()};
        processes.other_image_from_open = 2; // the target through the grace period, then not
        auto result = run_update_helper(a.args, host);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), UpdateHelperStatus::UnsupportedInstallKind);
        EXPECT_EQ(processes.kills, 0);
        EXPECT_EQ(processes.exit_requests, 0);
        EXPECT_TRUE(a.logged("grace period elapsed, force-terminating process 4242"))
            << ::testing::PrintToString(a.log());
        EXPECT_FALSE(a.logged("sent terminate signal to process 4242"));
    }
}

TEST(Apply, AnEarlierRunsMarkersGoBeforeTheReadyMarker) {
    Apply a("apply-markers");
    write_file(relaunch_marker_path(a.args), "relaunching earlier\n");
    write_file(completion_marker_path(a.args), "completed earlier\n");
    a.args.install_kind = InstallKind::unknown;
    EXPECT_EQ(run_update_helper(a.args, a.t.host).error(), UpdateHelperStatus::UnsupportedInstallKind);
    EXPECT_FALSE(fs::exists(relaunch_marker_path(a.args)));
    EXPECT_NE(read_file(completion_marker_path(a.args)), "completed earlier\n");
    // Test mode never touches them.
    write_file(relaunch_marker_path(a.args), "relaunching earlier\n");
    a.args.mode = HelperMode::test;
    ASSERT_TRUE(run_update_helper(a.args, a.t.host));
    EXPECT_EQ(read_file(relaunch_marker_path(a.args)), "relaunching earlier\n");
}

TEST(Apply, UnsupportedKindsEndWithTheOldVersionStartedAgain) {
    for (auto [kind, line] :
         {std::pair{InstallKind::windowsPortable, "windows portable install is manual-only"},
          std::pair{InstallKind::windowsMsix, "MSIX installs are managed by the Microsoft Store"},
          std::pair{InstallKind::unknown, "unsupported install kind"}}) {
        Apply a("apply-kinds");
        a.args.install_kind = kind;
        EXPECT_EQ(run_update_helper(a.args, a.t.host).error(), UpdateHelperStatus::UnsupportedInstallKind);
        EXPECT_TRUE(a.logged(line));
        EXPECT_TRUE(a.logged("application process has exited"));
        EXPECT_TRUE(wait_for_file(a.root / "started"));
        EXPECT_TRUE(fs::exists(completion_marker_path(a.args)));
        EXPECT_FALSE(fs::exists(a.args.ready_path));
        EXPECT_EQ(a.state().last_error->code, "updateInstallUnsupportedKind");
    }
}

struct NsisApply : Apply {
    fs::path payload;
    explicit NsisApply(const char* name) : Apply(name) {
        args.install_kind = InstallKind::windowsNsis;
        write_file(args.target_path,
                   "#!/bin/sh\necho old >> '" + (root / "started").string() + "'\n#" +
                       version_block({1, 2, 0, 0}, {1, 2, 0, 0}),
                   true);
        payload = root / "payload" / "App";
        write_file(payload,
                   "#!/bin/sh\necho new >> '" + (root / "started").string() + "'\n#" +
                       version_block({1, 3, 0, 0}, {1, 3, 0, 0}),
                   true);
        write_file(root / "app" / "data.txt", "data");
    }
    void installer(std::string_view body) {
        set_package("#!/bin/sh\n" + std::string(body) + "\n", true, root / "work" / "update.exe");
    }
    std::string copy_in() const {
        return "cp '" + payload.string() + "' '" + args.target_path.string() + "'";
    }
    std::vector<fs::path> backups() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(root / "work"))
            if (e.path().filename().string().starts_with(".velm-jotleaf-windows-rollback-"))
                out.push_back(e.path());
        return out;
    }
};

TEST(Apply, NsisSuccessRecordsRelaunchesAndCleansUp) {
    NsisApply a("apply-nsis");
    write_file(a.args.state_path, R"({"status":"downloaded","currentVersion":"1.2.0","channel":"beta",
        "lastError":{"code":"x","message":"y","recoverable":true}})");
    a.installer(a.copy_in());
    ASSERT_TRUE(run_update_helper(a.args, a.t.host));
    EXPECT_TRUE(wait_for_text(a.root / "started", "new\n")) << read_file(a.root / "started");
    auto state = a.state();
    EXPECT_EQ(state.status, UpdateStatus::installing);
    EXPECT_EQ(state.channel, UpdateChannel::beta);
    EXPECT_EQ(state.install_mode, InstallMode::apply);
    EXPECT_FALSE(state.last_error);
    EXPECT_FALSE(fs::exists(a.args.ready_path));
    EXPECT_TRUE(read_file(relaunch_marker_path(a.args)).starts_with("relaunching "));
    EXPECT_TRUE(read_file(completion_marker_path(a.args)).starts_with("completed "));
    EXPECT_TRUE(a.backups().empty());
    EXPECT_TRUE(a.logged("persisted install state pending relaunch verification"));
    EXPECT_EQ(a.log().back(), "writing helper completion marker " + completion_marker_path(a.args).string());
}

TEST(Apply, ANewVersionThatCannotStartIsRolledBack) {
    NsisApply a("apply-relaunch");
    // The new executable carries the right version but may not be run.
    a.installer(a.copy_in() + " && chmod a-x '" + a.args.target_path.string() + "'");
    auto result = run_update_helper(a.args, a.t.host);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), UpdateHelperStatus::RelaunchFailed);
    EXPECT_TRUE(read_file(a.args.target_path).starts_with("#!/bin/sh\necho old"));
    EXPECT_EQ(read_file(a.root / "app" / "data.txt"), "data");
    EXPECT_EQ(a.state().last_error->code, "updateInstallRelaunchFailed");
    EXPECT_FALSE(fs::exists(completion_marker_path(a.args)));
    EXPECT_EQ(a.backups().size(), 1u); // kept for manual recovery
}

TEST(Apply, StateLockNotObtainedLeavesTheNewVersionAndTheReadyMarker) {
    NsisApply a("apply-lock");
    a.installer(a.copy_in());
    write_file(state_lock_path(a.args.state_path), "1 held\n");
    // The ten-second lock wait is the real one here.
    auto result = run_update_helper(a.args, a.t.host);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), UpdateHelperStatus::StateWriteFailed);
    EXPECT_TRUE(fs::exists(a.args.ready_path));
    EXPECT_FALSE(fs::exists(a.root / "started"));
    EXPECT_EQ(a.log().back(),
              "timed out waiting for state lock " + state_lock_path(a.args.state_path).string());
}

TEST(Relaunch, AppBundlesGoThroughTheOpener) {
    Scratch s("relaunch");
    TestHost t;
    auto log = open_log(s.args.log_path);
    write_file(s.root / "tools" / "open", "#!/bin/sh\nexit 1\n", true);
    platform::MacToolFolderHost mac(t.processes, s.root / "tools");
    HelperHost host{t.processes, t.volumes, t.windows, mac, TestHost::fast_timings()};
    EXPECT_EQ(relaunch_target(s.root / "Notes.APP", host, log).error(), UpdateHelperStatus::RelaunchFailed);
    EXPECT_EQ(s.log().back(), "open exited with status Some(1)");
    EXPECT_EQ(relaunch_target(s.root / "Notes.app", t.host, log).error(), UpdateHelperStatus::RelaunchFailed);
    EXPECT_EQ(s.log().back(), "relaunching app bundle " + (s.root / "Notes.app").string());
    EXPECT_EQ(relaunch_target(s.root / "missing", t.host, log).error(), UpdateHelperStatus::RelaunchFailed);
    EXPECT_EQ(normalize_windows_path("C:/App/App.exe"), normalize_windows_path("c:\\app\\app.exe"));
}

} // namespace
} // namespace velm::updater
