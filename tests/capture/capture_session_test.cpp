#include "capture/capture_session.hpp"
#include "capture_fakes.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

namespace velm::capture {
namespace {

using test::FakeHost;
using test::FakeScreen;
namespace fs = std::filesystem;

std::vector<std::uint8_t> small_png(std::uint32_t w = 4, std::uint32_t h = 3) {
    platform::RgbaPicture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 200)};
    return encode_capture_png(p).value();
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(it->path().filename().string());
    return out;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes fail with EFBIG while it lives (root passes every permission check, a size limit not).
struct FileSizeLimit {
    rlimit saved{};
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
};

class CaptureSessions : public ::testing::Test {
  protected:
    fs::path root = test::scratch_dir("velm-capture-");
    FakeScreen screen;
    FakeHost host{root};
    CaptureState state;

    void SetUp() override {
        unsetenv("VELM_CAPTURE_TIMING");
        screen.monitors = {{100, 50, 64, 48, 1}};
        screen.pointer_at = {110, 60};
        screen.windows_list = {{false, platform::ScreenRect{100, 50, 20, 10}, "editor"}};
        host.screen = &screen;
    }
    void TearDown() override {
        unsetenv("VELM_CAPTURE_TIMING");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path captures() const { return root / "captures"; }
    std::string session_id() {
        auto view = state.with_session([](std::optional<CaptureSession>& s) -> Result<std::string> {
            if (!s)
                return fail("none", "no session");
            return s->id;
        });
        return view ? *view : std::string();
    }
    std::string start() {
        auto started = start_capture_session(state, host);
        EXPECT_TRUE(started) << (started ? "" : started.error().message);
        return session_id();
    }
};

TEST_F(CaptureSessions, StartPreparesTheHiddenWindowOnTheMonitor) {
    std::string id = start();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(parses_as_uuid(id));
    auto& w = host.windows_layer;
    EXPECT_TRUE(w.present);
    EXPECT_FALSE(w.visible);
    EXPECT_EQ(w.url, "index.html?view=capture&sessionId=" + id);
    EXPECT_EQ(w.x, 100);
    EXPECT_EQ(w.y, 50);
    EXPECT_EQ(w.width, 64u);
    EXPECT_EQ(w.height, 48u);
    EXPECT_DOUBLE_EQ(w.built.logical_width, 64);
    fs::path shot = captures() / id / "screen.png";
    auto size = validate_capture_png(std::vector<std::uint8_t>(
        [&] { auto t = read_text(shot); return std::vector<std::uint8_t>(t.begin(), t.end()); }()));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 64u);
    EXPECT_EQ(w.allowed, std::vector<fs::path>{captures() / id});
    EXPECT_EQ((fs::status(captures() / id).permissions() & fs::perms::all), fs::perms::owner_all);

    auto view = load_capture_session(state, id);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->dump(),
              nlohmann::ordered_json({{"id", id},
                                      {"imagePath", shot.string()},
                                      {"width", 64},
                                      {"height", 48},
                                      {"windows", {{{"label", "editor"}, {"x", 0}, {"y", 0}, {"width", 20}, {"height", 10}}}}})
                  .dump());
    ASSERT_EQ(host.timers.size(), 1u);
    EXPECT_EQ(host.timers[0].first, std::chrono::milliseconds(15000));
}

TEST_F(CaptureSessions, ASecondRequestWhileAStartRunsIsDropped) {
    host.hold_grab = true;
    std::thread first([&] { EXPECT_TRUE(start_capture_session(state, host)); });
    {
        std::unique_lock lock(host.m);
        host.cv.wait(lock, [&] { return host.grab_entered; });
    }
    EXPECT_TRUE(start_capture_session(state, host));
    {
        std::lock_guard lock(host.m);
        host.grab_released = true;
    }
    host.cv.notify_all();
    first.join();
    EXPECT_EQ(host.grabs, 1);
    EXPECT_EQ(entries(captures()).size(), 1u);
    EXPECT_FALSE(state.opening.load());
}

TEST_F(CaptureSessions, StartWhileLoadingDoesNothingAndWhileReadyBringsTheWindowBack) {
    std::string id = start();
    ASSERT_TRUE(start_capture_session(state, host));
    EXPECT_EQ(host.grabs, 1);
    EXPECT_EQ(session_id(), id);

    ASSERT_TRUE(mark_capture_ready(state, host, id));
    EXPECT_TRUE(host.windows_layer.visible);
    host.windows_layer.calls.clear();
    ASSERT_TRUE(start_capture_session(state, host));
    EXPECT_EQ(host.grabs, 1);
    EXPECT_EQ(host.windows_layer.calls, (std::vector<std::string>{"show", "focus"}));
}

