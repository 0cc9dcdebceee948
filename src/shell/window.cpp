#include "shell/manifest.hpp"
#include "shell/shell_internal.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

namespace velm::shell {

namespace {

void raise_dialogs();
void keep_dialogs_above_windows();

WindowEvent window_event(WindowEventKind kind, PhysicalPosition position = {}, PhysicalSize size = {}) {
    WindowEvent event;
    event.kind = kind;
    event.position = position;
    event.size = size;
    return event;
}

bool is_app_url(std::string_view uri) {
    return uri.starts_with(k_app_origin) && (uri.size() == k_app_origin.size() || uri[k_app_origin.size()] == '/');
}

bool is_external_scheme(std::string_view uri) {
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
        if (uri.size() >= scheme.size() && g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0)
            return true;
    return false;
}

void open_externally(std::string_view uri) {
    std::string url(uri);
    if (!opener_refusal(app_permissions(), url).empty() || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr))
        return;
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = webkit_navigation_action_get_request(navigation);
    std::string_view uri = webkit_uri_request_get_uri(request);
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    bool own = is_app_url(uri) || uri == "about:blank" || uri == "about:srcdoc";
    if (own && !new_window && (!window->navigation_filter || window->navigation_filter(uri))) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Pages are only ever app pages; a link the user followed goes to the system's handler.
    if (is_external_scheme(uri) && webkit_navigation_action_is_user_gesture(navigation))
        open_externally(uri);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document has none of the old one's listeners.
    if (event == WEBKIT_LOAD_COMMITTED) {
        auto* window = static_cast<Window::Impl*>(data);
        window->listened.clear();
        window->key_presses = 0;
    }
}

gboolean on_view_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    const bool again = window->key_presses > 0 && event->time == window->last_key_time && event->hardware_keycode == window->last_key_code;
    if (!again) {
        ++window->key_presses;
        window->last_key_time = event->time;
        window->last_key_code = event->hardware_keycode;
    }
    return FALSE;
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    g_printerr("velm shell: the web process of window %s ended (%d); reloading\n", window->label.c_str(), int(reason));
    window->listened.clear();
    webkit_web_view_reload(view);
    return FALSE;
}

// The interface's paper, light and dark: what an opaque window shows around and before the page.
GdkRGBA theme_paper(bool dark) {
    return dark ? GdkRGBA{0x26 / 255.0, 0x2a / 255.0, 0x21 / 255.0, 1} : GdkRGBA{0xf8 / 255.0, 0xf8 / 255.0, 0xf0 / 255.0, 1};
}

