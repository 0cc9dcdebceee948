#pragma once
// Capture sessions: the one live capture from its request until its window goes away, the state
// that admits one at a time, and what the session commands do with it.
//
// Threads. A start runs on a task; the grab runs on the blocking pool; window work and the asset
// permission run on the main thread, handed over through CaptureHost::post_main and awaited. The
// session lock is never held across the grab, the file writes of a start or the window step, nor
// across the check and the write of a staged or exported picture (the main thread takes it too).
// Lock order: the session lock, then the note library's locks.

#include "capture/capture_files.hpp"
#include "capture/capture_grab.hpp"
#include "core/error.hpp"
#include "core/poisonable_lock.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velm::capture {

inline constexpr std::string_view kCaptureLabel = "capture";
inline constexpr std::chrono::seconds kCaptureLoadTimeout{15};
// The capture window's page before its first session: loaded, hidden, waiting to be re-targeted.
inline constexpr std::string_view kCaptureStandbyAddress = "index.html?view=capture&standby=1";
// How long after a capture window went away the next standby window is built: its page loads in
// the web process the other windows share, so not while the window that just closed hands its
// work back to them (a saved capture note shows in every window at once).
inline constexpr std::chrono::milliseconds kCaptureStandbyRefill{1000};

struct CaptureSession {
    std::string id;
    std::string image_path;
    std::vector<CaptureWindowCandidate> windows;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale_factor = 1;
    std::int32_t monitor_x = 0;
    std::int32_t monitor_y = 0;
    std::filesystem::path cache_dir;
    std::filesystem::path edited_path;
    std::optional<std::string> saved_note_id;
    std::optional<std::chrono::steady_clock::time_point> triggered_at;
    std::optional<CaptureSize> staged_size;
    bool ready = false;
};

// {"id", "imagePath", "width", "height", "windows"}
nlohmann::ordered_json session_view_value(const CaptureSession& session);

class CaptureState {
  public:
    // Set while a start runs; taken by compare-and-exchange, never held across a lock.
    std::atomic<bool> opening{false};
    // Set by the first standby build: from then on a capture window that goes away is followed by
    // a new standby window.
    std::atomic<bool> keep_standby{false};

    // Runs `work` on the session slot under the session lock. A holder that leaves by an exception
    // marks the lock unusable: from then on every caller gets "captureBusy" and nothing changes.
    template <typename F> auto with_session(F&& work) -> std::invoke_result_t<F, std::optional<CaptureSession>&> {
        auto guard = m_lock.lock();
        if (!guard)
            return std::unexpected(std::move(guard).error());
        return work(m_session);
    }

  private:
    PoisonableLock m_lock{new_app_error("captureBusy", "截图会话暂不可用")};
    std::optional<CaptureSession> m_session;
};

// ---- What a session needs of the application --------------------------------------------------

enum class CaptureWindowEvent { destroyed, focused };
using CaptureWindowHandler = std::function<void(CaptureWindowEvent)>;

struct CaptureWindowBuild {
    std::string url;   // "index.html?view=capture&sessionId=…"
    std::string title;
    // 0 x 0: the size of the monitor under the pointer (a standby window, built before any grab).
    double logical_width = 0;
    double logical_height = 0;
};

// The window labelled "capture". Main thread only. Failures are window-layer errors ("window"),
// except where a method says otherwise.
class CaptureWindowLayer {
  public:
    virtual ~CaptureWindowLayer() = default;
    virtual bool exists() = 0;
    // Hidden, undecorated, not resizable, always on top, no taskbar entry, no shadow.
    virtual Result<> build(const CaptureWindowBuild& build) = 0;
    // Handlers stay with the window until it is destroyed.
    virtual void add_handler(CaptureWindowHandler handler) = 0;
    virtual Result<> set_title(std::string_view title) = 0;
    virtual Result<> hide() = 0;
    virtual Result<> set_outer_position(std::int32_t x, std::int32_t y) = 0;
    virtual Result<> set_inner_size(std::uint32_t width, std::uint32_t height) = 0;
    // No show/hide animation; "captureFailed" when the system refuses.
    virtual Result<> disable_transitions() = 0;
    virtual Result<std::string> address() = 0;
    virtual Result<> navigate(std::string_view url) = 0;
    // Tells a page that waits for its first session that one is being grabbed, so that it can
    // fetch what it needs to show it meanwhile. Nothing when no page waits. Main thread.
    virtual void announce_session() {}
    virtual Result<> show() = 0;
    // Visible and above the others without taking the focus; "captureFailed" when it cannot.
    virtual Result<> show_topmost() = 0;
    virtual Result<> focus() = 0;
    virtual Result<> close() = 0;
    virtual Result<> set_always_on_top(bool on) = 0;
    // The web view's permission to read a folder and everything below it.
    virtual Result<> allow_assets(const std::filesystem::path& folder) = 0;
    virtual void forbid_assets(const std::filesystem::path& folder) = 0;
};