TEST_F(CaptureSessions, ReadyShowsTopmostThenFocusesAndOnlyFromTheCaptureWindow) {
    std::string id = start();
    auto wrong = capture_ready(state, host, "notepad-1", id);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, "invalidCaptureWindow");
    EXPECT_EQ(wrong.error().message, "截图窗口无效");
    host.windows_layer.calls.clear();
    ASSERT_TRUE(capture_ready(state, host, "capture", id));
    EXPECT_EQ(host.windows_layer.calls, (std::vector<std::string>{"show_topmost", "focus"}));
    host.windows_layer.calls.clear();
    ASSERT_TRUE(capture_ready(state, host, "capture", id));
    EXPECT_TRUE(host.windows_layer.calls.empty()) << "a second ready changes nothing";
}

TEST_F(CaptureSessions, LoadTimeOutEndsOnlyASessionThatIsNotReady) {
    std::string id = start();
    host.fire_timers();
    EXPECT_TRUE(session_id().empty());
    EXPECT_FALSE(host.windows_layer.present);
    EXPECT_TRUE(entries(captures()).empty());
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].first, "capture-failed");
    EXPECT_EQ(host.events[0].second, "截图画面加载超时，请重新截图");
    EXPECT_TRUE(host.windows_layer.allowed.empty());

    host.events.clear();
    std::string second = start();
    ASSERT_TRUE(mark_capture_ready(state, host, second));
    host.fire_timers();
    EXPECT_EQ(session_id(), second);
    EXPECT_TRUE(host.events.empty());
}

TEST_F(CaptureSessions, TakingTwiceIsHarmlessAndTheWindowsDestructionEndsTheSessionSilently) {
    std::string id = start();
    auto first = take_capture_session(state, host, id, false);
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first);
    auto second = take_capture_session(state, host, id, false);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);

    std::string next = start();
    host.windows_layer.destroy();
    EXPECT_TRUE(session_id().empty());
    EXPECT_TRUE(entries(captures()).empty());
    EXPECT_TRUE(host.events.empty());
}

TEST_F(CaptureSessions, ReusedWindowIsRetargetedAndEachHandlerEndsOnlyItsSession) {
    std::string first = start();
    ASSERT_TRUE(cancel_capture(state, host, first));
    EXPECT_FALSE(host.windows_layer.present) << "cancel closes the window";

    std::string second = start();
    // The window stays (hidden) when the session ends through a take alone.
    ASSERT_TRUE(take_capture_session(state, host, second, false));
    ASSERT_TRUE(host.windows_layer.present);
    screen.monitors = {{0, 0, 32, 24, 1}};
    screen.pointer_at = {1, 1};
    std::string third = start();
    auto& w = host.windows_layer;
    EXPECT_EQ(w.handlers.size(), 2u);
    EXPECT_EQ(w.url, "index.html?view=capture&sessionId=" + third);
    EXPECT_EQ(w.width, 32u);
    EXPECT_EQ(w.x, 0);
    w.destroy();
    EXPECT_TRUE(session_id().empty());
}

TEST_F(CaptureSessions, AStandbyWindowIsRetargetedByEachStartAndBuiltAgainWhenItGoes) {
    auto& w = host.windows_layer;
    ASSERT_TRUE(prepare_capture_standby(state, host));
    EXPECT_TRUE(w.present);
    EXPECT_FALSE(w.visible);
    EXPECT_EQ(w.url, "index.html?view=capture&standby=1");
    EXPECT_DOUBLE_EQ(w.built.logical_width, 0) << "the monitor under the pointer decides its first size";
    EXPECT_EQ(w.title, "截图");
    ASSERT_TRUE(prepare_capture_standby(state, host));
    EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "build"), 1) << "a standby that exists is kept";

    // A start re-targets the waiting window: placed on the monitor, handed the session's address.
    std::string id = start();
    EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "build"), 1);
    EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "navigate"), 1);
    EXPECT_EQ(w.url, "index.html?view=capture&sessionId=" + id);
    EXPECT_EQ(w.x, 100);
    EXPECT_EQ(w.width, 64u);
    EXPECT_FALSE(w.visible);
    w.focused();
    EXPECT_EQ(w.calls.back(), "keep_above_on");

    // The session ends with its window; a new standby follows, and the next start uses it.
    ASSERT_TRUE(cancel_capture(state, host, id));
    EXPECT_FALSE(w.present);
    EXPECT_TRUE(entries(captures()).empty());
    auto refill = std::find_if(host.timers.begin(), host.timers.end(),
                               [](const auto& timer) { return timer.first == kCaptureStandbyRefill; });
    ASSERT_NE(refill, host.timers.end());
    refill->second();
    EXPECT_TRUE(w.present);
    EXPECT_EQ(w.url, "index.html?view=capture&standby=1");
    std::string next = start();
    EXPECT_NE(next, id);
    EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "build"), 2);
    EXPECT_EQ(w.url, "index.html?view=capture&sessionId=" + next);

    // A refill that finds a window (a start built one meanwhile) leaves it alone.
    w.destroy();
    EXPECT_TRUE(session_id().empty());
    std::string own = start();
    for (auto& timer : host.timers)
        if (timer.first == kCaptureStandbyRefill)
            timer.second();
    EXPECT_EQ(w.url, "index.html?view=capture&sessionId=" + own);
}