// The X server fills what a mapped window exposes with the window's own background before the
// toolkit draws anything, and GTK leaves it unset: a pad shown while the main loop is busy was black
// for 100-200 ms until its first frame. The paper set there is what shows instead.
void paint_native_background(GtkWidget* window, bool dark) {
    GdkWindow* native = gtk_widget_get_window(window);
    if (!native)
        return;
    GdkRGBA paper = theme_paper(dark);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(native, &paper);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void paint_theme_background(Window::Impl& w, bool dark) {
    GdkRGBA paper = theme_paper(dark);
    webkit_web_view_set_background_color(w.view, &paper);
    paint_native_background(w.window, dark);
}

void on_realize_paper(GtkWidget* window, gpointer data) {
    auto* w = static_cast<Window::Impl*>(data);
    paint_native_background(window, w->app->dark_background);
}

gboolean on_draw_transparent(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Window::Impl*>(data)->request_close(true);
    return TRUE; // request_close destroys the window itself when nobody keeps it
}

void emit_own(Window::Impl& w, std::string_view event, const nlohmann::json& payload) {
    if (w.listened.find(event) == w.listened.end())
        return;
    nlohmann::json message{{"event", event}, {"id", w.app->next_event_id++}, {"payload", payload}, {"target", w.label}};
    w.deliver_event(event, safe_dump(message), w.label);
}

// WebKit changes the view's tooltip only when the pointer moves over the page. After a click
// that changed the page under a still pointer (a pad turned into a tile), or a window moved or
// resized under it, GTK would show the old element's text again on the next crossing and keep
// it up as a window of its own. WebKit turns the tooltip on again for the next element whose
// text differs.
void drop_stale_tooltip(GtkWidget* view) {
    gtk_widget_set_has_tooltip(view, FALSE);
    gtk_widget_trigger_tooltip_query(view);
}

gboolean on_view_button_release(GtkWidget* view, GdkEventButton*, gpointer) {
    drop_stale_tooltip(view);
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<Window::Impl*>(data);
    int scale = gtk_widget_get_scale_factor(widget);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    PhysicalPosition position{x * scale, y * scale};
    PhysicalSize size{width * scale, height * scale};
    bool moved = position.x != w->last_position.x || position.y != w->last_position.y;
    if (moved || size.width != w->last_size.width || size.height != w->last_size.height)
        drop_stale_tooltip(GTK_WIDGET(w->view));
    if (moved) {
        w->last_position = position;
        WindowEvent event = window_event(WindowEventKind::moved, position, size);
        w->app->fire_window_event(*w, event);
        emit_own(*w, "velm://move", {{"x", position.x}, {"y", position.y}});
    }
    if (size.width != w->last_size.width || size.height != w->last_size.height) {
        w->last_size = size;
        WindowEvent event = window_event(WindowEventKind::resized, position, size);
        w->app->fire_window_event(*w, event);
        emit_own(*w, "velm://resize", {{"width", size.width}, {"height", size.height}});
    }
    return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Window::Impl*>(data)->app->schedule_covered_report();
    return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    auto* w = static_cast<Window::Impl*>(data);
    WindowEvent event = window_event(focus->in ? WindowEventKind::focused : WindowEventKind::unfocused);
    w->app->fire_window_event(*w, event);
    emit_own(*w, focus->in ? "velm://focus" : "velm://blur", nullptr);
    return FALSE;
}

void on_hide(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window::Impl*>(data);
    if (w->destroyed)
        return;
    WindowEvent event = window_event(WindowEventKind::hidden);
    w->app->fire_window_event(*w, event);
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window::Impl*>(data);
    bool already = w->destroyed;
    w->destroyed = true;
    Application::Impl* app = w->app;
    std::string label = w->label;
    if (!already) {
        WindowEvent event = window_event(WindowEventKind::destroyed);
        app->fire_window_event(*w, event);
    }
    // Nothing of this window may be reached through a late signal once it is gone.
    g_signal_handlers_disconnect_by_data(w->window, w);
    if (w->view)
        g_signal_handlers_disconnect_by_data(w->view, w);
    if (w->content_manager)
        g_signal_handlers_disconnect_by_data(w->content_manager.get(), w);
    auto it = app->windows.find(label);
    if (it != app->windows.end() && &it->second->impl() == w)
        app->windows.erase(it); // deletes w
}

// Files dropped from another program reach the page as paths, the way a native file drop
// does; drags inside the page (and drops without files) stay WebKit's.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* w = static_cast<Window::Impl*>(data);
    if (gtk_drag_get_source_widget(context) != nullptr)
        return FALSE;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    bool has_uris = false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        has_uris |= GDK_POINTER_TO_ATOM(t->data) == uri_list;
    if (!has_uris)
        return FALSE;
    w->drop_pending = true;
    int scale = gtk_widget_get_scale_factor(widget);
    w->drop_position = {x * scale, y * scale};
    gtk_drag_get_data(widget, context, uri_list, time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
    auto* w = static_cast<Window::Impl*>(data);
    if (!w->drop_pending)
        return;
    w->drop_pending = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    nlohmann::json paths = nlohmann::json::array();
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri; ++uri)
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.push_back(path);
                g_free(path);
            }
        g_strfreev(uris);
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    emit_own(*w, "velm://drag-drop",
             {{"type", "drop"}, {"paths", paths}, {"position", {{"x", w->drop_position.x}, {"y", w->drop_position.y}}}});
}

// The app's pages may record from the microphone (dictation) and list the audio devices; every
// other permission (camera, screen, location, notifications, …) is refused, as for any page
// that is not an app page.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* w = static_cast<Window::Impl*>(data);
    bool allow = false;
    if (w->shows_app_page()) {
        if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
            auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
            allow = webkit_user_media_permission_is_for_audio_device(media) &&
                    !webkit_user_media_permission_is_for_video_device(media) &&
                    !webkit_user_media_permission_is_for_display_device(media);
        } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
            allow = true;
        }
    }
    if (allow)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

