#include "capture/capture_session.hpp"

#include "notes/uuid.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>

namespace velm::capture {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void CaptureHost::timing_line(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

nlohmann::ordered_json session_view_value(const CaptureSession& session) {
    nlohmann::ordered_json windows = nlohmann::ordered_json::array();
    for (const auto& candidate : session.windows)
        windows.push_back(candidate_to_value(candidate));
    return {{"id", session.id},
            {"imagePath", session.image_path},
            {"width", session.width},
            {"height", session.height},
            {"windows", std::move(windows)}};
}

namespace {

// How a hand-over to another thread ended when it brought no reply of the work itself.
struct HopFailure {
    enum Kind { not_handed, dropped, aborted } kind;
    std::string reason;
};
template <typename T> using Hop = std::expected<T, HopFailure>;

std::string exception_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

template <typename T> Hop<T> wait_for(std::future<T>& future) {
    try {
        return future.get();
    } catch (const std::future_error& e) {
        if (e.code() == std::future_errc::broken_promise)
            return std::unexpected(HopFailure{HopFailure::dropped, e.what()});
        return std::unexpected(HopFailure{HopFailure::aborted, e.what()});
    } catch (...) {
        return std::unexpected(HopFailure{HopFailure::aborted, exception_text(std::current_exception())});
    }
}

// Runs work on the main thread and waits for it; inline when already there.
template <typename F> Hop<std::invoke_result_t<F>> on_main(CaptureHost& host, F work) {
    using R = std::invoke_result_t<F>;
    if (host.on_main_thread()) {
        try {
            return work();
        } catch (...) {
            return std::unexpected(HopFailure{HopFailure::aborted, exception_text(std::current_exception())});
        }
    }
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto future = task->get_future();
    if (!host.post_main([task] { (*task)(); }))
        return std::unexpected(HopFailure{HopFailure::not_handed, "the main thread does not take work"});
    task.reset(); // only the posted work holds it now, so dropping that work breaks the promise
    return wait_for(future);
}

template <typename F> Hop<std::invoke_result_t<F>> on_blocking(CaptureHost& host, F work) {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto future = task->get_future();
    host.spawn_blocking([task] { (*task)(); });
    task.reset();
    return wait_for(future);
}

AppError window_error(std::string text) { return new_app_error_owned("window", std::move(text)); }

// A window-layer answer as the session commands report it: the work's own result, or the failed
// hand-over as a framework error.
Result<> main_result(Hop<Result<>> hop) {
    if (!hop)
        return fail(window_error(hop.error().reason));
    return *hop;
}

std::unexpected<AppError> session_not_found() {
    return fail("captureSessionNotFound", "截图会话已结束，请重新截图");
}

bool timing_requested() {
    const char* value = std::getenv("VELM_CAPTURE_TIMING");
    return value != nullptr && std::string_view(value) == "1";
}

void timing(CaptureHost& host, std::string_view stage, std::optional<Clock::time_point> start) {
    log_capture_timing(stage, start, [&host](std::string_view line) { host.timing_line(line); });
}

// A session's pictures (a 4K screen is 32 MiB of RGBA, its PNG and the staged copies tens more)
// are freed on whichever pool thread last held them, and glibc keeps freed memory in that thread's
// arena: without this the resident size grew by about 60 MiB with every 4K capture, up to the
// number of arenas. Trimming all arenas once the session is over gives it back to the system.
void give_back_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void remove_quietly(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A cache folder lives only with its session. Folders left by a run that ended abnormally hold
// whole-screen pictures; with no session alive none of them is owned, so they go.
void remove_orphan_folders(const fs::path& captures) {
    std::error_code ec;
    fs::directory_iterator it(captures, ec);
    if (ec)
        return;
    for (const auto& entry : it)
        remove_quietly(entry.path());
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool extension_is(std::string_view path, std::string_view wanted) {
    fs::path p{std::string(path)};
    std::string ext = p.extension().string();
    if (ext.size() != wanted.size() + 1)
        return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        char c = ext[i + 1];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != wanted[i])
            return false;
    }
    return true;
}

Result<std::vector<std::uint8_t>> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(app_error_from_errno(errno ? errno : ENOENT));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return fail(app_error_from_errno(errno ? errno : EIO));
    return bytes;
}

} // namespace

// ---- Identifiers --------------------------------------------------------------------------------

bool parses_as_uuid(std::string_view text) {
    auto hex32 = [](std::string_view digits) {
        if (digits.size() != 32)
            return false;
        for (char c : digits)
            if (hex_value(c) < 0)
                return false;
        return true;
    };
    auto hyphenated = [&](std::string_view t) {
        if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
            return false;
        std::string digits;
        for (std::size_t i = 0; i < t.size(); ++i)
            if (i != 8 && i != 13 && i != 18 && i != 23)
                digits.push_back(t[i]);
        return hex32(digits);
    };
    if (hex32(text) || hyphenated(text))
        return true;
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        return hyphenated(text.substr(1, 36));
    if (text.size() == 45) {
        std::string prefix(text.substr(0, 9));
        for (char& c : prefix)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return prefix == "urn:uuid:" && hyphenated(text.substr(9));
    }
    return false;
}

Result<> check_capture_session_id(std::string_view text) {
    if (!parses_as_uuid(text))
        return fail("invalidCaptureSession", "截图会话编号无效");
    return {};
}

// ---- Sessions -----------------------------------------------------------------------------------

Result<> start_capture_session(CaptureState& state, CaptureHost& host) {
    const bool timing_on = timing_requested();
    std::optional<Clock::time_point> trigger;
    if (timing_on)
        trigger = Clock::now();

    bool idle = false;
    if (!state.opening.compare_exchange_strong(idle, true))
        return {}; // a start is running: this request is dropped
    struct ClearOpening {
        std::atomic<bool>& flag;
        ~ClearOpening() { flag.store(false); }
    } clear{state.opening};

    enum class Found { none, loading, ready };
    Found found = VELM_TRY(state.with_session([](std::optional<CaptureSession>& slot) -> Result<Found> {
        if (!slot)
            return Found::none;
        return slot->ready ? Found::ready : Found::loading;
    }));
    if (found == Found::loading)
        return {};
    if (found == Found::ready) {
        return main_result(on_main(host, [&host]() -> Result<> {
            auto& windows = host.windows();
            if (!windows.exists())
                return {};
            VELM_TRY(windows.show());
            return windows.focus();
        }));
    }

    std::optional<Clock::time_point> step;
    if (timing_on)
        step = Clock::now();
    // The waiting page fetches its editor while the screen is grabbed, not after.
    (void)host.post_main([&host] {
        if (host.windows().exists())
            host.windows().announce_session();
    });
    auto grabbed = on_blocking(host, [&host, timing_on] { return host.grab(timing_on); });
    if (!grabbed)
        return fail(new_app_error_owned("captureFailed", "截图任务失败: " + grabbed.error().reason));
    CaptureGrab grab = VELM_TRY(std::move(*grabbed));
    timing(host, "capture_and_png", step);
    std::string id = notes::new_uuid_v4();

    fs::path root = VELM_TRY(host.local_data_dir());
    fs::path captures = root / "captures";
    remove_orphan_folders(captures);
    fs::path cache_dir = captures / id;
    {
        std::error_code ec;
        fs::create_directories(cache_dir, ec);
        if (ec)
            return fail(app_error_from_io(ec));
        fs::permissions(cache_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        fs::permissions(captures, fs::perms::owner_all, fs::perm_options::replace, ec);
    }

    if (timing_on)
        step = Clock::now();
    fs::path image = cache_dir / "screen.png";
    if (auto written = write_capture_bytes_atomically(image, grab.png); !written) {
        remove_quietly(cache_dir);
        return fail(written.error());
    }
    timing(host, "cache_write", step);
    if (auto allowed = main_result(on_main(host, [&] { return host.windows().allow_assets(cache_dir); })); !allowed) {
        remove_quietly(cache_dir);
        return fail(window_error(allowed.error().message));
    }

    CaptureSession session;
    session.id = id;
    session.image_path = image.string();
    session.windows = std::move(grab.windows);
    session.width = grab.width;
    session.height = grab.height;
    session.scale_factor = grab.scale_factor;
    session.monitor_x = grab.monitor_x;
    session.monitor_y = grab.monitor_y;
    session.cache_dir = cache_dir;
    session.edited_path = cache_dir / "edited.png";
    session.triggered_at = trigger;
    const std::uint32_t width = session.width, height = session.height;
    const double scale = session.scale_factor;
    const std::int32_t mx = session.monitor_x, my = session.monitor_y;
    auto stored = state.with_session([&session](std::optional<CaptureSession>& slot) -> Result<> {
        slot = std::move(session);
        return {};
    });
    if (!stored) {
        (void)on_main(host, [&] {
            host.windows().forbid_assets(cache_dir);
            return 0;
        });
        remove_quietly(cache_dir);
        return fail(stored.error());
    }

    if (timing_on)
        step = Clock::now();
    auto hop = on_main(host, [&] { return prepare_capture_window(state, host, id, width, height, scale, mx, my, timing_on); });
    Result<> prepared;
    if (!hop) {
        switch (hop.error().kind) {
        case HopFailure::not_handed:
            prepared = fail(window_error(hop.error().reason));
            break;
        case HopFailure::aborted:
            prepared = fail(new_app_error_owned("captureFailed", "截图窗口任务失败: " + hop.error().reason));
            break;
        case HopFailure::dropped:
            prepared = fail("captureFailed", "截图窗口创建失败");
            break;
        }
    } else {
        prepared = *hop;
    }
    if (!prepared) {
        (void)take_capture_session(state, host, id, false);
        return prepared;
    }
    timing(host, "window_prepare", step);
    host.after(std::chrono::duration_cast<std::chrono::milliseconds>(kCaptureLoadTimeout), [&state, &host, id] {
        (void)fail_capture_session(state, host, id, "截图画面加载超时，请重新截图", true);
    });
    return {};
}

Result<bool> take_capture_session(CaptureState& state, CaptureHost& host, std::string_view id, bool only_if_not_ready) {
    auto taken = VELM_TRY(state.with_session(
        [&](std::optional<CaptureSession>& slot) -> Result<std::optional<CaptureSession>> {
            if (!slot || slot->id != id || (only_if_not_ready && slot->ready))
                return std::nullopt;
            std::optional<CaptureSession> out = std::move(slot);
            slot.reset();
            return out;
        }));
    if (!taken)
        return false;
    (void)on_main(host, [&] {
        host.windows().forbid_assets(taken->cache_dir);
        return 0;
    });
    give_back_freed_memory();
    std::error_code ec;
    if (fs::exists(taken->cache_dir, ec)) {
        fs::remove_all(taken->cache_dir, ec);
        if (ec)
            return fail(app_error_from_io(ec));
    }
    return true;
}

namespace {

Result<> close_capture_window(CaptureHost& host) {
    return main_result(on_main(host, [&host]() -> Result<> {
        auto& windows = host.windows();
        if (!windows.exists())
            return {};
        return windows.close();
    }));
}

} // namespace

Result<> fail_capture_session(CaptureState& state, CaptureHost& host, std::string_view id, std::string_view message,
                              bool only_if_not_ready) {
    auto took = take_capture_session(state, host, id, only_if_not_ready);
    if (took && !*took)
        return {};
    VELM_TRY(close_capture_window(host));
    (void)host.emit("capture-failed", nlohmann::ordered_json(std::string(message)));
    if (!took)
        return fail(took.error());
    return {};
}

Result<> capture_ready(CaptureState& state, CaptureHost& host, std::string_view window_label,
                       std::string_view session_id) {
    VELM_TRY(check_capture_session_id(session_id));
    if (window_label != kCaptureLabel)
        return fail("invalidCaptureWindow", "截图窗口无效");
    std::string id(session_id);
    auto hop = on_main(host, [&state, &host, id] { return mark_capture_ready(state, host, id); });
    if (!hop) {
        switch (hop.error().kind) {
        case HopFailure::not_handed:
            return fail(window_error(hop.error().reason));
        case HopFailure::aborted:
            return fail(new_app_error_owned("captureFailed", "显示截图失败: " + hop.error().reason));
        case HopFailure::dropped:
            return fail("captureFailed", "截图窗口未响应");
        }
    }
    return *hop;
}

Result<> mark_capture_ready(CaptureState& state, CaptureHost& host, std::string_view session_id) {
    return state.with_session([&](std::optional<CaptureSession>& slot) -> Result<> {
        if (!slot || slot->id != session_id)
            return session_not_found();
        if (slot->ready)
            return {};
        auto& windows = host.windows();
        VELM_TRY(windows.show_topmost());
        slot->ready = true;
        VELM_TRY(windows.focus());
        if (slot->triggered_at) {
            timing(host, "trigger_to_ready", slot->triggered_at);
            slot->triggered_at.reset();
        }
        return {};
    });
}

Result<> capture_failed(CaptureState& state, CaptureHost& host, std::string_view window_label,
                        std::string_view session_id, std::string_view message) {
    VELM_TRY(check_capture_session_id(session_id));
    if (window_label != kCaptureLabel)
        return fail("invalidCaptureWindow", "截图窗口无效");
    return fail_capture_session(state, host, session_id, message, false);
}

Result<> cancel_capture(CaptureState& state, CaptureHost& host, std::string_view session_id) {
    VELM_TRY(check_capture_session_id(session_id));
    bool current = VELM_TRY(state.with_session([&](std::optional<CaptureSession>& slot) -> Result<bool> {
        return slot && slot->id == session_id;
    }));
    if (!current)
        return {};
    auto took = take_capture_session(state, host, session_id, false);
    if (!took || *took)
        VELM_TRY(close_capture_window(host));
    if (!took)
        return fail(took.error());
    return {};
}

Result<nlohmann::ordered_json> load_capture_session(CaptureState& state, std::string_view session_id) {
    VELM_TRY(check_capture_session_id(session_id));
    return state.with_session([&](std::optional<CaptureSession>& slot) -> Result<nlohmann::ordered_json> {
        if (!slot || slot->id != session_id)
            return session_not_found();
        return session_view_value(*slot);
    });
}

// ---- The capture window -------------------------------------------------------------------------

bool url_has_capture_session(std::string_view query, std::string_view session_id) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view pair = query.substr(start, end - start);
        std::size_t eq = pair.find('=');
        std::string name = form_decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        if (name == "sessionId" && value == session_id)
            return true;
        start = end + 1;
    }
    return false;
}

