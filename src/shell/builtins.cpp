// The shell's own functions that pages call as "plugin:<family>|<command>": app facts, events,
// the calling window, dialogs, clipboard, images and the opener.

#include "shell/dialog_paths.hpp"
#include "shell/manifest.hpp"
#include "shell/shell_internal.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <memory>

namespace velm::shell {

namespace {

using json = nlohmann::json;

const json& args_of(const Payload& payload) {
    static const json empty = json::object();
    const json* value = std::get_if<json>(&payload);
    return value && value->is_object() ? *value : empty;
}

std::optional<std::string> text_arg(const json& args, std::string_view key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

json position_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
json size_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }

json monitor_json(GdkMonitor* monitor) {
    if (!monitor)
        return nullptr;
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model ? json(model) : json(nullptr)},
            {"position", {{"x", geometry.x * scale}, {"y", geometry.y * scale}}},
            {"size", {{"width", geometry.width * scale}, {"height", geometry.height * scale}}},
            {"workArea",
             {{"position", {{"x", work.x * scale}, {"y", work.y * scale}}},
              {"size", {{"width", work.width * scale}, {"height", work.height * scale}}}}},
            {"scaleFactor", scale}};
}

// ---- window -------------------------------------------------------------------------------------

bool serve_window(Window::Impl& w, std::string_view command, const json& args, Responder& answer) {
    Window& win = *w.owner;
    GdkDisplay* display = gtk_widget_get_display(w.window);
    auto ok = [&](json value = nullptr) { answer.resolve(std::move(value)); };
    auto done = [&](Result<void> result) {
        if (result)
            ok();
        else
            answer.reject(result.error().message);
    };
    if (command == "show") {
        // {activate: false}: a window that appears beside the one the user works in, not in its place.
        if (auto it = args.find("activate"); it != args.end() && it->is_boolean() && !it->get<bool>())
            win.show_without_activation();
        else
            win.show();
        ok();
    } else if (command == "hide") {
        win.hide();
        ok();
    } else if (command == "close") {
        // Answer first: the window (and its page) may be gone once the close goes through.
        ok();
        win.close();
    } else if (command == "minimize") {
        win.minimize();
        ok();
    } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
        win.toggle_maximize();
        ok();
    } else if (command == "set_focus") {
        win.focus();
        ok();
    } else if (command == "set_always_on_top") {
        auto it = args.find("value");
        if (it == args.end() || !it->is_boolean()) {
            answer.reject("set_always_on_top expects a boolean value");
            return true;
        }
        win.set_always_on_top(it->get<bool>());
        ok();
    } else if (command == "start_dragging") {
        done(win.start_dragging());
    } else if (command == "start_resize_dragging") {
        done(win.start_resize_dragging(text_arg(args, "value").value_or("")));
    } else if (command == "set_position") {
        auto it = args.find("value");
        if (it == args.end() || !it->is_object() || !(*it)["x"].is_number() || !(*it)["y"].is_number()) {
            answer.reject("set_position expects {x, y}");
            return true;
        }
        win.set_position({(*it)["x"].get<int>(), (*it)["y"].get<int>()});
        ok();
    } else if (command == "set_size") {
        auto it = args.find("value");
        if (it == args.end() || !it->is_object() || !(*it)["width"].is_number() || !(*it)["height"].is_number()) {
            answer.reject("set_size expects {width, height}");
            return true;
        }
        win.set_size({(*it)["width"].get<int>(), (*it)["height"].get<int>()});
        ok();
    } else if (command == "is_maximized") {
        ok(win.is_maximized());
    } else if (command == "is_visible") {
        ok(win.is_visible());
    } else if (command == "is_focused") {
        ok(bool(gtk_window_has_toplevel_focus(GTK_WINDOW(w.window))));
    } else if (command == "is_always_on_top") {
        ok(win.is_always_on_top());
    } else if (command == "is_decorated") {
        ok(bool(gtk_window_get_decorated(GTK_WINDOW(w.window))));
    } else if (command == "is_resizable") {
        ok(bool(gtk_window_get_resizable(GTK_WINDOW(w.window))));
    } else if (command == "is_minimized") {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        ok(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0);
    } else if (command == "is_fullscreen") {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        ok(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    } else if (command == "is_maximizable" || command == "is_minimizable" || command == "is_closable" ||
               command == "is_enabled") {
        ok(true);
    } else if (command == "title") {
        ok(win.title());
    } else if (command == "scale_factor") {
        ok(win.scale_factor());
    } else if (command == "outer_position") {
        ok(position_json(win.outer_position()));
    } else if (command == "inner_position") {
        ok(position_json(win.inner_position()));
    } else if (command == "inner_size") {
        ok(size_json(win.inner_size()));
    } else if (command == "outer_size") {
        ok(size_json(win.outer_size()));
    } else if (command == "cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        int x = 0, y = 0;
        if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        int s = win.scale_factor();
        ok(position_json({x * s, y * s}));
    } else if (command == "current_monitor") {
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        ok(monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display)));
    } else if (command == "primary_monitor") {
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        if (!primary && gdk_display_get_n_monitors(display) > 0)
            primary = gdk_display_get_monitor(display, 0);
        ok(monitor_json(primary));
    } else if (command == "available_monitors") {
        json list = json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        ok(std::move(list));
    } else if (command == "monitor_from_point") {
        int s = win.scale_factor();
        int x = args.value("x", 0) / std::max(1, s);
        int y = args.value("y", 0) / std::max(1, s);
        ok(monitor_json(gdk_display_get_monitor_at_point(display, x, y)));
    } else if (command == "theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        ok(dark ? "dark" : "light");
    } else if (command == "get_all_windows") {
        ok(w.app->owner->window_labels());
    } else {
        return false;
    }
    return true;
}

