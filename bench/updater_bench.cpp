// The update helper's costs: the package digest against sha256sum, a test-mode run of the real
// executable (time and peak RSS) for packages of 1 MiB, 256 MiB and 1 GiB against the executable's
// load floor ("--version"), and the rollback backup and restore of 2,000 files (200 MiB) against
// cp -a. Prints figures; asserts nothing.

#include "figures.hpp"
#include "updater/state_file.hpp"
#include "updater/windows_rollback.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void write_random(const fs::path& path, std::size_t bytes, std::mt19937_64& rng) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(8192);
    for (std::size_t done = 0; done < bytes;) {
        for (auto& w : block)
            w = rng();
        std::size_t n = std::min(bytes - done, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

struct Run {
    int status = -1;
    double seconds = 0;
    long max_rss_kib = 0;
};

Run run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run r;
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        r.seconds = seconds_since(start);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.max_rss_kib = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

double shell_seconds(const std::string& command) {
    auto start = Clock::now();
    (void)std::system(command.c_str());
    return seconds_since(start);
}

} // namespace

namespace {
void report(const std::string& name, double value, std::string_view unit, double floor, std::string_view floor_name) {
    velm::bench::report_figure({.group = "update helper",
                                .name = name,
                                .value = value,
                                .unit = unit,
                                .floor = floor,
                                .floor_name = floor_name,
                                .goal_max = std::nullopt,
                                .goal_ratio = std::nullopt});
}
} // namespace

int main(int argc, char** argv) {
    const std::string binary = argc > 1 ? argv[1] : VELM_BENCH_APP;
    std::string pattern = (fs::temp_directory_path() / "velm-updater-bench-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    std::mt19937_64 rng(42);

    // Digest.
    const std::size_t digest_bytes = 256u << 20;
    write_random(root / "digest.bin", digest_bytes, rng);
    (void)velm::updater::sha256_file_hex(root / "digest.bin"); // page cache warm
    auto start = Clock::now();
    auto digest = velm::updater::sha256_file_hex(root / "digest.bin");
    double ours = seconds_since(start);
    double theirs = shell_seconds("sha256sum '" + (root / "digest.bin").string() + "' > /dev/null");
    std::printf("digest of 256 MiB: %.0f MiB/s (sha256sum %.0f MiB/s)%s\n", 256 / ours, 256 / theirs,
                digest ? "" : " FAILED");
    report("package digest of 256 MiB", ours * 1000, "ms", theirs * 1000, "sha256sum");
    fs::remove(root / "digest.bin");

    // Test-mode runs against the load floor.
    Run floor = run({binary, "--version"});
    std::printf("load floor (--version): %.3f s, peak RSS %ld KiB\n", floor.seconds, floor.max_rss_kib);
    fs::create_directories(root / "app");
    write_random(root / "app" / "App", 4096, rng);
    for (std::size_t mib : {1u, 256u, 1024u}) {
        fs::path package = root / "package.bin";
        write_random(package, mib << 20, rng);
        std::string sha = *velm::updater::sha256_file_hex(package);
        Run r = run({binary,
                     "--update-helper",
                     "--mode",
                     "test",
                     "--install-kind",
                     "unknown",
                     "--wait-pid",
                     "0",
                     "--state-path",
                     (root / "state.json").string(),
                     "--asset-path",
                     package.string(),
                     "--asset-sha256",
                     sha,
                     "--asset-size",
                     std::to_string(mib << 20),
                     "--target-path",
                     (root / "app" / "App").string(),
                     "--log-path",
                     (root / "helper.log").string(),
                     "--ready-path",
                     (root / "ready").string(),
                     "--current-version",
                     "1.2.0",
                     "--target-version",
                     "1.3.0"});
        std::printf("test mode, %4zu MiB package: %.3f s, peak RSS %ld KiB (exit %d)\n", mib, r.seconds,
                    r.max_rss_kib, r.status);
        std::string name = "--update-helper --mode test, " + std::to_string(mib) + " MiB package";
        report(name, r.seconds * 1000, "ms", floor.seconds * 1000, "--version (load)");
        report(name + ", peak RSS", r.max_rss_kib / 1024.0, "MiB", floor.max_rss_kib / 1024.0, "--version (load)");
        fs::remove(package);
    }

    // Backup and restore of 2,000 files.
    const fs::path install = root / "install";
    for (int i = 0; i < 2000; ++i) {
        fs::create_directories(install / ("d" + std::to_string(i / 100)));
        write_random(install / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i)), 100 * 1024, rng);
    }
    start = Clock::now();
    auto backup_error = velm::updater::copy_rollback_tree(install, root / "backup");
    double backup = seconds_since(start);
    fs::remove_all(install);
    start = Clock::now();
    auto restore_error = velm::updater::copy_rollback_tree(root / "backup", install);
    double restore = seconds_since(start);
    double cp = shell_seconds("cp -a '" + install.string() + "' '" + (root / "cp-copy").string() + "'");
    std::printf("rollback of 2,000 files (200 MiB): backup %.2f s, restore %.2f s (cp -a %.2f s)%s\n", backup,
                restore, cp, backup_error || restore_error ? " FAILED" : "");
    report("rollback backup of 2,000 files (200 MiB)", backup * 1000, "ms", cp * 1000, "cp -a");
    report("rollback restore of 2,000 files (200 MiB)", restore * 1000, "ms", cp * 1000, "cp -a");
    fs::remove_all(root);
    return 0;
}