namespace {

void refill_standby_later(CaptureState& state, CaptureHost& host) {
    if (!state.keep_standby.load())
        return;
    CaptureState* state_ptr = &state;
    CaptureHost* host_ptr = &host;
    host.after(kCaptureStandbyRefill, [state_ptr, host_ptr] {
        if (auto built = prepare_capture_standby(*state_ptr, *host_ptr); !built)
            std::fprintf(stderr, "capture standby window not built: %s\n", built.error().message.c_str());
    });
}

// The handler a window gets when it is built: it keeps the window above the others whenever it
// regains the focus, and ends with it.
void add_window_handler(CaptureState& state, CaptureHost& host, std::function<void()> destroyed) {
    CaptureState* state_ptr = &state;
    CaptureHost* host_ptr = &host;
    host.windows().add_handler([destroyed = std::move(destroyed), state_ptr, host_ptr](CaptureWindowEvent event) {
        if (event == CaptureWindowEvent::destroyed) {
            if (destroyed)
                destroyed();
            refill_standby_later(*state_ptr, *host_ptr);
        } else if (event == CaptureWindowEvent::focused) {
            (void)host_ptr->windows().set_always_on_top(true);
        }
    });
}

} // namespace

Result<> prepare_capture_standby(CaptureState& state, CaptureHost& host) {
    state.keep_standby.store(true);
    auto& windows = host.windows();
    if (windows.exists())
        return {};
    std::string title = VELM_TRY(host.window_title());
    VELM_TRY(windows.build({std::string(kCaptureStandbyAddress), title, 0, 0}));
    add_window_handler(state, host, nullptr);
    return {};
}

