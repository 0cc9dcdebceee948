#include "capture/capture_window_shell.hpp"

#include <X11/Xlib.h>
#include <cmath>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace velm::capture {

namespace {

std::unexpected<AppError> window_failure(std::string text) {
    return std::unexpected(new_app_error_owned(shell::k_window_error_code, std::move(text)));
}

// The logical size of the monitor under the pointer, or of the first monitor.
std::pair<int, int> pointer_monitor_size() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return {1, 1};
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    }
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return {1, 1};
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    return {std::max(1, area.width), std::max(1, area.height)};
}

// The capture page listens for this while it shows the capture view: a new session's query then
// goes to the page, which starts the editor afresh without loading the document again.
constexpr std::string_view k_retarget_event = "capture-retarget";
constexpr std::string_view k_starting_event = "capture-starting";

} // namespace

Result<shell::Window*> ShellCaptureWindows::window() {
    auto* found = m_app.window(kCaptureLabel);
    if (!found)
        return window_failure("window not found: capture");
    return found;
}

bool ShellCaptureWindows::exists() { return m_app.window(kCaptureLabel) != nullptr; }

Result<> ShellCaptureWindows::build(const CaptureWindowBuild& build) {
    shell::WindowOptions options;
    options.label = std::string(kCaptureLabel);
    options.url = build.url;
    options.title = build.title;
    options.units = shell::Units::logical;
    if (build.logical_width <= 0 || build.logical_height <= 0) {
        auto [width, height] = pointer_monitor_size();
        options.width = width;
        options.height = height;
    } else {
        options.width = std::max(1, static_cast<int>(std::lround(build.logical_width)));
        options.height = std::max(1, static_cast<int>(std::lround(build.logical_height)));
    }
    options.resizable = false;
    options.visible = false;
    options.transparent = false;
    options.decorations = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    options.focus = true;
    // The editor handles dropped files nowhere; a drop must not navigate the page away.
    options.native_file_drop = true;
    auto created = m_app.create_window(options);
    if (!created)
        return window_failure(created.error().message);
    m_handlers.clear();
    return {};
}

void ShellCaptureWindows::add_handler(CaptureWindowHandler handler) { m_handlers.push_back(std::move(handler)); }

Result<> ShellCaptureWindows::set_title(std::string_view title) {
    auto* w = VELM_TRY(window());
    w->set_title(title);
    return {};
}

Result<> ShellCaptureWindows::hide() {
    auto* w = VELM_TRY(window());
    w->hide();
    return {};
}

Result<> ShellCaptureWindows::set_outer_position(std::int32_t x, std::int32_t y) {
    auto* w = VELM_TRY(window());
    w->set_position({x, y});
    return {};
}

Result<> ShellCaptureWindows::set_inner_size(std::uint32_t width, std::uint32_t height) {
    auto* w = VELM_TRY(window());
    w->set_size({static_cast<int>(width), static_cast<int>(height)});
    return {};
}

// X11 window managers animate nothing on their own account: there is no transition to switch off.
Result<> ShellCaptureWindows::disable_transitions() {
    auto* w = VELM_TRY(window());
    (void)w;
    return {};
}

Result<std::string> ShellCaptureWindows::address() {
    auto* w = VELM_TRY(window());
    return w->url();
}

Result<> ShellCaptureWindows::navigate(std::string_view url) {
    auto* w = VELM_TRY(window());
    if (w->listens(k_retarget_event)) {
        auto mark = url.find('?');
        std::string query(mark == std::string_view::npos ? std::string_view() : url.substr(mark + 1));
        if (auto hash = query.find('#'); hash != std::string::npos)
            query.resize(hash);
        if (m_app.emit_to(kCaptureLabel, k_retarget_event, shell::AnswerValue(query)))
            return {};
    }
    auto navigated = w->navigate(url);
    if (!navigated)
        return window_failure(navigated.error().message);
    return {};
}

void ShellCaptureWindows::announce_session() {
    auto w = window();
    if (w && (*w)->listens(k_starting_event))
        (void)m_app.emit_to(kCaptureLabel, k_starting_event, shell::AnswerValue(nullptr));
}

Result<> ShellCaptureWindows::show() {
    auto* w = VELM_TRY(window());
    w->show();
    return {};
}

Result<> ShellCaptureWindows::show_topmost() {
    auto* w = VELM_TRY(window());
    auto* gtk_window = static_cast<GtkWidget*>(w->native_window());
    if (!gtk_window || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(gtk_window)))
        return window_failure("not an X11 window");
    w->show_without_activation();
    return {};
}

Result<> ShellCaptureWindows::focus() {
    auto* w = VELM_TRY(window());
    w->focus();
    return {};
}

Result<> ShellCaptureWindows::close() {
    auto* w = VELM_TRY(window());
    w->close();
    return {};
}

Result<> ShellCaptureWindows::set_always_on_top(bool on) {
    auto* w = VELM_TRY(window());
    w->set_always_on_top(on);
    return {};
}

Result<> ShellCaptureWindows::allow_assets(const std::filesystem::path& folder) {
    auto allowed = m_app.allow_asset_root(folder);
    if (!allowed)
        return window_failure(allowed.error().message);
    return {};
}

void ShellCaptureWindows::forbid_assets(const std::filesystem::path& folder) { m_app.forbid_asset_root(folder); }

void ShellCaptureWindows::on_window_event(shell::Window& window, const shell::WindowEvent& event) {
    if (window.label() != kCaptureLabel)
        return;
    if (event.kind == shell::WindowEventKind::destroyed) {
        // The handlers belong to the window that is going; a new window starts with its own.
        auto handlers = std::move(m_handlers);
        m_handlers.clear();
        for (auto& handler : handlers)
            handler(CaptureWindowEvent::destroyed);
    } else if (event.kind == shell::WindowEventKind::focused) {
        auto handlers = m_handlers;
        for (auto& handler : handlers)
            handler(CaptureWindowEvent::focused);
    }
}

} // namespace velm::capture
