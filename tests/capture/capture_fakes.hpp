#pragma once
// Fakes of the screen facility, the capture window layer and the application host (one that runs
// every hop inline, one whose main thread is a queue), and a clock whose delayed work runs when
// the test says so.

#include "capture/capture_session.hpp"
#include "platform/screen_capture.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velm::capture::test {

namespace fs = std::filesystem;

struct FakeWindow {
    std::optional<bool> minimized = false; // nullopt: the question fails
    std::optional<platform::ScreenRect> frame;
    std::optional<std::string> title;
};

class FakeScreen : public platform::ScreenFacility {
  public:
    struct Monitor {
        std::int64_t x = 0, y = 0;
        std::uint32_t width = 0, height = 0;
        double scale = 1;
    };
    std::vector<Monitor> monitors;
    std::vector<FakeWindow> windows_list;
    platform::GrabPoint pointer_at{10, 10};
    bool pointer_fails = false;
    bool listing_fails = false;
    int pictures_taken = 0;
    int window_queries = 0;

    platform::Fallible<platform::GrabPoint> pointer() override {
        if (pointer_fails)
            return std::unexpected("no pointer");
        return pointer_at;
    }
    platform::Fallible<platform::MonitorId> monitor_at(platform::GrabPoint p) override {
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const auto& m = monitors[i];
            if (p.x >= m.x && p.y >= m.y && p.x < m.x + m.width && p.y < m.y + m.height)
                return static_cast<platform::MonitorId>(i);
        }
        return std::unexpected("no monitor here");
    }
    platform::Fallible<std::int64_t> monitor_x(platform::MonitorId id) override { return monitors.at(id).x; }
    platform::Fallible<std::int64_t> monitor_y(platform::MonitorId id) override { return monitors.at(id).y; }
    platform::Fallible<double> monitor_scale(platform::MonitorId id) override { return monitors.at(id).scale; }
    platform::Fallible<std::pair<std::uint32_t, std::uint32_t>> monitor_size(platform::MonitorId id) override {
        return std::pair{monitors.at(id).width, monitors.at(id).height};
    }
    platform::Fallible<platform::RgbaPicture> monitor_picture(platform::MonitorId id) override {
        ++pictures_taken;
        const auto& m = monitors.at(id);
        platform::RgbaPicture picture{m.width, m.height, {}};
        picture.pixels.resize(std::size_t(m.width) * m.height * 4);
        for (std::size_t i = 0; i < picture.pixels.size(); ++i)
            picture.pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i * 7) % 251);
        return picture;
    }
    platform::Fallible<std::vector<platform::ScreenWindowId>> windows() override {
        ++window_queries;
        if (listing_fails)
            return std::unexpected("no list");
        std::vector<platform::ScreenWindowId> ids;
        for (std::size_t i = 0; i < windows_list.size(); ++i)
            ids.push_back(i);
        return ids;
    }
    platform::Fallible<bool> is_minimized(platform::ScreenWindowId w) override {
        auto m = windows_list.at(w).minimized;
        if (!m)
            return std::unexpected("gone");
        return *m;
    }
    platform::Fallible<platform::ScreenRect> frame(platform::ScreenWindowId w) override {
        auto f = windows_list.at(w).frame;
        if (!f)
            return std::unexpected("gone");
        return *f;
    }
    platform::Fallible<std::string> title(platform::ScreenWindowId w) override {
        auto t = windows_list.at(w).title;
        if (!t)
            return std::unexpected("no title");
        return *t;
    }
};

class FakeWindows : public CaptureWindowLayer {
  public:
    bool present = false;
    bool visible = false;
    bool keep_above = false;
    std::string url;
    std::string title;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    CaptureWindowBuild built;
    std::vector<std::string> calls;
    std::vector<CaptureWindowHandler> handlers;
    std::map<std::string, AppError> failures; // method name -> error it gives
    std::set<std::string> throwing;           // method names that throw instead of answering
    std::vector<fs::path> allowed;

    Result<> step(const std::string& name) {
        calls.push_back(name);
        if (throwing.contains(name))
            throw std::runtime_error(name + " threw");
        if (auto it = failures.find(name); it != failures.end())
            return std::unexpected(it->second);
        if (!present && name != "build" && name != "allow_assets")
            return fail("window", "window not found: capture");
        return {};
    }
    bool exists() override { return present; }
    Result<> build(const CaptureWindowBuild& b) override {
        VELM_TRY(step("build"));
        present = true;
        built = b;
        url = b.url;
        title = b.title;
        keep_above = true;
        return {};
    }
    void add_handler(CaptureWindowHandler h) override { handlers.push_back(std::move(h)); }
    Result<> set_title(std::string_view t) override {
        VELM_TRY(step("set_title"));
        title = t;
        return {};
    }
    Result<> hide() override {
        VELM_TRY(step("hide"));
        visible = false;
        return {};
    }
    Result<> set_outer_position(std::int32_t px, std::int32_t py) override {
        VELM_TRY(step("set_outer_position"));
        x = px;
        y = py;
        return {};
    }
    Result<> set_inner_size(std::uint32_t w, std::uint32_t h) override {
        VELM_TRY(step("set_inner_size"));
        width = w;
        height = h;
        return {};
    }
    Result<> disable_transitions() override { return step("disable_transitions"); }
    Result<std::string> address() override {
        VELM_TRY(step("address"));
        return "app://localhost/" + url;
    }
    Result<> navigate(std::string_view u) override {
        VELM_TRY(step("navigate"));
        url = std::string(u).substr(std::string_view("app://localhost/").size());
        return {};
    }
    Result<> show() override {
        VELM_TRY(step("show"));
        visible = true;
        return {};
    }
    Result<> show_topmost() override {
        VELM_TRY(step("show_topmost"));
        visible = true;
        keep_above = true;
        return {};
    }
    Result<> focus() override { return step("focus"); }
    Result<> close() override {
        VELM_TRY(step("close"));
        destroy();
        return {};
    }
    Result<> set_always_on_top(bool on) override {
        VELM_TRY(step(on ? "keep_above_on" : "keep_above_off"));
        keep_above = on;
        return {};
    }
    Result<> allow_assets(const fs::path& folder) override {
        VELM_TRY(step("allow_assets"));
        allowed.push_back(folder);
        return {};
    }
    void forbid_assets(const fs::path& folder) override {
        calls.push_back("forbid_assets");
        std::erase(allowed, folder);
    }
    // The window goes away: its handlers see it once.
    void destroy() {
        present = false;
        visible = false;
        auto hs = std::move(handlers);
        handlers.clear();
        for (auto& h : hs)
            h(CaptureWindowEvent::destroyed);
    }
    void focused() {
        auto hs = handlers;
        for (auto& h : hs)
            h(CaptureWindowEvent::focused);
    }
};