// ---- dialogs ------------------------------------------------------------------------------------

std::string case_free_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Extensions are names, not patterns.
            continue;
        } else {
            pattern += c;
        }
    }
    return pattern;
}

constexpr const char* kFilterExtension = "velm-filter-extension";

void add_filters(GtkFileChooser* chooser, const json& filters) {
    if (!filters.is_array())
        return;
    for (const auto& filter : filters) {
        if (!filter.is_object())
            continue;
        GtkFileFilter* gf = gtk_file_filter_new();
        gtk_file_filter_set_name(gf, filter.value("name", std::string()).c_str());
        bool first = true;
        if (auto it = filter.find("extensions"); it != filter.end() && it->is_array())
            for (const auto& ext : *it)
                if (ext.is_string()) {
                    std::string e = ext.get<std::string>();
                    gtk_file_filter_add_pattern(gf, e == "*" ? "*" : case_free_pattern(e).c_str());
                    // What a save adds to a name typed without extension while this filter is chosen.
                    if (std::exchange(first, false) && e != "*" &&
                        e.find_first_of("*?[]/") == std::string::npos)
                        g_object_set_data_full(G_OBJECT(gf), kFilterExtension, g_strdup(e.c_str()), g_free);
                }
        gtk_file_chooser_add_filter(chooser, gf);
    }
}

struct DialogState {
    Responder answer;
    GtkFileChooserNative* native = nullptr;
    bool multiple = false;
    bool save = false;
};

// GTK's own words for a file about to be replaced, in the user's language.
std::string gtk_text(const char* msgid) {
    return g_dgettext("gtk30", msgid);
}

// The chooser asked about the name as typed; a name that took the filter's extension is another
// file, so its replacement is asked about here, as the chooser would have. No means no file.
void confirm_replace(GtkWindow* parent, std::string path, Responder answer) {
    std::filesystem::path p(path);
    std::string name = p.filename().string();
    std::string folder = p.parent_path().filename().string();
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, gtk_text("A file named “%s” already exists.  Do you want to replace it?").c_str(),
        name.c_str());
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        gtk_text("The file already exists in “%s”.  Replacing it will overwrite its contents.").c_str(),
        folder.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), gtk_text("_Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), gtk_text("_Replace").c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_title(GTK_WINDOW(dialog), manifest::product_name.data());
    struct Pending {
        Responder answer;
        std::string path;
    };
    auto* pending = new Pending{std::move(answer), std::move(path)};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* held = static_cast<Pending*>(data);
                         held->answer.resolve(response == GTK_RESPONSE_ACCEPT ? json(held->path)
                                                                              : json(nullptr));
                         delete held;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* state = static_cast<DialogState*>(data);
    json result = nullptr;
    bool ask_replace = false;
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        json paths = json::array();
        for (GSList* it = files; it; it = it->next) {
            paths.push_back(static_cast<char*>(it->data));
            g_free(it->data);
        }
        g_slist_free(files);
        if (state->multiple)
            result = paths.empty() ? json(nullptr) : paths;
        else if (paths.size() == 1)
            result = paths[0];
        // The filter the user chose names the type: a name typed without extension takes its
        // extension, as the save dialogs of other systems do.
        if (state->save && result.is_string()) {
            GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
            const char* extension =
                filter ? static_cast<const char*>(g_object_get_data(G_OBJECT(filter), kFilterExtension))
                       : nullptr;
            std::string typed = result.get<std::string>();
            std::string path = with_filter_extension(typed, extension ? extension : "");
            std::error_code ec;
            ask_replace = path != typed && std::filesystem::exists(path, ec);
            result = std::move(path);
        }
    }
    if (ask_replace)
        confirm_replace(gtk_native_dialog_get_transient_for(dialog), result.get<std::string>(),
                        std::move(state->answer));
    else
        state->answer.resolve(std::move(result));
    g_object_unref(state->native);
    delete state;
}

