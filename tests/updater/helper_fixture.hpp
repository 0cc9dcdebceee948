#pragma once
// What the helper tests share: a scratch folder, packages with their digests, the helper's
// arguments, fake volumes and a Windows host whose tools are fakes (the installer itself is a
// script that really runs).

#include "updater/helper_args.hpp"
#include "updater/helper_log.hpp"
#include "updater/helper_run.hpp"
#include "updater/host.hpp"
#include "updater/state_file.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velm::updater::testing {

namespace fs = std::filesystem;

inline fs::path make_scratch(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string("velm-") + name + "-XXXXXX")).string();
    return fs::path(::mkdtemp(pattern.data()));
}

inline void write_file(const fs::path& path, std::string_view content, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    if (executable)
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        fs::perm_options::replace);
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

inline bool has_line(const fs::path& log, std::string_view line) {
    for (const auto& l : read_lines(log))
        if (l == line)
            return true;
    return false;
}

// A fixed version block: product version and file version, each "a.b.c.d".
inline std::string version_block(std::array<std::uint16_t, 4> product, std::array<std::uint16_t, 4> file) {
    auto dword = [](std::uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    auto ms = [](auto v) { return (std::uint32_t(v[0]) << 16) | v[1]; };
    auto ls = [](auto v) { return (std::uint32_t(v[2]) << 16) | v[3]; };
    std::string b = dword(0xFEEF04BD) + dword(0x00010000) + dword(ms(file)) + dword(ls(file)) +
                    dword(ms(product)) + dword(ls(product));
    b.resize(52, '\0');
    return b;
}

struct FakeVolumes final : platform::Volumes {
    // Folders under a key prefix share that mount point; the rest have none.
    std::map<std::string, std::string> mounts;
    std::map<std::string, std::uint64_t> available;
    fs::path temp = "/tmp";
    std::optional<fs::path> mount_point(const fs::path& path) override {
        std::string best;
        for (const auto& [prefix, mount] : mounts)
            if (path.string().starts_with(prefix) && prefix.size() >= best.size())
                best = prefix;
        if (best.empty())
            return std::nullopt;
        return fs::path(mounts[best]);
    }
    std::optional<std::uint64_t> available_bytes(const fs::path& path) override {
        auto mount = mount_point(path);
        if (!mount || !available.contains(mount->string()))
            return std::nullopt;
        return available[mount->string()];
    }
    fs::path temp_dir() override { return temp; }
};

// A child that has already ended with a fixed exit code (MSI codes do not fit a Linux status).
struct EndedChild final : platform::ChildProcess {
    platform::ExitStatus status;
    explicit EndedChild(int code) : status{code, 0} {}
    Result<std::optional<platform::ExitStatus>> try_wait() override { return std::optional(status); }
    Result<std::optional<platform::ExitStatus>> wait_for(std::chrono::milliseconds) override {
        return std::optional(status);
    }
    Result<> kill() override { return {}; }
};

struct FakeWindowsHost final : platform::WindowsHost {
    platform::LinuxProcesses processes;
    platform::LinuxWindowsHost real{processes};
    std::vector<std::vector<std::string>> reg_calls;
    std::vector<std::vector<std::string>> msiexec_calls;
    std::vector<std::string> cmd_calls;
    std::optional<int> msiexec_code; // none: cannot be started
    std::function<Result<platform::CapturedRun>(const std::vector<std::string>&)> reg; // none: not started
    std::function<Result<std::unique_ptr<platform::ChildProcess>>(const std::string&)> cmd;

    Result<std::unique_ptr<platform::ChildProcess>> start_installer(const fs::path& installer) override {
        return real.start_installer(installer);
    }
    Result<std::unique_ptr<platform::ChildProcess>>
    start_msiexec(const std::vector<std::string>& args) override {
        msiexec_calls.push_back(args);
        if (!msiexec_code)
            return fail(app_error_from_errno(ENOENT));
        return std::unique_ptr<platform::ChildProcess>(std::make_unique<EndedChild>(*msiexec_code));
    }
    Result<std::unique_ptr<platform::ChildProcess>> start_cmd(const std::string& command) override {
        cmd_calls.push_back(command);
        if (!cmd)
            return fail(app_error_from_errno(ENOENT));
        return cmd(command);
    }
    Result<platform::CapturedRun> run_reg(const std::vector<std::string>& args) override {
        reg_calls.push_back(args);
        if (!reg)
            return fail(app_error_from_errno(ENOENT));
        return reg(args);
    }
    std::optional<platform::VersionBlock> read_version_block(const fs::path& file) override {
        return real.read_version_block(file);
    }
};

// The host of one test: real Linux processes, fake volumes and Windows tools, macOS tools from a
// folder of fakes when one is given, and short waits.
struct TestHost {
    platform::LinuxProcesses processes;
    FakeVolumes volumes;
    FakeWindowsHost windows;
    platform::MacToolFolderHost mac{processes, std::nullopt};
    HelperHost host{processes, volumes, windows, mac, fast_timings()};

    static HelperTimings fast_timings() {
        HelperTimings t;
        t.grace = std::chrono::milliseconds(300);
        t.exit_request_wait = std::chrono::milliseconds(2000);
        t.terminate_wait = std::chrono::milliseconds(2000);
        t.watchdog_wait = std::chrono::milliseconds(2000);
        t.installer_wait = std::chrono::milliseconds(2000);
        t.target_wait = std::chrono::milliseconds(200);
        t.poll = std::chrono::milliseconds(20);
        return t;
    }
};

// A scratch installation: the target in its own folder, the package, the log, the state file and
// the ready marker in a separate "work" folder.
struct Scratch {
    fs::path root;
    HelperArgs args;
    explicit Scratch(const char* name, std::string_view package = "package bytes")
        : root(make_scratch(name)) {
        write_file(root / "app" / "App", "#!/bin/sh\nexit 0\n", true);
        args.mode = HelperMode::test;
        args.install_kind = InstallKind::unknown;
        args.wait_pid = 0;
        args.state_path = root / "work" / "update-state.json";
        args.asset_path = root / "work" / "update.bin";
        args.target_path = root / "app" / "App";
        args.log_path = root / "work" / "helper.log";
        args.ready_path = root / "work" / "ready";
        args.current_version = "1.2.0";
        args.target_version = "1.3.0";
        set_package(package);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void set_package(std::string_view content, bool executable = false, std::optional<fs::path> path = {}) {
        if (path)
            args.asset_path = *path;
        write_file(args.asset_path, content, executable);
        args.asset_size = content.size();
        args.asset_sha256 = *sha256_file_hex(args.asset_path);
    }
    std::vector<std::string> log() const { return read_lines(args.log_path); }
    bool logged(std::string_view line) const { return has_line(args.log_path, line); }
};

inline HelperLog open_log(const fs::path& path) {
    return std::move(*HelperLog::open(path));
}

} // namespace velm::updater::testing

namespace velm::updater::testing {

// Waits for a file that a started process writes; bounded, never a fixed sleep.
inline bool wait_for_file(const std::filesystem::path& path,
                          std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path))
            return true;
        ::usleep(5000);
    }
    return false;
}

} // namespace velm::updater::testing

namespace velm::updater::testing {

// Waits until a file that a started process appends to holds `text` (a file can exist before its
// first line is written).
inline bool wait_for_text(const std::filesystem::path& path, std::string_view text,
                          std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(path) == text)
            return true;
        ::usleep(5000);
    }
    return false;
}

} // namespace velm::updater::testing