class FakeHost : public CaptureHost {
  public:
    explicit FakeHost(fs::path data) : data_dir(std::move(data)) {}

    fs::path data_dir;
    FakeWindows windows_layer;
    FakeScreen* screen = nullptr;
    std::optional<Result<CaptureGrab>> grab_result;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    std::vector<std::string> timing;
    std::optional<std::string> reveal_failure;
    std::vector<fs::path> revealed;
    int grabs = 0;

    // Blocks the grab until released (for the second request while a start runs).
    bool hold_grab = false;
    std::mutex m;
    std::condition_variable cv;
    bool grab_entered = false;
    bool grab_released = false;

    bool post_main(std::function<void()> work) override {
        work();
        return true;
    }
    bool on_main_thread() const override { return true; }
    void spawn_blocking(std::function<void()> work) override { work(); }
    void after(std::chrono::milliseconds delay, std::function<void()> work) override {
        timers.emplace_back(delay, std::move(work));
    }
    Result<CaptureGrab> grab(bool timing_on) override {
        {
            std::unique_lock lock(m);
            ++grabs;
            grab_entered = true;
            cv.notify_all();
            if (hold_grab)
                cv.wait(lock, [&] { return grab_released; });
        }
        if (grab_result)
            return *grab_result;
        if (screen)
            return grab_capture_screen(*screen, timing_on, [this](std::string_view l) { timing_line(l); });
        return fail("captureFailed", "no screen");
    }
    Result<fs::path> local_data_dir() override { return data_dir; }
    Result<std::string> window_title() override { return std::string("截图"); }
    bool emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        events.emplace_back(std::string(event), payload);
        return true;
    }
    CaptureWindowLayer& windows() override { return windows_layer; }
    void reveal(const fs::path& file, std::function<void(std::optional<std::string>)> done) override {
        revealed.push_back(file);
        done(reveal_failure);
    }
    void timing_line(std::string_view line) override { timing.emplace_back(line); }
    void fire_timers() {
        auto ts = std::move(timers);
        timers.clear();
        for (auto& [delay, work] : ts)
            work();
    }
};

// A host whose main thread is a real queue that the test's own thread serves, as the main loop
// would: the session's work waits for each hop on another thread, and each hand-over can be
// refused, or the work taken and then dropped unrun (as the end of a run drops it).
class QueuedHost : public FakeHost {
  public:
    enum class Fate { run, drop, refuse };
    using FakeHost::FakeHost;

    // The fates of the next hand-overs, in order; run once these are used up.
    std::deque<Fate> fates;
    std::thread::id main_thread = std::this_thread::get_id();

    bool post_main(std::function<void()> work) override {
        std::lock_guard lock(m_queue_lock);
        Fate fate = Fate::run;
        if (!fates.empty()) {
            fate = fates.front();
            fates.pop_front();
        }
        if (fate == Fate::refuse)
            return false;
        m_queue.emplace_back(fate, std::move(work));
        m_queued.notify_all();
        return true;
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread; }

    // On the main thread: serves the queue until `work`, run on a thread of its own, has ended,
    // and gives what it returned.
    template <typename F> auto serve_while(F work) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        std::packaged_task<R()> task(std::move(work));
        auto result = task.get_future();
        std::thread worker([&task, this] {
            task();
            std::lock_guard lock(m_queue_lock);
            m_queued.notify_all();
        });
        for (;;) {
            std::unique_lock lock(m_queue_lock);
            m_queued.wait(lock, [&] {
                return !m_queue.empty() || result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
            if (m_queue.empty())
                break;
            auto [fate, posted] = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            if (fate == Fate::run)
                posted();
            // A dropped one is destroyed here unrun, which breaks the waiting side's promise.
        }
        worker.join();
        return result.get();
    }

  private:
    std::mutex m_queue_lock;
    std::condition_variable m_queued;
    std::deque<std::pair<Fate, std::function<void()>>> m_queue;
};

inline fs::path scratch_dir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / (prefix + "XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    return made ? fs::path(made) : fs::path(pattern);
}

} // namespace velm::capture::test
