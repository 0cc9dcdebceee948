#include "app/capture_commands.hpp"

#include "app/runtime.hpp"
#include "core/data_dir_gate.hpp"
#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "core/ui_language.hpp"
#include "desktop/shortcuts_service.hpp"
#include "desktop/window_titles.hpp"
#include "notes/capture_documents.hpp"
#include "notes/capture_notes.hpp"
#include "platform/known_folders.hpp"

#include <fstream>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <glib.h>
#include <iterator>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velm::app {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds k_first_standby_delay{4000};

std::unexpected<AppError> framework_error(std::string text) {
    return std::unexpected(new_app_error_owned(shell::k_window_error_code, std::move(text)));
}

class AppCaptureHost final : public capture::CaptureHost {
  public:
    // Only the handle: the session's work runs on pool threads, which may outlive the application.
    AppCaptureHost(shell::Application& app, capture::CaptureWindowLayer& windows)
        : m_handle(app.handle()), m_windows(windows) {}

    bool post_main(std::function<void()> work) override {
        m_handle->post([work = std::move(work)](shell::Application&) { work(); });
        return true;
    }
    bool on_main_thread() const override { return shell::Application::is_main_thread(); }
    void spawn_blocking(std::function<void()> work) override { app::spawn_blocking(std::move(work)); }

    void after(std::chrono::milliseconds delay, std::function<void()> work) override {
        m_handle->post_after(delay, [work = std::move(work)](shell::Application&) { work(); });
    }

    Result<capture::CaptureGrab> grab(bool timing) override {
        auto handle = m_handle;
        // GDK lives on the main thread: only its monitor scale is read there.
        auto scale = [handle]() -> platform::Fallible<double> {
            try {
                return run_on_main_and_wait(*handle, [](shell::Application&) -> platform::Fallible<double> {
                    auto point = shell::pointer_position();
                    if (!point)
                        return std::unexpected("no pointer");
                    auto area = shell::monitor_area_at(*point);
                    if (!area)
                        return std::unexpected("no monitor at the pointer");
                    return static_cast<double>(area->scale);
                });
            } catch (const std::exception& e) {
                return std::unexpected(std::string(e.what()));
            }
        };
        auto facility = platform::open_x11_screen(scale);
        if (!facility)
            return fail(new_app_error_owned("captureFailed", "屏幕捕获失败: " + facility.error()));
        return capture::grab_capture_screen(**facility, timing, [this](std::string_view line) { timing_line(line); });
    }

    Result<fs::path> local_data_dir() override {
        auto base = platform::local_app_data_dir();
        if (!base)
            return framework_error("the local application data folder is unknown");
        return *base / "com.velm.jotleaf";
    }

    Result<std::string> window_title() override {
        auto config = VELM_TRY(load_current_settings()).config;
        return std::string(desktop::window_title(desktop::WindowKind::capture, resolve_locale(config.locale)));
    }

    bool emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        return m_handle->emit(event, payload);
    }

    capture::CaptureWindowLayer& windows() override { return m_windows; }

    void reveal(const fs::path& file, std::function<void(std::optional<std::string>)> done) override {
        shell::reveal_in_file_manager(file, std::move(done));
    }

  private:
    std::shared_ptr<shell::AppHandle> m_handle;
    capture::CaptureWindowLayer& m_windows;
};

Result<std::shared_ptr<CaptureRuntime>> require_runtime(const CaptureRuntimeFinder& find, const shell::CommandCall& call) {
    auto runtime = find ? find(call) : nullptr;
    if (!runtime)
        return fail("captureBusy", "截图会话暂不可用");
    return runtime;
}

const ValueReader<std::vector<notes::CaptureRegion>> k_regions_reader =
    [](const nlohmann::json& value) -> std::expected<std::vector<notes::CaptureRegion>, std::string> {
    auto regions = notes::capture_regions_from_value(value);
    if (!regions)
        return std::unexpected(std::move(regions).error().message);
    return std::move(regions).value();
};

Result<std::vector<std::uint8_t>> read_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(app_error_from_errno(errno ? errno : ENOENT));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return fail(app_error_from_errno(errno ? errno : EIO));
    return bytes;
}

Reply open_capture(const CaptureRuntimeFinder& find, shell::CommandCall& call) {
    auto runtime = VELM_TRY(require_runtime(find, call));
    return reply(capture::start_capture_session(*runtime->state, *runtime->host));
}