TEST_F(CaptureSessions, WithoutAStandbyAClosedWindowIsNotBuiltAgain) {
    std::string id = start();
    ASSERT_TRUE(cancel_capture(state, host, id));
    for (auto& timer : host.timers)
        EXPECT_NE(timer.first, kCaptureStandbyRefill);
    EXPECT_FALSE(host.windows_layer.present);
}

TEST_F(CaptureSessions, AStandbyThatCannotBeBuiltReportsTheWindowError) {
    host.windows_layer.failures.emplace("build", new_app_error("window", "no display"));
    auto built = prepare_capture_standby(state, host);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "no display");
    // The next capture builds its own window as before.
    host.windows_layer.failures.clear();
    std::string id = start();
    EXPECT_EQ(host.windows_layer.url, "index.html?view=capture&sessionId=" + id);
}

TEST_F(CaptureSessions, CancelWithAnOldIdLeavesTheCurrentSessionAlone) {
    std::string id = start();
    ASSERT_TRUE(cancel_capture(state, host, "00000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(session_id(), id);
    EXPECT_TRUE(host.windows_layer.present);
}

TEST_F(CaptureSessions, CaptureFailedEndsTheSessionAndTellsEveryWindow) {
    std::string id = start();
    ASSERT_TRUE(capture_failed(state, host, "capture", id, "页面失败"));
    EXPECT_TRUE(session_id().empty());
    EXPECT_FALSE(host.windows_layer.present);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].second, "页面失败");
}

TEST_F(CaptureSessions, OtherWrittenFormsOfTheIdPassTheCheckButMatchNothing) {
    std::string id = start();
    std::string upper = id;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string digits;
    for (char c : id)
        if (c != '-')
            digits.push_back(c);
    for (const std::string& form : {upper, "{" + id + "}", "urn:uuid:" + id, "URN:UUID:" + id, digits}) {
        EXPECT_TRUE(parses_as_uuid(form)) << form;
        auto view = load_capture_session(state, form);
        ASSERT_FALSE(view) << form;
        EXPECT_EQ(view.error().code, "captureSessionNotFound") << form;
        EXPECT_EQ(view.error().message, "截图会话已结束，请重新截图");
    }
    for (const std::string& bad : {std::string(""), std::string("not-a-uuid"), id.substr(1), "{" + id, id + "0"}) {
        auto view = load_capture_session(state, bad);
        ASSERT_FALSE(view) << bad;
        EXPECT_EQ(view.error().code, "invalidCaptureSession");
        EXPECT_EQ(view.error().message, "截图会话编号无效");
    }
}

TEST_F(CaptureSessions, APoisonedLockRefusesEveryCommand) {
    std::string id = start();
    EXPECT_THROW((void)state.with_session([](std::optional<CaptureSession>&) -> Result<> {
        throw std::runtime_error("holder died");
    }),
                 std::runtime_error);
    auto view = load_capture_session(state, id);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().code, "captureBusy");
    EXPECT_EQ(view.error().message, "截图会话暂不可用");
    auto started = start_capture_session(state, host);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, "captureBusy");
    EXPECT_FALSE(state.opening.load());
    auto staged = stage_capture_png(state, id, std::span<const std::uint8_t>(small_png()));
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().code, "captureBusy");
}

