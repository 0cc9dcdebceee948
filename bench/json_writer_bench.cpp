// Times write_json_atomic against a bare write + fsync + rename of the same bytes, for a 1 KiB and
// a 1 MiB record, and prints the medians and their ratio.

#include "core/atomic_file.hpp"
#include "figures.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

nlohmann::ordered_json record_of_size(std::size_t bytes) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["notes"] = nlohmann::ordered_json::array();
    std::size_t i = 0;
    while (value.dump(2).size() < bytes) {
        value["notes"].push_back({{"id", "note-" + std::to_string(i)}, {"title", "标题 " + std::to_string(i)},
                                  {"wordCount", i}, {"preview", std::string(48, 'x')}});
        ++i;
    }
    return value;
}

bool bare_write(const fs::path& target, const std::string& text) {
    fs::path temp = target.string() + ".bare";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(temp.c_str(), target.c_str()) == 0;
}

template <typename F> double median_ms(int runs, F&& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        if (!body()) {
            std::fprintf(stderr, "write failed\n");
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 41;
    fs::path dir = fs::temp_directory_path() / ("velm-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::printf("%-8s %14s %14s %8s\n", "record", "atomic ms", "bare ms", "ratio");
    for (std::size_t size : {std::size_t{1024}, std::size_t{1024 * 1024}}) {
        auto value = record_of_size(size);
        std::string text = value.dump(2) + "\n";
        double atomic = median_ms(runs, [&] { return velm::write_json_atomic(dir / "atomic.json", value).has_value(); });
        double bare = median_ms(runs, [&] { return bare_write(dir / "bare.json", text); });
        const char* label = size == 1024 ? "1 KiB" : "1 MiB";
        std::printf("%-8s %14.3f %14.3f %8.2f\n", label, atomic, bare, atomic / bare);
        velm::bench::report_figure({.group = "settings and index writes",
                                    .name = std::string("write_json_atomic, ") + label + " record",
                                    .value = atomic,
                                    .unit = "ms",
                                    .floor = bare,
                                    .floor_name = "write + fsync + rename of the bytes",
                                    .goal_max = std::nullopt,
                                    .goal_ratio = std::nullopt});
    }
    fs::remove_all(dir);
    return 0;
}