int to_logical(int value, int scale) { return scale > 0 ? static_cast<int>(std::lround(double(value) / scale)) : value; }

} // namespace

void Window::Impl::deliver_event(std::string_view event, const std::string& message_json, std::string_view target) {
    if (destroyed || !view)
        return;
    if (listened.find(event) == listened.end()) {
        if (!target.empty() && app->held_events.contains(event))
            held.insert_or_assign(std::string(event), message_json);
        return;
    }
    if (message_json.size() > k_max_page_text) {
        g_printerr("velm shell: event %.*s of %zu bytes dropped, over the page's limit\n", static_cast<int>(event.size()),
                   event.data(), message_json.size());
        return;
    }
    std::string script = "window.__VELM_IPC__&&window.__VELM_IPC__.deliver(" + message_json + ")";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

bool Window::Impl::shows_app_page() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && is_app_url(uri);
}

void Window::Impl::request_close(bool from_window_manager) {
    if (destroyed)
        return;
    WindowEvent event = window_event(WindowEventKind::close_requested);
    event.from_window_manager = from_window_manager;
    app->fire_window_event(*this, event);
    if (event.prevent_close || destroyed)
        return;
    if (event.keep_view)
        (void)keep_view();
    gtk_widget_destroy(window);
}

bool Window::Impl::keep_view() {
    if (!view || !content_manager || app->kept_views.size() >= Application::Impl::k_kept_views)
        return false;
    Application::Impl::KeptView kept{GRef<WebKitWebView>::ref(view), content_manager};
    // Nothing of this window may be reached through the view once another window has it.
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(content_manager.get(), this);
    gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(view));
    view = nullptr;
    // The blank page lets go of everything the window's page held; the label script goes too.
    webkit_user_content_manager_remove_all_scripts(kept.content_manager.get());
    webkit_web_view_load_uri(kept.view.get(), "about:blank");
    app->kept_views.push_back(std::move(kept));
    return true;
}