TEST_F(CaptureSessions, FailedWindowStepOrPictureWriteLeavesNoFolder) {
    host.windows_layer.failures["set_inner_size"] = new_app_error("window", "size refused");
    auto started = start_capture_session(state, host);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "size refused");
    EXPECT_FALSE(host.windows_layer.present) << "a window built for the start is closed again";
    EXPECT_TRUE(session_id().empty());
    EXPECT_TRUE(entries(captures()).empty());
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(host.windows_layer.allowed.empty());

    host.windows_layer.failures.clear();
    {
        FileSizeLimit limit(16);
        started = start_capture_session(state, host);
    }
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, "io");
    EXPECT_TRUE(entries(captures()).empty());
    EXPECT_TRUE(session_id().empty());
}

TEST_F(CaptureSessions, FoldersLeftByAnEarlierRunGoAtTheNextStart) {
    fs::create_directories(captures() / "stale-session");
    std::ofstream(captures() / "stale-session" / "screen.png") << "old whole-screen picture";
    std::string id = start();
    EXPECT_EQ(entries(captures()), std::vector<std::string>{id});
}

TEST_F(CaptureSessions, TimingLinesOnlyWhenTheVariableIsExactlyOne) {
    for (const char* value : {"true", "01", ""}) {
        setenv("VELM_CAPTURE_TIMING", value, 1);
        host.timing.clear();
        std::string id = start();
        ASSERT_TRUE(mark_capture_ready(state, host, id));
        EXPECT_TRUE(host.timing.empty()) << value;
        ASSERT_TRUE(cancel_capture(state, host, id));
    }
    setenv("VELM_CAPTURE_TIMING", "1", 1);
    host.timing.clear();
    std::string id = start();
    EXPECT_NE(host.windows_layer.url.find("&captureTiming=1"), std::string::npos);
    ASSERT_TRUE(mark_capture_ready(state, host, id));
    ASSERT_TRUE(mark_capture_ready(state, host, id));
    std::vector<std::string> stages;
    for (const auto& line : host.timing)
        stages.push_back(line.substr(17, line.find(':') - 17));
    EXPECT_EQ(stages, (std::vector<std::string>{"screen_capture", "window_candidates", "png_encode", "capture_and_png",
                                                "cache_write", "window_prepare", "trigger_to_ready"}));
}

// The hops to the main thread as a real main loop takes them: handed over and awaited from a
// task, refused, dropped unrun, or failing by an exception inside the window work.
class CaptureHops : public ::testing::Test {
  protected:
    using Fate = test::QueuedHost::Fate;
    fs::path root = test::scratch_dir("velm-capture-hops-");
    FakeScreen screen;
    test::QueuedHost host{root};
    CaptureState state;

    void SetUp() override {
        screen.monitors = {{100, 50, 64, 48, 1}};
        screen.pointer_at = {110, 60};
        host.screen = &screen;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Result<> start_from_task() {
        return host.serve_while([this] { return start_capture_session(state, host); });
    }
    std::optional<std::string> live_session() {
        auto id = state.with_session([](std::optional<CaptureSession>& s) -> Result<std::optional<std::string>> {
            return s ? std::optional<std::string>(s->id) : std::nullopt;
        });
        return id ? *id : std::nullopt;
    }
};

TEST_F(CaptureHops, AWindowStepThatIsNotRunEndsTheStartWithItsOwnError) {
    // The start hands over the announcement to the waiting page first (its fate decides nothing),
    // then the asset permission, then the window step.
    struct Case {
        const char* name;
        std::deque<Fate> fates;
        bool build_throws;
        std::string code;
        std::string message_start;
    } cases[] = {
        {"refused", {Fate::refuse, Fate::run, Fate::refuse}, false, "window", "the main thread does not take work"},
        {"dropped", {Fate::drop, Fate::run, Fate::drop}, false, "captureFailed", "截图窗口创建失败"},
        {"aborted", {}, true, "captureFailed", "截图窗口任务失败: build threw"},
    };
    for (const auto& c : cases) {
        host.fates = c.fates;
        host.windows_layer.throwing.clear();
        if (c.build_throws)
            host.windows_layer.throwing.insert("build");
        auto started = start_from_task();
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error().code, c.code) << c.name;
        EXPECT_TRUE(started.error().message.starts_with(c.message_start)) << c.name << ": " << started.error().message;
        // Nothing of the session is left: no slot, no folder, no permission, and a new start runs.
        EXPECT_FALSE(live_session()) << c.name;
        EXPECT_TRUE(entries(root / "captures").empty()) << c.name;
        EXPECT_TRUE(host.windows_layer.allowed.empty()) << c.name;
        EXPECT_FALSE(state.opening.load()) << c.name;
    }
    host.windows_layer.throwing.clear();
    ASSERT_TRUE(start_from_task());
    EXPECT_TRUE(live_session());
    EXPECT_TRUE(host.windows_layer.present);
}