Reply capture_ready(const CaptureRuntimeFinder& find, shell::CommandCall& call) {
    auto id = VELM_TRY(arg_text(call, "sessionId"));
    auto runtime = VELM_TRY(require_runtime(find, call));
    return reply(capture::capture_ready(*runtime->state, *runtime->host, call.window.label, id));
}

Reply capture_failed(const CaptureRuntimeFinder& find, shell::CommandCall& call) {
    auto id = VELM_TRY(arg_text(call, "sessionId"));
    auto message = VELM_TRY(arg_text(call, "message"));
    auto runtime = VELM_TRY(require_runtime(find, call));
    return reply(capture::capture_failed(*runtime->state, *runtime->host, call.window.label, id, message));
}

Reply cancel_capture(const CaptureRuntimeFinder& find, shell::CommandCall& call) {
    auto id = VELM_TRY(arg_text(call, "sessionId"));
    auto runtime = VELM_TRY(require_runtime(find, call));
    return reply(capture::cancel_capture(*runtime->state, *runtime->host, id));
}

Reply load_capture_session(const CaptureRuntimeFinder& find, shell::CommandCall& call) {
    auto id = VELM_TRY(arg_text(call, "sessionId"));
    auto runtime = VELM_TRY(require_runtime(find, call));
    return reply(capture::load_capture_session(*runtime->state, id));
}

Reply stage_capture_png(const CaptureRuntimeFinder& find, shell::CommandCall& call) {
    auto runtime = VELM_TRY(require_runtime(find, call));
    std::optional<std::string> header;
    if (auto it = call.headers.find("x-capture-session"); it != call.headers.end())
        header = it->second;
    std::optional<std::span<const std::uint8_t>> body;
    if (call.is_raw())
        body = std::span<const std::uint8_t>(std::get<shell::Bytes>(call.payload));
    return reply(capture::stage_capture_png(*runtime->state, header, body));
}

Reply export_capture_png(const CaptureRuntimeFinder& find, shell::CommandCall& call) {
    auto id = VELM_TRY(arg_text(call, "sessionId"));
    auto path = VELM_TRY(arg_text(call, "filePath"));
    auto runtime = VELM_TRY(require_runtime(find, call));
    return reply(capture::export_capture_png(*runtime->state, id, path));
}

Reply save_capture_note(const CaptureRuntimeFinder& find, shell::CommandCall& call) {
    auto id = VELM_TRY(arg_text(call, "sessionId"));
    auto title = VELM_TRY(arg_text(call, "title"));
    auto body = VELM_TRY(arg_text(call, "body"));
    auto regions = VELM_TRY(arg_record(call, "regions", k_regions_reader));
    VELM_TRY(capture::check_capture_session_id(id));
    auto runtime = VELM_TRY(require_runtime(find, call));
    bool created = false;
    auto note_id = VELM_TRY(runtime->state->with_session(
        [&](std::optional<capture::CaptureSession>& slot) -> Result<std::string> {
            if (!slot || slot->id != id)
                return fail("captureSessionNotFound", "截图会话已结束，请重新截图");
            if (slot->saved_note_id)
                return *slot->saved_note_id;
            if (!slot->staged_size)
                return fail("captureNotStaged", "请先完成截图编辑");
            auto bytes = VELM_TRY(read_file_bytes(slot->edited_path));
            auto note = VELM_TRY(with_data_dir([&](const AppPaths& paths) {
                return notes::insert_capture_note(paths, SaveNoteRequest{title, body, ""}, bytes, regions);
            }));
            slot->saved_note_id = note.id;
            created = true;
            return note.id;
        }));
    if (created)
        (void)call.app->emit("notes-changed", shell::AnswerValue(nullptr));
    return shell::AnswerValue{{"noteId", note_id}};
}

Reply load_note_capture(const CaptureRuntimeFinder&, shell::CommandCall& call) {
    auto note_id = VELM_TRY(arg_text(call, "noteId"));
    auto document =
        VELM_TRY(with_data_dir([&](const AppPaths& paths) { return notes::read_note_capture(paths, note_id); }));
    if (!document)
        return shell::AnswerValue(nullptr);
    return shell::AnswerValue(notes::capture_document_to_value(*document));
}