void file_dialog(Window::Impl& w, bool save, const json& args, Responder& answer) {
    json options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    bool directory = !save && options.value("directory", false);
    bool multiple = !save && options.value("multiple", false);
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                       : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = options.value("title", std::string());
    GtkFileChooserNative* native = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                               GTK_WINDOW(w.window), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.value("filters", json::array()));
    if (auto path = text_arg(options, "defaultPath"); path && !path->empty()) {
        std::filesystem::path p(*path);
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else {
            if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
                gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            if (save)
                gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
            else if (std::filesystem::exists(p, ec))
                gtk_file_chooser_set_filename(chooser, p.c_str());
        }
    }
    auto* state = new DialogState{std::move(answer), native, multiple, save};
    g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), state);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void message_dialog(Window::Impl& w, const json& args, Responder& answer) {
    std::string text = args.value("message", std::string());
    std::string title = args.value("title", std::string());
    std::string kind = args.value("kind", std::string("info"));
    std::string buttons = args.value("buttons", std::string("Ok"));
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    GtkButtonsType gb = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL : buttons == "YesNo" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
    if (buttons == "YesNo" && type == GTK_MESSAGE_INFO)
        type = GTK_MESSAGE_QUESTION;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(w.window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, gb, "%s", title.empty() ? text.c_str() : title.c_str());
    if (!title.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? manifest::product_name.data() : title.c_str());
    auto* held = new Responder(std::move(answer));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* responder = static_cast<Responder*>(data);
                         responder->resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                         delete responder;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     held);
    gtk_widget_show(dialog);
}

// ---- images and clipboard -----------------------------------------------------------------------

Result<GRef<GdkPixbuf>> decode_image(const Bytes& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) && gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
        std::string message = error ? error->message : "cannot decode the image";
        if (error)
            g_error_free(error);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return fail("image", message);
    }
    auto pixbuf = GRef<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
    if (!pixbuf)
        return fail("image", "cannot decode the image");
    return pixbuf;
}

std::optional<Bytes> bytes_of(const Payload& payload) {
    if (const Bytes* raw = std::get_if<Bytes>(&payload))
        return *raw;
    const json& args = args_of(payload);
    auto it = args.find("bytes");
    if (it == args.end() || !it->is_array())
        return std::nullopt;
    Bytes out;
    out.reserve(it->size());
    for (const auto& b : *it) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return out;
}

GdkPixbuf* image_arg(Application::Impl& app, const json& args, std::string_view key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned())
        return nullptr;
    auto found = app.images.find(it->get<std::uint32_t>());
    return found == app.images.end() ? nullptr : found->second.get();
}

// A picture another program put on the clipboard reaches the page's paste event with no file, so
// the page asks the shell which of its picture types the clipboard offers, then for those bytes as
// they are.
bool is_image_mime(std::string_view type) {
    if (!type.starts_with("image/") || type.size() > 64 || type.size() == 6)
        return false;
    return std::all_of(type.begin() + 6, type.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
    });
}

void clipboard_image_type(GtkClipboard* clipboard, const json& args, Responder& answer) {
    std::vector<std::string> wanted;
    if (auto it = args.find("types"); it != args.end() && it->is_array())
        for (const auto& type : *it)
            if (type.is_string() && is_image_mime(type.get<std::string>()))
                wanted.push_back(type.get<std::string>());
    if (wanted.empty()) {
        answer.reject("image_type expects a list of image types");
        return;
    }
    struct Ask {
        Responder answer;
        std::vector<std::string> wanted;
    };
    gtk_clipboard_request_targets(
        clipboard,
        [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
            std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
            std::vector<std::string> offered;
            for (gint i = 0; i < count; ++i) {
                gchar* name = gdk_atom_name(atoms[i]);
                offered.emplace_back(name ? name : "");
                g_free(name);
            }
            for (const auto& type : ask->wanted)
                if (std::find(offered.begin(), offered.end(), type) != offered.end()) {
                    ask->answer.resolve(type);
                    return;
                }
            ask->answer.resolve(nullptr);
        },
        new Ask{std::move(answer), std::move(wanted)});
}