TEST_F(CaptureHops, AReadyThatIsNotRunOnTheMainThreadSaysWhy) {
    ASSERT_TRUE(start_from_task());
    std::string id = *live_session();
    struct Case {
        const char* name;
        Fate fate;
        std::string code;
        std::string message_start;
    } cases[] = {
        {"refused", Fate::refuse, "window", "the main thread does not take work"},
        {"dropped", Fate::drop, "captureFailed", "截图窗口未响应"},
    };
    for (const auto& c : cases) {
        host.fates = {c.fate};
        auto ready = host.serve_while([&] { return capture_ready(state, host, "capture", id); });
        ASSERT_FALSE(ready) << c.name;
        EXPECT_EQ(ready.error().code, c.code) << c.name;
        EXPECT_TRUE(ready.error().message.starts_with(c.message_start)) << c.name << ": " << ready.error().message;
        EXPECT_EQ(live_session(), id) << c.name << ": the session waits for a ready that runs";
    }
    host.windows_layer.calls.clear();
    ASSERT_TRUE(host.serve_while([&] { return capture_ready(state, host, "capture", id); }));
    EXPECT_EQ(host.windows_layer.calls, (std::vector<std::string>{"show_topmost", "focus"}));
    EXPECT_TRUE(host.windows_layer.visible);
}

TEST_F(CaptureHops, AReadyWhoseWindowWorkThrowsSaysSoAndTheSessionIsRefusedFromThenOn) {
    ASSERT_TRUE(start_from_task());
    std::string id = *live_session();
    host.windows_layer.throwing.insert("show_topmost");
    auto ready = host.serve_while([&] { return capture_ready(state, host, "capture", id); });
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().code, "captureFailed");
    EXPECT_EQ(ready.error().message, "显示截图失败: show_topmost threw");
    // It left the session lock by an exception: nothing is trusted from then on.
    host.windows_layer.throwing.clear();
    auto again = host.serve_while([&] { return capture_ready(state, host, "capture", id); });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "captureBusy");
}

TEST(CaptureWindowAddress, FindsTheSessionInAFormEncodedQuery) {
    EXPECT_TRUE(url_has_capture_session("view=capture&sessionId=abc", "abc"));
    EXPECT_TRUE(url_has_capture_session("sessionId=a%2Db+c&x", "a-b c"));
    EXPECT_FALSE(url_has_capture_session("view=capture&sessionid=abc", "abc"));
    EXPECT_FALSE(url_has_capture_session("", "abc"));
    EXPECT_FALSE(url_has_capture_session("sessionId=abcd", "abc"));
}

// ---- Staging and PNG export ---------------------------------------------------------------------

class CaptureOutputs : public CaptureSessions {};

TEST_F(CaptureOutputs, StageChecksHeaderThenFormThenBodyThenSession) {
    std::string id = start();
    auto png = small_png();
    std::span<const std::uint8_t> body(png);
    struct Case {
        std::optional<std::string> header;
        bool json_body;
        const char* code;
        const char* message;
    } cases[] = {
        {std::nullopt, false, "invalidCaptureSession", "缺少截图会话编号"},
        {"é" + id, false, "invalidCaptureSession", "缺少截图会话编号"},
        {id + "\x7f", false, "invalidCaptureSession", "缺少截图会话编号"},
        {"", false, "invalidCaptureSession", "截图会话编号无效"},
        {"\t", false, "invalidCaptureSession", "截图会话编号无效"},
        {id, true, "invalidPayload", "截图需要 PNG 二进制数据"},
        {"00000000-0000-4000-8000-000000000000", false, "captureSessionNotFound", "截图会话已结束，请重新截图"},
    };
    for (const auto& c : cases) {
        auto staged = stage_capture_png(state, c.header, c.json_body ? std::nullopt : std::optional(body));
        ASSERT_FALSE(staged) << c.message;
        EXPECT_EQ(staged.error().code, c.code);
        EXPECT_EQ(staged.error().message, c.message);
    }
    std::vector<std::uint8_t> junk = {1, 2, 3};
    auto bad = stage_capture_png(state, id, std::span<const std::uint8_t>(junk));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "截图数据不是 PNG 图片");
    EXPECT_FALSE(fs::exists(captures() / id / "edited.png"));
    ASSERT_TRUE(stage_capture_png(state, id, body));
    EXPECT_TRUE(fs::exists(captures() / id / "edited.png"));
}