Result<Window*> Application::create_window(const WindowOptions& options) {
    auto& app = *m_impl;
    if (options.label.empty())
        return fail(k_window_error_code, "a window needs a label");
    if (window(options.label))
        return fail(k_window_error_code, "a window with label " + options.label + " already exists");
    keep_dialogs_above_windows();
    auto impl = std::make_unique<Window::Impl>();
    auto* w = impl.get();
    w->app = &app;
    w->label = options.label;
    w->navigation_filter = options.navigation_filter;

    std::optional<Application::Impl::KeptView> kept;
    if (options.reuse_view && !app.kept_views.empty()) {
        kept = std::move(app.kept_views.back());
        app.kept_views.pop_back();
    }
    if (kept) {
        w->content_manager = kept->content_manager;
    } else {
        w->content_manager = GRef<WebKitUserContentManager>(webkit_user_content_manager_new());
        webkit_user_content_manager_register_script_message_handler_with_reply(w->content_manager.get(), "velm", nullptr);
    }
    std::string label_script =
        "window.__VELM_WINDOW__=Object.freeze({label:" + safe_dump(nlohmann::json(options.label)) + "});";
    WebKitUserScript* script = webkit_user_script_new(label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content_manager.get(), script);
    webkit_user_script_unref(script);

    // Later views join the first one's web process: one process for all windows.
    WebKitWebView* related = app.any_view();
    GObject* view_object = kept ? G_OBJECT(kept->view.get())
        : related
        ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                w->content_manager.get(), "settings", app.settings.get(), "is-controlled-by-automation",
                                gboolean(app.options.automation), nullptr))
        : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context.get(), "user-content-manager",
                                w->content_manager.get(), "settings", app.settings.get(), "is-controlled-by-automation",
                                gboolean(app.options.automation), nullptr));
    w->view = WEBKIT_WEB_VIEW(view_object);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(w->window);
    gtk_window_set_title(gw, options.title.c_str());
    gtk_window_set_decorated(gw, options.decorations);
    gtk_window_set_resizable(gw, options.resizable);
    gtk_window_set_keep_above(gw, options.always_on_top);
    w->always_on_top = options.always_on_top;
    gtk_window_set_skip_taskbar_hint(gw, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, options.skip_taskbar);
    gtk_window_set_focus_on_map(gw, options.focus);
    gtk_window_set_role(gw, options.label.c_str());
    {
        const auto& icon = manifest::default_window_icon();
        GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
        gtk_window_set_icon(gw, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
    int scale = gtk_widget_get_scale_factor(w->window);
    auto logical = [&](int v) { return options.units == Units::physical ? to_logical(v, scale) : v; };
    gtk_window_set_default_size(gw, logical(options.width), logical(options.height));
    if (!options.resizable)
        gtk_widget_set_size_request(GTK_WIDGET(w->view), logical(options.width), logical(options.height));
    if (options.min_width || options.min_height) {
        GdkGeometry hints{};
        hints.min_width = logical(options.min_width.value_or(1));
        hints.min_height = logical(options.min_height.value_or(1));
        gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (options.x && options.y)
        gtk_window_move(gw, logical(*options.x), logical(*options.y));
    else if (options.center)
        gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    GdkScreen* screen = gtk_widget_get_screen(w->window);
    if (options.transparent && !gdk_screen_is_composited(screen)) {
        w->opaque_stand_in = true;
        paint_theme_background(*w, app.dark_background);
        g_signal_connect_after(w->window, "realize", G_CALLBACK(on_realize_paper), w);
    } else if (options.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(w->window, visual);
        gtk_widget_set_app_paintable(w->window, TRUE);
        g_signal_connect(w->window, "draw", G_CALLBACK(on_draw_transparent), nullptr);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "key-press-event", G_CALLBACK(on_view_key_press), w);
    // window.close() in the page, or a driver closing its window, is a close request like any other.
    g_signal_connect(w->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         static_cast<Window::Impl*>(data)->request_close();
                     }),
                     w);
    g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), w);
    g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_view_button_release), nullptr);
    if (options.native_file_drop) {
        g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w);
        g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w);
    }
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus), w);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus), w);
    g_signal_connect(w->window, "hide", G_CALLBACK(on_hide), w);
    g_signal_connect(w->window, "map-event", G_CALLBACK(on_map), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
    connect_bridge(*w);

    auto window_object = std::make_unique<Window>(std::move(impl));
    w->owner = window_object.get();
    Window* result = window_object.get();
    app.windows[options.label] = std::move(window_object);

    std::string url = app_page_url(options.url);
    webkit_web_view_load_uri(w->view, url.c_str());
    if (options.visible)
        gtk_widget_show(w->window);
    else
        gtk_widget_realize(w->window);
    return result;
}

void Application::set_background_theme(std::string_view theme) {
    bool dark = theme == "dark";
    if (theme != "light" && theme != "dark") {
        // The page's "prefers-color-scheme" follows the same two settings.
        gboolean prefer_dark = FALSE;
        gchar* name = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                     &name, nullptr);
        std::string_view theme_name = name ? name : "";
        dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
        g_free(name);
    }
    m_impl->dark_background = dark;
    for (auto& [label, window] : m_impl->windows)
        if (window->impl().opaque_stand_in && !window->impl().destroyed)
            paint_theme_background(window->impl(), dark);
}

Window::Window(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Window::~Window() = default;

const std::string& Window::label() const { return m_impl->label; }

namespace {

// The time a window is presented with: that of the input being handled, else the X server's own
// clock. A request that comes from a page (a click there, relayed as a command) carries no event
// of the toolkit's, and a time of 0 or of an older input lets the window manager refuse the focus
// to what the user just asked for.
guint32 activation_time(GtkWidget* window) {
    guint32 time = gtk_get_current_event_time();
    if (time != GDK_CURRENT_TIME)
        return time;
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk && GDK_IS_X11_WINDOW(gdk))
        return gdk_x11_get_server_time(gdk);
    return GDK_CURRENT_TIME;
}

// The application's own dialogs (file choosers, its questions, the toolkit's question about
// replacing a file) belong over its always-on-top pads and tiles, which would otherwise hide
// their buttons: each is kept above, and maps with the time of now as its user time, so that the
// window manager gives it the focus and puts it on top of that layer. A pad an import shows later
// without the focus then goes under it.
gboolean on_dialog_realize(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!GTK_IS_DIALOG(object))
        return TRUE;
    GtkWidget* dialog = GTK_WIDGET(object);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    GdkWindow* gdk = gtk_widget_get_window(dialog);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk))
        return TRUE;
    gdk_x11_window_set_user_time(gdk, activation_time(dialog));
    // A window manager stacks a dialog that says it is modal for its parent with that parent
    // (openbox raises the parent, a normal window, and the dialog with it, under the pads). The
    // toolkit keeps it modal all the same: the other windows take no input while it is open.
    gdk_window_set_modal_hint(gdk, FALSE);
    return TRUE;
}