void clipboard_read_image(GtkClipboard* clipboard, const json& args, Responder& answer) {
    auto type = text_arg(args, "type");
    if (!type || !is_image_mime(*type)) {
        answer.reject("read_image expects an image type");
        return;
    }
    gtk_clipboard_request_contents(
        clipboard, gdk_atom_intern(type->c_str(), FALSE),
        [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
            std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
            gint length = selection ? gtk_selection_data_get_length(selection) : -1;
            const guchar* bytes = selection ? gtk_selection_data_get_data(selection) : nullptr;
            if (length <= 0 || !bytes) {
                responder->reject("the clipboard holds no such image");
                return;
            }
            responder->resolve_bytes(Bytes(bytes, bytes + length));
        },
        new Responder(std::move(answer)));
}

// ---- opener -------------------------------------------------------------------------------------

void launch_uri(const std::string& uri, Responder answer) {
    auto* held = new Responder(std::move(answer));
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* responder = static_cast<Responder*>(data);
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error))
                responder->resolve(nullptr);
            else {
                responder->reject(std::string(error ? error->message : "cannot open"));
                if (error)
                    g_error_free(error);
            }
            delete responder;
        },
        held);
}

void open_url(Application::Impl& app, const json& args, Responder& answer) {
    auto url = text_arg(args, "url");
    if (!url) {
        answer.reject("open_url expects a url");
        return;
    }
    std::string program = text_arg(args, "with").value_or("");
    if (auto refusal = opener_refusal(*app.permissions, *url, program); !refusal.empty()) {
        answer.reject(refusal);
        return;
    }
    // The text matched the scope; it must also be a URL the system can take as one.
    if (!g_uri_is_valid(url->c_str(), G_URI_FLAGS_NONE, nullptr)) {
        answer.reject("Not allowed to open url " + *url);
        return;
    }
    launch_uri(*url, std::move(answer));
}

void reveal(const json& args, Responder& answer) {
    auto path = text_arg(args, "path");
    std::error_code ec;
    if (!path || path->empty() || path->front() != '/' || !std::filesystem::exists(*path, ec)) {
        answer.reject("cannot reveal " + path.value_or("") + ": no such file");
        return;
    }
    GFile* file = g_file_new_for_path(path->c_str());
    char* file_uri = g_file_get_uri(file);
    GFile* parent = g_file_get_parent(file);
    char* parent_uri = parent ? g_file_get_uri(parent) : g_strdup(file_uri);
    struct Reveal {
        Responder answer;
        std::string parent_uri;
    };
    auto* state = new Reveal{std::move(answer), parent_uri};
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto fall_back = [](Reveal* s) {
        // No file manager that speaks the interface: open the folder instead.
        launch_uri(s->parent_uri, std::move(s->answer));
        delete s;
    };
    if (!bus) {
        g_variant_builder_clear(&uris);
        fall_back(state);
    } else {
        g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                               [](GObject* source, GAsyncResult* result, gpointer data) {
                                   auto* s = static_cast<Reveal*>(data);
                                   GError* error = nullptr;
                                   GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                                   if (reply) {
                                       g_variant_unref(reply);
                                       s->answer.resolve(nullptr);
                                       delete s;
                                   } else {
                                       g_error_free(error);
                                       launch_uri(s->parent_uri, std::move(s->answer));
                                       delete s;
                                   }
                               },
                               state);
        g_object_unref(bus);
    }
    g_free(file_uri);
    g_free(parent_uri);
    if (parent)
        g_object_unref(parent);
    g_object_unref(file);
}

} // namespace

void reveal_in_file_manager(const std::filesystem::path& file, std::function<void(std::optional<std::string>)> done) {
    auto finish = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
    Responder answer([finish](bool ok, AnswerValue value) {
        if (ok)
            (*finish)(std::nullopt);
        else
            (*finish)(value.is_string() ? value.get<std::string>() : value.dump());
    });
    reveal(json{{"path", file.string()}}, answer);
}