Reply save_capture_regions(const CaptureRuntimeFinder&, shell::CommandCall& call) {
    auto note_id = VELM_TRY(arg_text(call, "noteId"));
    auto expected = VELM_TRY(arg_u64(call, "expectedRevision"));
    auto regions = VELM_TRY(arg_record(call, "regions", k_regions_reader));
    auto document = VELM_TRY(with_data_dir([&](const AppPaths& paths) {
        return notes::update_capture_regions(paths, note_id, expected, regions);
    }));
    (void)call.app->emit("notes-changed", shell::AnswerValue(nullptr));
    return shell::AnswerValue(notes::capture_document_to_value(document));
}

Reply export_capture_html(const CaptureRuntimeFinder& find, shell::CommandCall& call) {
    auto path = VELM_TRY(arg_text(call, "filePath"));
    auto html = VELM_TRY(arg_text(call, "html"));
    auto runtime = VELM_TRY(require_runtime(find, call));
    return reply(capture::export_capture_html(*runtime->host, call.window.label, path, std::move(html)));
}

} // namespace

void setup_capture(shell::Application& app) {
#if defined(__GLIBC__)
    // A capture's pictures are tens of MiB each, made and freed on pool threads. With glibc's
    // sliding threshold they come from those threads' arenas once one large block was freed, and
    // the arenas keep them: the resident size grew with every 4K capture. Blocks of 4 MiB and more
    // are mapped on their own instead and go back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
#endif
    auto runtime = std::make_shared<CaptureRuntime>();
    runtime->state = std::make_shared<capture::CaptureState>();
    runtime->windows = std::make_unique<capture::ShellCaptureWindows>(app);
    runtime->host = std::make_unique<AppCaptureHost>(app, *runtime->windows);
    app.manage<CaptureRuntime>(runtime);
    std::weak_ptr<CaptureRuntime> weak = runtime;
    // The capture window waits loaded before the first capture. Its page runs in the web process
    // the other windows share, so it loads once start-up is over rather than while the main
    // window lays out its list. Only an X11 display can be grabbed at all.
    runtime->host->after(k_first_standby_delay, [weak] {
        auto held = weak.lock();
        GdkDisplay* display = gdk_display_get_default();
        if (!held || !display)
            return;
#ifdef GDK_WINDOWING_X11
        if (!GDK_IS_X11_DISPLAY(display))
            return;
#else
        return;
#endif
        if (auto built = capture::prepare_capture_standby(*held->state, *held->host); !built)
            std::fprintf(stderr, "capture standby window not built: %s\n", built.error().message.c_str());
    });
    desktop::set_start_capture_session([weak](const std::shared_ptr<shell::AppHandle>&) -> Result<> {
        auto held = weak.lock();
        if (!held)
            return fail("captureBusy", "截图会话暂不可用");
        return capture::start_capture_session(*held->state, *held->host);
    });
}

void capture_window_event(shell::Application& app, shell::Window& window, const shell::WindowEvent& event) {
    if (window.label() != capture::kCaptureLabel)
        return;
    if (auto runtime = app.state<CaptureRuntime>())
        runtime->windows->on_window_event(window, event);
}

std::vector<CommandEntry> capture_commands() {
    return capture_commands(
        [](const shell::CommandCall& call) { return call.app ? call.app->state<CaptureRuntime>() : nullptr; });
}

std::vector<CommandEntry> capture_commands(CaptureRuntimeFinder find) {
    auto bind = [find = std::move(find)](Reply (*body)(const CaptureRuntimeFinder&, shell::CommandCall&)) {
        return [find, body](shell::CommandCall& call) { return body(find, call); };
    };
    return {
        async_command("open_capture", bind(open_capture)),
        async_command("capture_ready", bind(capture_ready)),
        sync_command("capture_failed", bind(capture_failed)),
        sync_command("cancel_capture", bind(cancel_capture)),
        sync_command("load_capture_session", bind(load_capture_session)),
        // The picture check decodes the whole picture (a 4K screen takes a few hundred ms): on the
        // task pool the windows keep drawing meanwhile; the session lock still orders the calls.
        async_command("stage_capture_png", bind(stage_capture_png)),
        async_command("export_capture_png", bind(export_capture_png)),
        sync_command("save_capture_note", bind(save_capture_note)),
        sync_command("load_note_capture", bind(load_note_capture)),
        sync_command("save_capture_regions", bind(save_capture_regions)),
        async_command("export_capture_html", bind(export_capture_html)),
    };
}

} // namespace velm::app