TEST_F(CaptureOutputs, ExportNeedsAFullPngPathAndAStagedPicture) {
    std::string id = start();
    fs::path out = root / "out";
    fs::create_directories(out);
    auto before = export_capture_png(state, id, (out / "a.png").string());
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().code, "captureNotStaged");
    EXPECT_EQ(before.error().message, "请先完成截图编辑");

    for (const std::string& path : {std::string("relative.png"), (out / "a.apng").string(), (out / "noext").string(),
                                    (out / "a.png.txt").string()}) {
        auto refused = export_capture_png(state, id, path);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error().code, "unsafePath");
        EXPECT_EQ(refused.error().message, "请选择 PNG 文件的完整保存路径");
    }
    auto first = small_png(4, 3);
    auto second = small_png(5, 2);
    ASSERT_TRUE(stage_capture_png(state, id, std::span<const std::uint8_t>(first)));
    ASSERT_TRUE(stage_capture_png(state, id, std::span<const std::uint8_t>(second)));
    ASSERT_TRUE(export_capture_png(state, id, (out / "UPPER.PNG").string()));
    EXPECT_EQ(read_text(out / "UPPER.PNG"), std::string(second.begin(), second.end()));
}

TEST_F(CaptureOutputs, AFailedExportKeepsTheOldFileAndNoTemporaryFile) {
    std::string id = start();
    fs::path target = root / "keep.png";
    std::ofstream(target) << "old";
    std::vector<std::uint8_t> big(200, 0);
    auto png = small_png(64, 64);
    ASSERT_TRUE(stage_capture_png(state, id, std::span<const std::uint8_t>(png)));
    Result<> exported;
    {
        FileSizeLimit limit(png.size() / 2);
        exported = export_capture_png(state, id, target.string());
    }
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().code, "io");
    EXPECT_EQ(read_text(target), "old");
    for (const auto& name : entries(root))
        EXPECT_FALSE(name.starts_with(".capture-")) << name;
}

// ---- HTML export ------------------------------------------------------------------------------

TEST(CaptureHtmlExport, ChecksPathAndPageBeforeWriting) {
    std::string page = "<!doctype html><p>x</p>";
    EXPECT_TRUE(check_capture_html_export("/tmp/a.HTML", page));
    EXPECT_TRUE(check_capture_html_export("/tmp/a.html", page));
    for (const char* path : {"/tmp/a.htm", "a.html", "/tmp/a", "/tmp/a.xhtml"}) {
        auto refused = check_capture_html_export(path, page);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error().code, "unsafePath");
        EXPECT_EQ(refused.error().message, "请选择 HTML 文件的完整保存路径");
    }
    std::string exact(kMaxCaptureHtmlBytes, 'x');
    exact.replace(0, 15, "<!doctype html>");
    EXPECT_TRUE(check_capture_html_export("/tmp/a.html", exact));
    for (const std::string& bad : {exact + "x", std::string("<!DOCTYPE html><p>"), std::string("<!doctype html"),
                                   std::string("")}) {
        auto refused = check_capture_html_export("/tmp/a.html", bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "invalidCaptureHtml");
        EXPECT_EQ(refused.error().message, "HTML 内容无效或超过 48 MB");
    }
}

TEST_F(CaptureSessions, HtmlExportRevealsAndKeepsTheCaptureWindowAboveOnlyWhenTheRevealFailed) {
    start();
    auto& w = host.windows_layer;
    fs::path file = root / "page.html";
    auto done = export_capture_html(host, "capture", file.string(), "<!doctype html><p>ok</p>");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->dump(), R"({"openError":null})");
    EXPECT_FALSE(w.keep_above) << "a revealed export leaves the window below the file manager";
    EXPECT_EQ(read_text(file), "<!doctype html><p>ok</p>");

    w.keep_above = true;
    host.reveal_failure = "no file manager";
    done = export_capture_html(host, "capture", file.string(), "<!doctype html><p>again</p>");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->dump(), R"({"openError":"no file manager"})");
    EXPECT_TRUE(w.keep_above);
    EXPECT_EQ(read_text(file), "<!doctype html><p>again</p>");

    w.calls.clear();
    done = export_capture_html(host, "notepad-1", file.string(), "<!doctype html>");
    ASSERT_TRUE(done);
    EXPECT_TRUE(w.calls.empty()) << "another window's export never touches the capture window";
}

} // namespace
} // namespace velm::capture