bool Application::Impl::serve_builtin(Window::Impl& w, std::string_view name, const Payload& payload, Responder& answer) {
    auto [family, command] = split_family_command(name);
    const json& args = args_of(payload);
    if (family == "app") {
        if (command == "version")
            answer.resolve(manifest::version);
        else if (command == "name")
            answer.resolve(manifest::product_name);
        else if (command == "identifier")
            answer.resolve(manifest::identifier);
        else if (command == "shell_version")
            answer.resolve(manifest::shell_version);
        else if (command == "bundle_type")
            answer.resolve(nullptr);
        else if (command == "supports_multiple_windows")
            answer.resolve(true);
        else if (command == "register_listener" || command == "remove_listener")
            answer.resolve(nullptr);
        else
            return false;
        return true;
    }
    if (family == "event") {
        auto event = text_arg(args, "event");
        if (!event || !valid_event_name(*event)) {
            answer.reject("invalid event name");
            return true;
        }
        if (command == "listen") {
            ++w.listened[*event];
            answer.resolve(args.value("handler", json(nullptr)));
            // The page registered its handler before asking, so what the handler sends reaches it.
            WindowEvent listening;
            listening.kind = WindowEventKind::listening;
            listening.event_name = *event;
            fire_window_event(w, listening);
            if (auto held = w.held.find(*event); held != w.held.end()) {
                std::string message = std::move(held->second);
                w.held.erase(held);
                w.deliver_event(*event, message, w.label);
            }
        } else if (command == "unlisten") {
            if (auto it = w.listened.find(*event); it != w.listened.end() && --it->second <= 0)
                w.listened.erase(it);
            answer.resolve(nullptr);
        } else if (command == "emit") {
            deliver(*event, args.value("payload", json(nullptr)), std::nullopt);
            answer.resolve(nullptr);
        } else if (command == "emit_to") {
            auto target = text_arg(args, "target");
            if (!target) {
                answer.reject("emit_to expects a target label");
                return true;
            }
            deliver(*event, args.value("payload", json(nullptr)), std::string_view(*target));
            answer.resolve(nullptr);
        } else {
            return false;
        }
        return true;
    }
    if (family == "window")
        return serve_window(w, command, args, answer);
    if (family == "dialog") {
        if (command == "open" || command == "save")
            file_dialog(w, command == "save", args, answer);
        else if (command == "message")
            message_dialog(w, args, answer);
        else
            return false;
        return true;
    }
    if (family == "clipboard-manager") {
        GtkClipboard* clipboard = gtk_clipboard_get_for_display(gtk_widget_get_display(w.window), GDK_SELECTION_CLIPBOARD);
        if (command == "write_text") {
            auto text = text_arg(args, "text");
            if (!text) {
                answer.reject("write_text expects a text");
                return true;
            }
            gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
            gtk_clipboard_store(clipboard);
            answer.resolve(nullptr);
        } else if (command == "read_text") {
            auto* held = new Responder(std::move(answer));
            gtk_clipboard_request_text(clipboard,
                                       [](GtkClipboard*, const gchar* text, gpointer data) {
                                           auto* responder = static_cast<Responder*>(data);
                                           responder->resolve(text ? std::string(text) : std::string());
                                           delete responder;
                                       },
                                       held);
        } else if (command == "image_type") {
            clipboard_image_type(clipboard, args, answer);
        } else if (command == "read_image") {
            clipboard_read_image(clipboard, args, answer);
        } else if (command == "write_image") {
            GdkPixbuf* image = image_arg(*this, args, "image");
            if (!image) {
                answer.reject("write_image expects an image resource");
                return true;
            }
            gtk_clipboard_set_image(clipboard, image);
            gtk_clipboard_store(clipboard);
            answer.resolve(nullptr);
        } else {
            return false;
        }
        return true;
    }
    if (family == "image") {
        if (command == "from_bytes") {
            auto bytes = bytes_of(payload);
            if (!bytes) {
                answer.reject("from_bytes expects image bytes");
                return true;
            }
            auto image = decode_image(*bytes);
            if (!image) {
                answer.reject(image.error().message);
                return true;
            }
            std::uint32_t rid = next_resource_id++;
            images.emplace(rid, std::move(*image));
            answer.resolve(rid);
        } else if (command == "size") {
            GdkPixbuf* image = image_arg(*this, args, "rid");
            if (!image)
                answer.reject("no such image");
            else
                answer.resolve(json{{"width", gdk_pixbuf_get_width(image)}, {"height", gdk_pixbuf_get_height(image)}});
        } else {
            return false;
        }
        return true;
    }
    if (family == "resources" && command == "close") {
        if (auto it = args.find("rid"); it != args.end() && it->is_number_unsigned())
            images.erase(it->get<std::uint32_t>());
        answer.resolve(nullptr);
        return true;
    }
    if (family == "opener") {
        if (command == "open_url")
            open_url(*this, args, answer);
        else if (command == "reveal_item_in_dir")
            reveal(args, answer);
        else
            return false;
        return true;
    }
    return false;
}

} // namespace velm::shell
