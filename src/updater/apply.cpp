#include "updater/apply.hpp"

#include "core/unicode_text.hpp"
#include "updater/format_text.hpp"
#include "updater/helper_run.hpp"
#include "updater/macos_install.hpp"
#include "updater/state_file.hpp"
#include "updater/windows_rollback.hpp"

#include <sys/stat.h>

namespace velm::updater {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string normalize_windows_path(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '/')
            c = '\\';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string exit_status_text(const platform::ExitStatus& status) {
    return status.code ? format_text("Some({})", *status.code) : std::string("None");
}

Step<> wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout,
                             const std::optional<fs::path>& expected, HelperHost& host, HelperLog& log) {
    const auto deadline = Clock::now() + timeout;
    // One handle for the whole wait: it keeps naming the process that was opened, so a reused id
    // is never mistaken for the application.
    auto process = host.processes.open(pid);
    if (process) {
        auto& p = **process;
        for (;;) {
            if (p.wait_ended(std::chrono::milliseconds(0)) || (expected && !p.runs_image(*expected)))
                break;
            auto now = Clock::now();
            if (now >= deadline) {
                VELM_STEP(log_helper_line(log, format_text("timed out waiting for process {} to exit", pid)));
                return stop(UpdateHelperStatus::WaitTimedOut);
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            (void)p.wait_ended(std::min(host.timings.poll, left + std::chrono::milliseconds(1)));
        }
    }
    return log_helper_line(log, "application process has exited");
}

Step<> relaunch_target(const fs::path& path, HelperHost& host, HelperLog& log) {
    if (ascii_lower(path.extension().string()) == ".app") {
        VELM_STEP(log_helper_line(log, format_text("relaunching app bundle {}", path.string())));
        auto status = host.mac.run(platform::MacTool::open, {path.string()});
        if (!status)
            return stop(UpdateHelperStatus::RelaunchFailed);
        if (status->code != 0) {
            VELM_STEP(
                log_helper_line(log, format_text("open exited with status {}", exit_status_text(*status))));
            return stop(UpdateHelperStatus::RelaunchFailed);
        }
        return {};
    }
    VELM_STEP(log_helper_line(log, format_text("relaunching executable {}", path.string())));
    if (!host.processes.launch_detached(path))
        return stop(UpdateHelperStatus::RelaunchFailed);
    return {};
}

Step<> cleanup_rollback_backups(const InstallOutcome& outcome, HelperLog& log) {
    std::error_code ec;
    fs::remove_all(outcome.rollback.backup_folder, ec);
    if (ec) {
        log_line_ignored(log, format_text("failed to remove Windows rollback backup {} ({})",
                                          outcome.rollback.backup_folder.string(), error_text(ec)));
        return stop(UpdateHelperStatus::CleanupFailed);
    }
    if (outcome.rollback.registry_backup) {
        if (auto err = remove_file_if_exists(outcome.rollback.registry_backup->export_file)) {
            log_line_ignored(log, format_text("failed to remove Windows registry rollback backup {} ({})",
                                              outcome.rollback.registry_backup->export_file.string(),
                                              error_text(err)));
            return stop(UpdateHelperStatus::CleanupFailed);
        }
    }
    return {};
}

Step<> rollback_after_failed_relaunch(const WindowsRollback& rollback, HelperHost& host, HelperLog& log) {
    return restore_windows_rollback(rollback, host, log);
}

namespace {

UpdateHelperStatus first_failure(std::initializer_list<Step<>> steps, UpdateHelperStatus otherwise) {
    for (const auto& s : steps)
        if (!s)
            return s.error();
    return otherwise;
}

// The application was not stopped: nothing is started again.
Step<> ending_a(const HelperArgs& args, UpdateHelperStatus s, HelperLog& log) {
    auto p = persist_failed_install(args, s, log);
    auto c = write_completion_marker(args, log);
    auto r = remove_ready_marker(args.ready_path, log);
    return stop(first_failure({p, c, r}, s));
}

// The old installation is started again where it still exists.
Step<> ending_b(const HelperArgs& args, UpdateHelperStatus s, HelperHost& host, HelperLog& log) {
    auto p = persist_failed_install(args, s, log);
    Step<> c;
    std::error_code ec;
    if (fs::exists(args.target_path, ec)) {
        auto relaunched = relaunch_target(args.target_path, host, log);
        if (relaunched)
            c = write_completion_marker(args, log);
        else
            s = relaunched.error();
    } else {
        c = write_completion_marker(args, log);
    }
    auto r = remove_ready_marker(args.ready_path, log);
    return stop(first_failure({p, c, r}, s));
}

// Ends the application by force, if the handle still holds it and it still runs the target.
// Done when it is gone; a status for ending A otherwise.
Step<> force_terminate(const HelperArgs& args, HelperHost& host, HelperLog& log) {
    const std::uint32_t pid = args.wait_pid;
    auto fail_termination = [&]() -> Step<> {
        VELM_STEP(log_helper_line(log, format_text("failed to terminate process {}", pid)));
        return stop(UpdateHelperStatus::WaitTimedOut);
    };
    VELM_STEP(log_helper_line(log, format_text("grace period elapsed, force-terminating process {}", pid)));
    auto process = host.processes.open(pid);
    if (!process) {
        log_line_ignored(log, format_text("failed to open process {} for termination", pid));
        return fail_termination();
    }
    // Checked again at the last moment: the application may have ended meanwhile, and a process
    // that no longer runs the target is not ours to end.
    if ((*process)->wait_ended(std::chrono::milliseconds(0)) || !(*process)->runs_image(args.target_path))
        return log_helper_line(log, "application process has exited");
    // Asked first: on that request the application saves what its windows hold, which an end by
    // force would lose.
    if ((*process)->ask_to_exit()) {
        VELM_STEP(log_helper_line(log, format_text("asked process {} to exit", pid)));
        if ((*process)->wait_ended(host.timings.exit_request_wait))
            return log_helper_line(log, "application process has exited");
    }
    if (auto killed = (*process)->kill(); !killed) {
        log_line_ignored(log, format_text("TerminateProcess failed for {}: {}", pid, killed.error().message));
        return fail_termination();
    }
    VELM_STEP(log_helper_line(log, format_text("sent terminate signal to process {}", pid)));
    return wait_for_process_exit(pid, host.timings.terminate_wait, args.target_path, host, log);
}

Step<InstallOutcome> install_by_kind(const HelperArgs& args, HelperHost& host, HelperLog& log) {
    switch (args.install_kind) {
    case InstallKind::windowsPortable:
        VELM_STEP(log_helper_line(log, "windows portable install is manual-only"));
        return stop(UpdateHelperStatus::UnsupportedInstallKind);
    case InstallKind::windowsMsix:
        VELM_STEP(log_helper_line(log, "MSIX installs are managed by the Microsoft Store"));
        return stop(UpdateHelperStatus::UnsupportedInstallKind);
    case InstallKind::unknown:
        VELM_STEP(log_helper_line(log, "unsupported install kind"));
        return stop(UpdateHelperStatus::UnsupportedInstallKind);
    case InstallKind::macosAppBundle:
        return stop(run_macos_install(args, host, log));
    case InstallKind::windowsNsis:
        return install_windows_update(args, host, log);
    }
    return stop(UpdateHelperStatus::UnsupportedInstallKind);
}

} // namespace

Step<> apply_update(const HelperArgs& args, HelperHost& host, HelperLog& log) {
    const std::uint32_t pid = args.wait_pid;
    VELM_STEP(
        log_helper_line(log, format_text("waiting for process {} to exit before applying update", pid)));
    auto waited = wait_for_process_exit(pid, host.timings.grace, args.target_path, host, log);
    if (!waited) {
        // Only a real time-out leads to the forced end; a log that cannot be written is no reason
        // to kill anything.
        if (waited.error() != UpdateHelperStatus::WaitTimedOut)
            return ending_a(args, waited.error(), log);
        if (auto ended = force_terminate(args, host, log); !ended)
            return ending_a(args, ended.error(), log);
    }

    auto installed = install_by_kind(args, host, log);
    if (!installed)
        return ending_b(args, installed.error(), host, log);
    const InstallOutcome& outcome = *installed;

    {
        auto guard = VELM_STEP(acquire_state_lock_logged(args.state_path, log));
        UpdateStateDto state = load_update_state(args);
        state.status = UpdateStatus::installing;
        state.current_version = args.current_version;
        if (!state.latest_version)
            state.latest_version = args.target_version;
        state.install_log_path = path_text(args.log_path);
        state.install_mode = InstallMode::apply;
        state.install_started_at = utc_now();
        state.install_scheduled_at.reset();
        state.last_error.reset();
        if (!save_update_state(args.state_path, state)) {
            log_line_ignored(log, format_text("failed to persist pending verification state to {}",
                                              args.state_path.string()));
            return stop(UpdateHelperStatus::StateWriteFailed);
        }
    }
    VELM_STEP(log_helper_line(log, "persisted install state pending relaunch verification"));
    VELM_STEP(remove_ready_marker(args.ready_path, log));

    if (auto relaunched = relaunch_target(outcome.launch_target, host, log); !relaunched) {
        UpdateHelperStatus s = relaunched.error();
        if (auto restored = rollback_after_failed_relaunch(outcome.rollback, host, log); !restored)
            s = restored.error();
        VELM_STEP(persist_failed_install(args, s, log));
        return stop(s);
    }
    if (auto marked = write_relaunch_marker(args, log); !marked)
        log_line_ignored(log, format_text("failed to persist relaunch handoff marker {} ({})",
                                          relaunch_marker_path(args).string(),
                                          status_record(marked.error()).name));
    VELM_STEP(cleanup_rollback_backups(outcome, log));
    return write_completion_marker(args, log);
}

} // namespace velm::updater