class CaptureHost {
  public:
    virtual ~CaptureHost() = default;
    // Hands work to the main thread; false when it cannot be handed over. Work that is dropped
    // (the run ends) is destroyed unrun.
    virtual bool post_main(std::function<void()> work) = 0;
    virtual bool on_main_thread() const = 0;
    // Runs work on the blocking pool.
    virtual void spawn_blocking(std::function<void()> work) = 0;
    // Runs work on the main thread after the delay.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    // The grab itself; called on the blocking pool.
    virtual Result<CaptureGrab> grab(bool timing) = 0;
    // <local application data>/com.velm.jotleaf
    virtual Result<std::filesystem::path> local_data_dir() = 0;
    // The capture window's title in the interface language (reads the settings).
    virtual Result<std::string> window_title() = 0;
    virtual bool emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
    // Main thread only.
    virtual CaptureWindowLayer& windows() = 0;
    // Main thread; `done` gets the failure text, or nothing when the file manager showed it.
    virtual void reveal(const std::filesystem::path& file, std::function<void(std::optional<std::string>)> done) = 0;
    virtual void timing_line(std::string_view line);
};

// ---- Session identifiers ----------------------------------------------------------------------

// The hyphenated, 32-digit, braced and URN forms of RFC 4122, any letter case.
bool parses_as_uuid(std::string_view text);
// "invalidCaptureSession" "截图会话编号无效" unless the text parses as a UUID.
Result<> check_capture_session_id(std::string_view text);

// ---- Sessions ---------------------------------------------------------------------------------

// From a task (never the main thread).
Result<> start_capture_session(CaptureState& state, CaptureHost& host);
// Any thread. Removes the session when it has that id (and, with only_if_not_ready, is not ready),
// withdraws its folder from the web view and deletes the folder.
Result<bool> take_capture_session(CaptureState& state, CaptureHost& host, std::string_view id, bool only_if_not_ready);
// Any thread. A take that took the session also closes the window and tells every window.
Result<> fail_capture_session(CaptureState& state, CaptureHost& host, std::string_view id, std::string_view message,
                              bool only_if_not_ready);

// The session commands. capture_ready runs on a task; the others on the main thread.
Result<> capture_ready(CaptureState& state, CaptureHost& host, std::string_view window_label,
                       std::string_view session_id);
Result<> mark_capture_ready(CaptureState& state, CaptureHost& host, std::string_view session_id);
Result<> capture_failed(CaptureState& state, CaptureHost& host, std::string_view window_label,
                        std::string_view session_id, std::string_view message);
Result<> cancel_capture(CaptureState& state, CaptureHost& host, std::string_view session_id);
Result<nlohmann::ordered_json> load_capture_session(CaptureState& state, std::string_view session_id);

// ---- The capture window -----------------------------------------------------------------------

// Main thread. Creates the hidden window on the monitor, or re-targets the existing one.
Result<> prepare_capture_window(CaptureState& state, CaptureHost& host, std::string_view session_id,
                                std::uint32_t width, std::uint32_t height, double scale_factor,
                                std::int32_t monitor_x, std::int32_t monitor_y, bool timing);
// Main thread. Builds the capture window ahead of its first session, hidden and with its page
// loaded, so that a capture re-targets it instead of waiting for a page to load; nothing when the
// window exists. From the first call on, the window is built so again whenever it goes away.
Result<> prepare_capture_standby(CaptureState& state, CaptureHost& host);
// Whether a form-encoded query names this session.
bool url_has_capture_session(std::string_view query, std::string_view session_id);

// ---- The staged picture -----------------------------------------------------------------------

// `header` is the raw "x-capture-session" value (nullopt: missing); `body` nullopt for a JSON call.
Result<> stage_capture_png(CaptureState& state, const std::optional<std::string>& header,
                           std::optional<std::span<const std::uint8_t>> body);
Result<> export_capture_png(CaptureState& state, std::string_view session_id, std::string_view file_path);

// The checks of export_capture_html before anything is written.
Result<> check_capture_html_export(std::string_view file_path, std::string_view html);
inline constexpr std::size_t kMaxCaptureHtmlBytes = 50'331'648;
// From a task: writes the page on the blocking pool, reveals it, and gives {"openError"}.
Result<nlohmann::ordered_json> export_capture_html(CaptureHost& host, std::string_view window_label,
                                                   std::string_view file_path, std::string html);

} // namespace velm::capture
