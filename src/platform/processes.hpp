#pragma once
// Processes as the update helper needs them: waiting for a process it did not start (and ending it
// by force), starting children and waiting for them, and starting a program it leaves running.
// Children are started with posix_spawn only: the executable carries a thread from its start, and
// a fork of a threaded process is not safe.

#include "core/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm::platform {

// How a child ended: its exit code, or none when a signal ended it (then `signal` says which).
struct ExitStatus {
    std::optional<int> code;
    int signal = 0;
    bool operator==(const ExitStatus&) const = default;
};

// A process the caller started and owns.
class ChildProcess {
  public:
    virtual ~ChildProcess() = default;
    // The exit status once the child has ended, nothing while it runs; never blocks.
    virtual Result<std::optional<ExitStatus>> try_wait() = 0;
    // Waits at most `timeout` for the child to end.
    virtual Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout) = 0;
    // Ends the child by force (its whole process group when it was started in one of its own).
    virtual Result<> kill() = 0;
};

// A process the caller did not start, held by a handle that keeps naming that one process even
// when its id is taken by another after it ends.
class WatchedProcess {
  public:
    virtual ~WatchedProcess() = default;
    // Whether the process has ended (a zombie counts as ended), waiting at most `timeout`.
    virtual bool wait_ended(std::chrono::milliseconds timeout) = 0;
    // Whether the process still runs the program at `expected`. A program path that cannot be read
    // counts as the same program.
    virtual bool runs_image(const std::filesystem::path& expected) = 0;
    // Asks the process held by the handle to end (SIGTERM): the application then saves what its
    // windows hold before it goes, which an end by force would lose.
    virtual Result<> ask_to_exit() = 0;
    // Ends the process held by the handle by force.
    virtual Result<> kill() = 0;
};

struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> args; // after the program name
    bool own_process_group = false;
    bool null_stdio = false; // standard input, output and error on /dev/null
};

struct CapturedRun {
    ExitStatus status;
    std::string output; // standard output
};

class Processes {
  public:
    virtual ~Processes() = default;
    // A handle on the running process `pid`; an error when it has ended or cannot be opened.
    virtual Result<std::unique_ptr<WatchedProcess>> open(std::uint32_t pid) = 0;
    virtual Result<std::unique_ptr<ChildProcess>> spawn(const SpawnRequest& request) = 0;
    // Runs the program to its end with standard output captured (standard input on /dev/null).
    virtual Result<CapturedRun> run_captured(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) = 0;
    // Starts the program with no arguments, inheriting environment, working folder and standard
    // handles, and does not wait for it.
    virtual Result<> launch_detached(const std::filesystem::path& program) = 0;
};

// The Linux processes: pidfd handles, posix_spawn, /proc/<pid>/exe for a process's program.
class LinuxProcesses final : public Processes {
  public:
    Result<std::unique_ptr<WatchedProcess>> open(std::uint32_t pid) override;
    Result<std::unique_ptr<ChildProcess>> spawn(const SpawnRequest& request) override;
    Result<CapturedRun> run_captured(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) override;
    Result<> launch_detached(const std::filesystem::path& program) override;
};

} // namespace velm::platform