Result<> prepare_capture_window(CaptureState& state, CaptureHost& host, std::string_view session_id,
                                std::uint32_t width, std::uint32_t height, double scale_factor,
                                std::int32_t monitor_x, std::int32_t monitor_y, bool timing_on) {
    std::string title = VELM_TRY(host.window_title());
    std::string query = "view=capture&sessionId=" + std::string(session_id);
    if (timing_on)
        query += "&captureTiming=1";
    std::string address = "index.html?" + query;
    auto& windows = host.windows();
    std::string id(session_id);
    CaptureState* state_ptr = &state;
    CaptureHost* host_ptr = &host;
    // The window's own buffers (a 4K view holds tens of MiB) are freed only now, after the session.
    auto destroyed = [state_ptr, host_ptr, id] {
        (void)take_capture_session(*state_ptr, *host_ptr, id, false);
        give_back_freed_memory();
    };

    if (!windows.exists()) {
        double scale = scale_factor > 0 ? scale_factor : 1;
        VELM_TRY(windows.build({address, title, width / scale, height / scale}));
        add_window_handler(state, host, destroyed);
        Result<> placed = windows.set_outer_position(monitor_x, monitor_y);
        if (placed)
            placed = windows.set_inner_size(width, height);
        if (placed)
            placed = windows.disable_transitions();
        if (!placed) {
            (void)windows.close();
            return placed;
        }
        return {};
    }

    VELM_TRY(windows.set_title(title));
    VELM_TRY(windows.hide());
    VELM_TRY(windows.set_outer_position(monitor_x, monitor_y));
    VELM_TRY(windows.set_inner_size(width, height));
    VELM_TRY(windows.disable_transitions());
    std::string current = VELM_TRY(windows.address());
    std::string current_query;
    std::string base = current;
    if (auto q = current.find('?'); q != std::string::npos) {
        auto hash = current.find('#', q);
        current_query = current.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
        base = current.substr(0, q);
    }
    if (!url_has_capture_session(current_query, session_id)) {
        std::string target = base.empty() ? address : base + "?" + query;
        VELM_TRY(windows.navigate(target));
    }
    windows.add_handler([destroyed](CaptureWindowEvent event) {
        if (event == CaptureWindowEvent::destroyed)
            destroyed();
    });
    return {};
}