// A window shown beside the user's work without the focus would still go over an open dialog
// of the same layer; the dialogs are raised back over it.
void raise_dialogs() {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next)
        if (GTK_IS_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data)))
            if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(it->data)))
                gdk_window_raise(gdk);
    g_list_free(toplevels);
}

void keep_dialogs_above_windows() {
    static const bool installed = [] {
        g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_dialog_realize, nullptr, nullptr);
        return true;
    }();
    (void)installed;
}

} // namespace

void Window::show() {
    GtkWidget* window = m_impl->window;
    if (!gtk_widget_get_realized(window))
        gtk_widget_realize(window);
    // Presenting a hidden window maps it with this time as its user time, which is what a window
    // manager weighs when it decides whether the new window takes the focus.
    gtk_window_present_with_time(GTK_WINDOW(window), activation_time(window));
}
void Window::show_without_activation() {
    GtkWindow* gw = GTK_WINDOW(m_impl->window);
    gtk_window_set_focus_on_map(gw, FALSE);
    gtk_window_set_keep_above(gw, TRUE);
    m_impl->always_on_top = true;
    gtk_widget_show(m_impl->window);
    // The next map (a later session in the same window) follows the window's own setting again.
    gtk_window_set_focus_on_map(gw, TRUE);
    raise_dialogs();
}
void Window::hide() { gtk_widget_hide(m_impl->window); }
bool Window::is_visible() const { return gtk_widget_get_visible(m_impl->window); }
void Window::focus() {
    // Presenting maps the window too: a focus asked of a window that something hid since (the
    // visibility toggle, say) must not bring it back behind that hide's back.
    if (!gtk_widget_get_visible(m_impl->window))
        return;
    gtk_window_present_with_time(GTK_WINDOW(m_impl->window), activation_time(m_impl->window));
    gtk_widget_grab_focus(GTK_WIDGET(m_impl->view));
}
void Window::minimize() { gtk_window_iconify(GTK_WINDOW(m_impl->window)); }
void Window::unminimize() { gtk_window_deiconify(GTK_WINDOW(m_impl->window)); }
bool Window::is_minimized() const {
    GdkWindow* gdk = gtk_widget_get_window(m_impl->window);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
bool Window::is_focused() const { return gtk_window_has_toplevel_focus(GTK_WINDOW(m_impl->window)); }

std::optional<PhysicalPosition> pointer_position() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return std::nullopt;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return PhysicalPosition{x * scale, y * scale};
}

