// Screen capture figures: PNG encoding of UI-like and photo-like screens at 1280x1024 and
// 3840x2160 (bytes and milliseconds), the picture check that staging runs on a 4K PNG, the core
// work of export_capture_html, and, when an X display is there, the screen painted with each kind
// in turn: the bare XShmGetImage of the screen (the floor) beside the whole grab with its encoding.
//
//     build/bench/bench_capture [--runs N] [--display-only]
//     xvfb-run -a -s "-screen 0 3840x2160x24" build/bench/bench_capture
#include "capture/capture_files.hpp"
#include "capture/capture_grab.hpp"
#include "capture/capture_session.hpp"
#include "platform/screen_capture.hpp"

#include "capture_pictures.hpp"
#include "figures.hpp"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace velm;
using Clock = std::chrono::steady_clock;

namespace {

double median_ms(int runs, const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

platform::RgbaPicture as_picture(bench::Screen screen) {
    return {screen.width, screen.height, std::move(screen.rgba)};
}

constexpr std::string_view kGroup = "screen capture";

void figure(std::string_view name, double value, std::string_view unit, std::optional<double> floor = {},
            std::string_view floor_name = {}, std::optional<double> goal_max = {}) {
    bench::report_figure({kGroup, name, value, unit, floor, floor_name, goal_max, {}});
}

// Writes the bytes to a new file and syncs it: what any save of them costs at least.
void plain_write(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    bool display_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--display-only") == 0)
            display_only = true;
    }

    if (!display_only) {
        std::printf("PNG encoding in memory (fast run-length deflate, Sub filter; median of %d)\n", runs);
        std::vector<std::uint8_t> photo_4k;
        for (auto [w, h] : {std::pair{1280u, 1024u}, std::pair{3840u, 2160u}}) {
            for (std::string_view kind : {"ui", "photo"}) {
                auto picture = as_picture(bench::screen_of_kind(kind, w, h));
                std::vector<std::uint8_t> png;
                double ms = median_ms(runs, [&] { png = capture::encode_capture_png(picture).value(); });
                double one = median_ms(runs, [&] { (void)capture::encode_capture_png(picture, 1).value(); });
                std::printf("  %5ux%-5u %-10s %9zu bytes  %8.1f ms  (one thread: %8.1f ms)\n", w, h,
                            kind == "ui" ? "ui-like" : "photo-like", png.size(), ms, one);
                std::string name = std::to_string(w) + "x" + std::to_string(h) + " " + std::string(kind) + "-like";
                figure("PNG encode " + name, ms, "ms");
                figure("PNG encode " + name + ", one thread", one, "ms");
                figure("PNG size " + name, static_cast<double>(png.size()), "bytes");
                if (w == 3840 && kind == "photo")
                    photo_4k = png;
            }
        }

        double check = median_ms(runs, [&] { (void)capture::validate_capture_png(photo_4k).value(); });
        std::printf("stage check of a 4K photo-like PNG (%zu bytes, full decode): %.1f ms\n", photo_4k.size(), check);
        std::printf("  (stage_capture_png runs it on a task, under the session lock, before the write)\n");
        figure("stage check (validate_capture_png) of a 4K photo-like PNG", check, "ms");

        // export_capture_html: the checks, then the atomic write (fsync included) on the blocking pool.
        for (std::size_t mib : {8u, 48u}) {
            std::string page(mib * 1024 * 1024, 'x');
            page.replace(0, 15, "<!doctype html>");
            auto target = std::filesystem::temp_directory_path() / "velm-capture-bench.html";
            double ms = median_ms(runs, [&] {
                (void)capture::check_capture_html_export(target.string(), page).value();
                (void)capture::write_capture_bytes_atomically(target, std::string_view(page)).value();
            });
            double bare = median_ms(runs, [&] { plain_write(target, page); });
            std::filesystem::remove(target);
            std::printf("export_capture_html check + atomic write of %zu MiB: %.1f ms (floor, write + fsync: %.1f ms)\n",
                        mib, ms, bare);
            figure("export_capture_html core work, " + std::to_string(mib) + " MiB", ms, "ms", bare,
                   "write + fsync of the same bytes");
        }
    }

    if (std::getenv("DISPLAY")) {
        // A server resets when its last client leaves, which would drop the painted screen: this
        // connection stays open until the end.
        Display* keeper = XOpenDisplay(nullptr);
        // The screen shows a synthetic desktop of each kind in turn, and the grab reads it.
        for (std::string_view kind : {"ui", "photo"}) {
            auto painted = bench::paint_root(kind);
            if (!painted) {
                std::printf("cannot paint the screen: %s\n", painted.error().c_str());
                break;
            }
            auto floor = platform::x11_shm_grab_root();
            if (!floor) {
                std::printf("no MIT-SHM grab: %s\n", floor.error().c_str());
                break;
            }
            double bare = median_ms(runs, [] { (void)platform::x11_shm_grab_root(); });
            std::vector<std::string> stages;
            std::size_t bytes = 0;
            double whole = median_ms(runs, [&] {
                auto screen = platform::open_x11_screen([] { return platform::Fallible<double>(1.0); });
                if (!screen)
                    return;
                stages.clear();
                auto grab = capture::grab_capture_screen(**screen, true, [&](std::string_view l) { stages.emplace_back(l); });
                bytes = grab ? grab->png.size() : 0;
            });
            std::string name = std::to_string(floor->width) + "x" + std::to_string(floor->height) + " " +
                               std::string(kind) + "-like";
            std::printf("%s screen: bare XShmGetImage %.1f ms (floor); grab + candidates + encode %.1f ms, %zu bytes\n",
                        name.c_str(), bare, whole, bytes);
            for (const auto& line : stages)
                std::printf("    %s", line.c_str());
            figure("grab + encode " + name, whole, "ms", bare, "bare XShmGetImage of the screen");
            figure("grab PNG size " + name, static_cast<double>(bytes), "bytes");
        }
        if (keeper)
            XCloseDisplay(keeper);
    } else {
        std::printf("no DISPLAY: the grab figures need an X server (see the header)\n");
    }
    std::printf("peak RSS of this process: %ld KiB\n", peak_rss_kib());
    return 0;
}