// ---- The staged picture -------------------------------------------------------------------------

namespace {

// A staged picture written for a session that ended meanwhile goes, and with it the session's
// folder when the write made it anew (the session's end removed it first).
void remove_unless_owned(const std::optional<CaptureSession>& slot, std::string_view id, const fs::path& staged) {
    std::error_code ec;
    fs::remove(staged, ec);
    if (!slot || slot->id != id)
        fs::remove(staged.parent_path(), ec); // only when empty
}

void remove_unless_owned(CaptureState& state, std::string_view id, const fs::path& staged) {
    auto done = state.with_session([&](std::optional<CaptureSession>& slot) -> Result<> {
        remove_unless_owned(slot, id, staged);
        return {};
    });
    if (!done) {
        std::error_code ec;
        fs::remove(staged, ec);
    }
}

} // namespace

Result<> stage_capture_png(CaptureState& state, const std::optional<std::string>& header,
                           std::optional<std::span<const std::uint8_t>> body) {
    auto missing = [] { return fail("invalidCaptureSession", "缺少截图会话编号"); };
    if (!header)
        return missing();
    for (unsigned char c : *header)
        if (c != '\t' && (c < 0x20 || c > 0x7e))
            return missing();
    VELM_TRY(check_capture_session_id(*header));
    if (!body)
        return fail("invalidPayload", "截图需要 PNG 二进制数据");
    // The check and the write of a 4K picture take hundreds of milliseconds: they run outside the
    // session lock, which the main thread takes too (the window's readiness and its end), and only
    // the finished file is put in place under it.
    fs::path edited = VELM_TRY(state.with_session([&](std::optional<CaptureSession>& slot) -> Result<fs::path> {
        if (!slot || slot->id != *header)
            return session_not_found();
        return slot->edited_path;
    }));
    CaptureSize size = VELM_TRY(validate_capture_png(*body));
    fs::path staged = edited.parent_path() / ("staged-" + notes::new_uuid_v4() + ".png");
    if (auto written = write_capture_bytes_atomically(staged, *body); !written) {
        remove_unless_owned(state, *header, staged);
        return written;
    }
    return state.with_session([&](std::optional<CaptureSession>& slot) -> Result<> {
        if (!slot || slot->id != *header) {
            remove_unless_owned(slot, *header, staged);
            return session_not_found();
        }
        std::error_code ec;
        fs::rename(staged, edited, ec);
        if (ec) {
            fs::remove(staged, ec);
            return fail(app_error_from_io(ec));
        }
        slot->staged_size = size;
        return {};
    });
}