std::optional<MonitorArea> monitor_area_at(PhysicalPosition point) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    // GDK works in logical units; a point is first brought to them with the primary scale.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    int guess = primary ? gdk_monitor_get_scale_factor(primary) : 1;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, point.x / guess, point.y / guess);
    if (!monitor)
        return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return MonitorArea{{area.x * scale, area.y * scale, area.width * scale, area.height * scale}, scale};
}
void Window::toggle_maximize() {
    if (is_maximized())
        gtk_window_unmaximize(GTK_WINDOW(m_impl->window));
    else
        gtk_window_maximize(GTK_WINDOW(m_impl->window));
}
bool Window::is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(m_impl->window)); }
void Window::close() { m_impl->request_close(); }
std::uint64_t Window::key_presses() const { return m_impl->key_presses; }
bool Window::listens(std::string_view event) const {
    return !m_impl->destroyed && m_impl->listened.find(event) != m_impl->listened.end();
}
void Window::destroy() {
    if (!m_impl->destroyed)
        gtk_widget_destroy(m_impl->window);
}
void Window::set_always_on_top(bool on) {
    m_impl->always_on_top = on;
    gtk_window_set_keep_above(GTK_WINDOW(m_impl->window), on);
    m_impl->app->schedule_covered_report();
}
bool Window::is_always_on_top() const { return m_impl->always_on_top; }
void Window::set_skip_taskbar(bool on) {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_impl->window), on);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(m_impl->window), on);
}
void Window::set_title(std::string_view title) { gtk_window_set_title(GTK_WINDOW(m_impl->window), std::string(title).c_str()); }
std::string Window::title() const {
    const char* t = gtk_window_get_title(GTK_WINDOW(m_impl->window));
    return t ? t : "";
}
int Window::scale_factor() const { return gtk_widget_get_scale_factor(m_impl->window); }

PhysicalPosition Window::outer_position() const {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(m_impl->window), &x, &y);
    int s = scale_factor();
    return {x * s, y * s};
}
PhysicalPosition Window::inner_position() const {
    GdkWindow* gdk = m_impl->view ? gtk_widget_get_window(GTK_WIDGET(m_impl->view)) : nullptr;
    if (!gdk)
        return outer_position();
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    int s = scale_factor();
    return {x * s, y * s};
}
PhysicalSize Window::inner_size() const {
    int s = scale_factor();
    GtkWidget* view = GTK_WIDGET(m_impl->view);
    if (view && gtk_widget_get_realized(view) && gtk_widget_get_allocated_width(view) > 1)
        return {gtk_widget_get_allocated_width(view) * s, gtk_widget_get_allocated_height(view) * s};
    return outer_size();
}
PhysicalSize Window::outer_size() const {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(m_impl->window), &w, &h);
    int s = scale_factor();
    return {w * s, h * s};
}
void Window::set_position(PhysicalPosition position) {
    int s = scale_factor();
    gtk_window_move(GTK_WINDOW(m_impl->window), to_logical(position.x, s), to_logical(position.y, s));
}
void Window::set_size(PhysicalSize size) {
    int s = scale_factor();
    int w = std::max(1, to_logical(size.width, s));
    int h = std::max(1, to_logical(size.height, s));
    if (!gtk_window_get_resizable(GTK_WINDOW(m_impl->window)))
        gtk_widget_set_size_request(GTK_WIDGET(m_impl->view), w, h);
    gtk_window_resize(GTK_WINDOW(m_impl->window), w, h);
}
void Window::set_min_size(std::optional<PhysicalSize> size) {
    int s = scale_factor();
    GdkGeometry hints{};
    hints.min_width = size ? to_logical(size->width, s) : 1;
    hints.min_height = size ? to_logical(size->height, s) : 1;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_impl->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

namespace {
bool pointer_root_position(GtkWidget* widget, int& x, int& y) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return false;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return true;
}

// Whether the primary button is down now, as the X server has it (not as the events read so far
// say). A page asks for a move on the press, and its request arrives after the release when
// the two come together (a touchpad tap): the window manager would then wait for a release that
// has already gone by and keep the window on the pointer.
bool primary_button_held(GtkWidget* widget) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gdk || !pointer)
        return false;
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}
} // namespace

Result<void> Window::start_dragging() {
    int x = 0, y = 0;
    if (!pointer_root_position(m_impl->window, x, y))
        return fail(k_window_error_code, "no pointer to drag the window with");
    // The button went up before the request came: a click, with nothing left to move.
    if (!primary_button_held(m_impl->window))
        return {};
    gtk_window_begin_move_drag(GTK_WINDOW(m_impl->window), 1, x, y, gtk_get_current_event_time());
    return {};
}

Result<void> Window::start_resize_dragging(std::string_view edge) {
    static const std::pair<std::string_view, GdkWindowEdge> k_edges[] = {
        {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
        {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
    };
    for (auto [name, value] : k_edges)
        if (name == edge) {
            int x = 0, y = 0;
            if (!pointer_root_position(m_impl->window, x, y))
                return fail(k_window_error_code, "no pointer to resize the window with");
            gtk_window_begin_resize_drag(GTK_WINDOW(m_impl->window), value, 1, x, y, gtk_get_current_event_time());
            return {};
        }
    return fail(k_window_error_code, "unknown resize direction " + std::string(edge));
}

Result<void> Window::navigate(std::string_view url) {
    std::string full = app_page_url(url);
    if (!is_app_url(full) && full != "about:blank")
        return fail(k_window_error_code, "not an app page: " + full);
    webkit_web_view_load_uri(m_impl->view, full.c_str());
    return {};
}

std::string Window::url() const {
    const char* uri = m_impl->view ? webkit_web_view_get_uri(m_impl->view) : nullptr;
    return uri ? uri : "";
}

void Window::load_html(std::string_view html, std::string_view base_uri) {
    std::string text(html), base(base_uri);
    webkit_web_view_load_html(m_impl->view, text.c_str(), base.empty() ? nullptr : base.c_str());
}

void Window::evaluate_script(std::string_view script) {
    webkit_web_view_evaluate_javascript(m_impl->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void* Window::native_web_view() const { return m_impl->view; }
void* Window::native_window() const { return m_impl->window; }

} // namespace velm::shell

namespace velm::shell {

std::vector<ScreenRect> covered_parts(const ScreenRect& page, int scale, const std::vector<ScreenRect>& over) {
    std::vector<ScreenRect> parts;
    const int s = std::max(1, scale);
    for (const ScreenRect& r : over) {
        int left = std::max(r.x, page.x), top = std::max(r.y, page.y);
        int right = std::min(r.x + r.width, page.x + page.width), bottom = std::min(r.y + r.height, page.y + page.height);
        if (right <= left || bottom <= top)
            continue;
        // Rounded outwards, so that a part covered by a fraction of a CSS pixel counts as covered.
        int x = (left - page.x) / s, y = (top - page.y) / s;
        parts.push_back({x, y, (right - page.x + s - 1) / s - x, (bottom - page.y + s - 1) / s - y});
    }
    return parts;
}

void Application::Impl::schedule_covered_report() {
    if (covered_report_pending || !core || core->main_loop->ended())
        return;
    covered_report_pending = true;
    core->main_loop->post([core = core] {
        if (auto* app = core->app) {
            app->impl().covered_report_pending = false;
            app->impl().report_covered();
        }
    });
}

namespace {

// The page's area on the screen, in physical pixels (nothing while it is not mapped).
std::optional<ScreenRect> page_on_screen(const Window::Impl& w) {
    if (w.destroyed || !gtk_widget_get_mapped(w.window) || !w.view)
        return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.view));
    if (!gdk || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED))
        return std::nullopt;
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    int s = gtk_widget_get_scale_factor(w.window);
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(w.view));
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(w.view));
    return ScreenRect{x * s, y * s, width * s, height * s};
}

} // namespace

void Application::Impl::report_covered() {
    const bool anyone_listens = std::any_of(windows.begin(), windows.end(), [](const auto& entry) {
        const Window::Impl& w = entry.second->impl();
        return !w.always_on_top && w.listened.find(k_covered_event) != w.listened.end();
    });
    if (!anyone_listens)
        return;
    std::vector<ScreenRect> above;
    for (const auto& [label, window] : windows) {
        const Window::Impl& w = window->impl();
        if (w.always_on_top)
            if (auto rect = page_on_screen(w))
                above.push_back(*rect);
    }
    for (const auto& [label, window] : windows) {
        Window::Impl& w = window->impl();
        if (w.always_on_top || w.listened.find(k_covered_event) == w.listened.end())
            continue;
        auto page = page_on_screen(w);
        if (!page)
            continue;
        nlohmann::json list = nlohmann::json::array();
        for (const ScreenRect& r : covered_parts(*page, gtk_widget_get_scale_factor(w.window), above))
            list.push_back({{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}});
        nlohmann::json payload{{"windows", std::move(list)}};
        std::string text = payload.dump();
        if (text == w.last_covered)
            continue;
        w.last_covered = std::move(text);
        emit_own(w, k_covered_event, payload);
    }
}

} // namespace velm::shell