namespace {

// An absolute path that the system calls take whole (no NUL) and whose file, if there is one, can
// be replaced by a file: the rename would put the export in place of a pipe or a device. A folder
// is left to the rename, which refuses it.
bool is_chosen_target(std::string_view file_path) {
    if (file_path.find('\0') != std::string_view::npos)
        return false;
    fs::path path{std::string(file_path)};
    if (!path.is_absolute())
        return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

} // namespace

Result<> export_capture_png(CaptureState& state, std::string_view session_id, std::string_view file_path) {
    VELM_TRY(check_capture_session_id(session_id));
    if (!is_chosen_target(file_path) || !extension_is(file_path, "png"))
        return fail("unsafePath", "请选择 PNG 文件的完整保存路径");
    fs::path edited = VELM_TRY(state.with_session([&](std::optional<CaptureSession>& slot) -> Result<fs::path> {
        if (!slot || slot->id != session_id)
            return session_not_found();
        if (!slot->staged_size)
            return fail("captureNotStaged", "请先完成截图编辑");
        return slot->edited_path;
    }));
    // Read, checked and written outside the session lock (see stage_capture_png); a stage meanwhile
    // replaces the file by a rename, so the read sees one whole picture or the other.
    auto bytes = read_whole(edited);
    if (!bytes) {
        bool current = state.with_session([&](std::optional<CaptureSession>& slot) -> Result<bool> {
                                return slot && slot->id == session_id;
                            }).value_or(false);
        return current ? fail(bytes.error()) : session_not_found();
    }
    VELM_TRY(validate_capture_png(*bytes));
    return write_capture_bytes_atomically(fs::path(std::string(file_path)), *bytes);
}

Result<> check_capture_html_export(std::string_view file_path, std::string_view html) {
    if (!is_chosen_target(file_path) || !extension_is(file_path, "html"))
        return fail("unsafePath", "请选择 HTML 文件的完整保存路径");
    constexpr std::string_view kDoctype = "<!doctype html>";
    if (html.size() < kDoctype.size() || html.size() > kMaxCaptureHtmlBytes || !html.starts_with(kDoctype))
        return fail("invalidCaptureHtml", "HTML 内容无效或超过 48 MB");
    return {};
}

Result<nlohmann::ordered_json> export_capture_html(CaptureHost& host, std::string_view window_label,
                                                   std::string_view file_path, std::string html) {
    VELM_TRY(check_capture_html_export(file_path, html));
    fs::path target{std::string(file_path)};
    auto written = on_blocking(host, [&] { return write_capture_bytes_atomically(target, std::string_view(html)); });
    if (!written)
        return fail(new_app_error_owned("captureExportFailed", std::move(written.error().reason)));
    VELM_TRY(std::move(*written));

    const bool from_capture = window_label == kCaptureLabel;
    auto keep_above = [&host](bool on) {
        (void)on_main(host, [&host, on]() -> Result<> {
            auto& windows = host.windows();
            return windows.exists() ? windows.set_always_on_top(on) : Result<>();
        });
    };
    if (from_capture)
        keep_above(false);

    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto revealed = promise->get_future();
    bool handed = host.post_main([&host, target, promise] {
        host.reveal(target, [promise](std::optional<std::string> error) {
            try {
                promise->set_value(std::move(error));
            } catch (const std::future_error&) {
                // answered twice: the first answer stands
            }
        });
    });
    std::optional<std::string> open_error;
    if (!handed) {
        open_error = "the main thread does not take work";
    } else {
        promise.reset();
        auto outcome = wait_for(revealed);
        open_error = outcome ? std::move(*outcome) : std::optional<std::string>(outcome.error().reason);
    }
    if (open_error && from_capture)
        keep_above(true);
    nlohmann::ordered_json result;
    result["openError"] = open_error ? nlohmann::ordered_json(*open_error) : nlohmann::ordered_json(nullptr);
    return result;
}

} // namespace velm::capture
