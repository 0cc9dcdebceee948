#include "shell/shell_internal.hpp"

#include <libsoup/soup.h>
#include <optional>
#include <sys/stat.h>

namespace velm::shell {

namespace {

constexpr std::string_view k_ipc_path = "/ipc/";

// What goes back to the page: the answer envelope as text, or the bytes of a bytes answer, which
// only a response body can carry as they are.
struct Outgoing {
    bool is_bytes = false;
    std::string text;
    Bytes bytes;
};

std::string ok_envelope_of(const RawAnswer& answer) {
    // The value's text goes in as it is, copied once, straight into the envelope: large answers
    // are never parsed back into a tree here, and a kept answer text stays with its keeper.
    std::string text;
    if (answer.kind == RawAnswer::Kind::json_text)
        text.reserve(answer.json_text().size() + 20);
    text.append(R"({"ok":true,"value":)");
    append_answer_text(answer, text);
    text.push_back('}');
    return text;
}

// Carries one answer back to where the page waits, on the main thread, whatever thread gave it.
// `bytes_as_body`: the answer travels as a response body, so bytes go back as they are.
Responder main_thread_responder(const std::shared_ptr<HandleCore>& core, std::function<void(Outgoing)> finish,
                                bool bytes_as_body) {
    auto deliver = [core, finish](Outgoing out) {
        if (Application::is_main_thread())
            finish(std::move(out));
        else
            post_to_main(core, [finish, out = std::move(out)]() mutable { finish(std::move(out)); });
    };
    return Responder(
        [deliver](bool ok, AnswerValue value) { deliver(Outgoing{false, answer_envelope(ok, value), {}}); },
        [deliver, bytes_as_body](RawAnswer answer) {
            if (bytes_as_body && answer.kind == RawAnswer::Kind::bytes)
                deliver(Outgoing{true, {}, std::move(answer.bytes)});
            else
                deliver(Outgoing{false, ok_envelope_of(answer), {}});
        });
}

// JSON answers at least this long reach the page as the argument of a function call on the page
// (`window.__VELM_IPC__.answer(id, text)`) instead of as the reply to its script message, when the
// call asked for it by giving an answer id. WebKitGTK copies a reply string several times on its
// way; a string argument of webkit_web_view_call_async_javascript_function arrived in about half
// the time in the same runs, and a scheme response body, read 8 KiB at a time, slowest of all.
constexpr std::size_t k_answer_by_call_bytes = 64 * 1024;
// What the script message is answered with when its answer went by function call.
constexpr std::string_view k_answered_by_call = R"({"ok":true,"byCall":true})";

// Page-given answer ids are whole numbers a JavaScript number holds exactly.
std::optional<double> answer_id_of(const nlohmann::json& message) {
    auto it = message.find("answer");
    if (it == message.end() || !it->is_number_unsigned())
        return std::nullopt;
    auto id = it->get<std::uint64_t>();
    if (id > (std::uint64_t{1} << 53))
        return std::nullopt;
    return static_cast<double>(id);
}

// Hands the answer text to the page's own answer function; false when it cannot go that way (the
// text is not UTF-8, which a GVariant string must be), so the caller replies as usual.
bool answer_by_call(WebKitWebView* view, double id, std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return false;
    // The variant borrows the text with its terminating NUL: 4 MB are not copied once more here.
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GVariant* text_value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
    g_bytes_unref(bytes);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "id", g_variant_new_double(id));
    g_variant_dict_insert_value(&arguments, "text", text_value);
    webkit_web_view_call_async_javascript_function(
        view, "window.__VELM_IPC__ && window.__VELM_IPC__.answer && window.__VELM_IPC__.answer(id, text)", -1,
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
    return true;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Window::Impl*>(data);
    auto* app = window->app;
    GRef<JSCContext> context = GRef<JSCContext>::ref(jsc_value_get_context(value));
    webkit_script_message_reply_ref(reply);
    auto held = std::shared_ptr<WebKitScriptMessageReply>(reply, webkit_script_message_reply_unref);

    std::string command;
    nlohmann::json args = nlohmann::json::object();
    std::optional<double> answer_id;
    bool parsed = false;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        auto message = nlohmann::json::parse(text ? text : "", nullptr, false);
        g_free(text);
        if (message.is_object() && message.contains("cmd") && message["cmd"].is_string()) {
            command = message["cmd"].get<std::string>();
            if (auto it = message.find("args"); it != message.end() && !it->is_null())
                args = *it;
            answer_id = answer_id_of(message);
            parsed = true;
        }
    }
    GRef<WebKitWebView> view = GRef<WebKitWebView>::ref(window->view);
    Responder answer = main_thread_responder(
        app->core,
        [held, context, app, view, answer_id](Outgoing out) {
            // Only the page that asked, while it is still one of ours, gets the answer this way.
            Window::Impl* asking = view ? app->window_of_view(view.get()) : nullptr;
            if (answer_id && out.text.size() >= k_answer_by_call_bytes && asking && asking->shows_app_page() &&
                answer_by_call(view.get(), *answer_id, out.text)) {
                JSCValue* marker = jsc_value_new_string(context.get(), std::string(k_answered_by_call).c_str());
                webkit_script_message_reply_return_value(held.get(), marker);
                g_object_unref(marker);
                return;
            }
            JSCValue* result = jsc_value_new_string(context.get(), out.text.c_str());
            webkit_script_message_reply_return_value(held.get(), result);
            g_object_unref(result);
        },
        false);
    if (!parsed) {
        answer.reject("malformed command call");
        return TRUE;
    }
    app->dispatch(*window, std::move(command), std::move(args), {}, std::move(answer));
    return TRUE;
}

void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type, GBytes* body,
                 std::string_view allow_origin = {}, std::string_view cache = "no-store") {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // The header set replaces what set_content_type would give, so Content-Type goes in here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", std::string(content_type).c_str());
    if (!allow_origin.empty())
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(allow_origin).c_str());
    soup_message_headers_replace(headers, "Cache-Control", std::string(cache).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text, std::string_view allow_origin = {}) {
    GBytes* body = g_bytes_new(text.data(), text.size());
    finish_with(request, status, "text/plain; charset=utf-8", body, allow_origin);
    g_bytes_unref(body);
}

Window::Impl* requesting_window(Application::Impl& app, WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    return view ? app.window_of_view(view) : nullptr;
}

// Reads the request body in pieces straight into `dst`: nothing is buffered twice.
class BodyStream {
  public:
    explicit BodyStream(WebKitURISchemeRequest* request) : m_stream(webkit_uri_scheme_request_get_http_body(request)) {}
    ~BodyStream() {
        if (m_stream)
            g_object_unref(m_stream);
    }
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;
    std::size_t read(std::uint8_t* dst, std::size_t n) {
        if (!m_stream)
            return 0;
        gssize got = g_input_stream_read(m_stream, dst, std::min<std::size_t>(n, G_MAXSSIZE), nullptr, nullptr);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

  private:
    GInputStream* m_stream;
};

Bytes read_body(WebKitURISchemeRequest* request) {
    Bytes bytes;
    BodyStream stream(request);
    std::size_t size = 0;
    for (;;) {
        if (bytes.size() - size < 64 * 1024)
            bytes.resize(std::max<std::size_t>(bytes.size() * 2, 256 * 1024));
        std::size_t n = stream.read(bytes.data() + size, bytes.size() - size);
        if (n == 0)
            break;
        size += n;
    }
    bytes.resize(size);
    bytes.shrink_to_fit();
    return bytes;
}

void finish_bytes(WebKitURISchemeRequest* request, Bytes bytes) {
    auto* owned = new Bytes(std::move(bytes));
    GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
    finish_with(request, 200, "application/octet-stream", body, k_app_origin);
    g_bytes_unref(body);
}

void finish_json(WebKitURISchemeRequest* request, std::string text) {
    auto* owned = new std::string(std::move(text));
    GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    finish_with(request, 200, "application/json", body, k_app_origin);
    g_bytes_unref(body);
}

Headers read_headers(WebKitURISchemeRequest* request) {
    Headers headers;
    SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
    if (!soup)
        return headers;
    soup_message_headers_foreach(
        soup,
        [](const char* name, const char* value, gpointer data) {
            (*static_cast<Headers*>(data))[name] = value ? value : "";
        },
        &headers);
    return headers;
}

void serve_ipc(Application::Impl& app, WebKitURISchemeRequest* request, std::string_view path) {
    Window::Impl* window = requesting_window(app, request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    auto name = percent_decode(path.substr(k_ipc_path.size()));
    if (!window || !method || std::string_view(method) != "POST" || !name || name->empty()) {
        finish_text(request, 400, "bad command request");
        return;
    }
    g_object_ref(request);
    auto held = std::shared_ptr<WebKitURISchemeRequest>(request, g_object_unref);
    Responder answer = main_thread_responder(
        app.core,
        [held](Outgoing out) {
            if (out.is_bytes)
                finish_bytes(held.get(), std::move(out.bytes));
            else
                finish_json(held.get(), std::move(out.text));
        },
        true);
    Headers headers = read_headers(request);
    auto marker = headers.find(k_body_call_header);
    if (marker == headers.end()) {
        app.dispatch(*window, std::move(*name), read_body(request), std::move(headers), std::move(answer));
        return;
    }
    // A JSON call too large for a script string: its arguments and byte lists are the body.
    auto layout = headers.find(k_body_parts_header);
    if (marker->second != "json" || layout == headers.end()) {
        answer.reject("malformed command call");
        return;
    }
    std::expected<BodyCall, std::string> body = std::unexpected(std::string("malformed command call"));
    try {
        BodyStream stream(request);
        body = read_body_call(layout->second, [&stream](std::uint8_t* dst, std::size_t n) { return stream.read(dst, n); });
    } catch (const std::bad_alloc&) {
        body = std::unexpected(std::string("malformed command call: too large"));
    }
    if (!body) {
        answer.reject(body.error());
        return;
    }
    headers.erase(std::string(k_body_call_header));
    headers.erase(std::string(k_body_parts_header));
    app.dispatch(*window, std::move(*name), std::move(body->args), std::move(headers), std::move(answer),
                 std::move(body->byte_args));
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<Application::Impl*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string prefix = std::string(k_app_origin) + "/";
    if (!uri.starts_with(prefix)) {
        finish_text(request, 404, "not found");
        return;
    }
    std::string path = "/" + uri.substr(prefix.size());
    if (auto cut = path.find_first_of("?#"); cut != std::string::npos)
        path.resize(cut);
    if (path.starts_with(k_ipc_path)) {
        serve_ipc(app, request, path);
        return;
    }
    auto decoded = percent_decode(path);
    if (!decoded) {
        finish_text(request, 400, "bad path");
        return;
    }
    if (*decoded == "/")
        *decoded = "/index.html";
    const EmbeddedFile* file = find_embedded(*app.assets, *decoded);
    if (!file) {
        finish_text(request, 404, "not found");
        return;
    }
    auto bytes = decompress_embedded(*file);
    if (!bytes) {
        finish_text(request, 500, bytes.error().message);
        return;
    }
    auto* owned = new std::string(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    std::string mime(mime_type_for(*decoded));
    if (mime.starts_with("text/") || mime == "application/json")
        mime += "; charset=utf-8";
    // WebKit keeps no cache for custom schemes, so each window's load comes here; unpacking a
    // page's files takes a few milliseconds, which keeps a decompressed copy from paying off.
    finish_with(request, 200, mime, body, k_app_origin);
    g_bytes_unref(body);
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<Application::Impl*>(data);
    Window::Impl* window = requesting_window(app, request);
    // Local files are shown only to the app's own pages.
    if (!window || !window->shows_app_page()) {
        finish_text(request, 403, "forbidden", k_app_origin);
        return;
    }
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view rest = uri;
    if (!rest.starts_with(k_asset_prefix)) {
        finish_text(request, 403, "forbidden", k_app_origin);
        return;
    }
    rest.remove_prefix(k_asset_prefix.size());
    // The remainder is the whole absolute path, usually encoded as one component ("%2Fhome%2F…").
    std::string encoded = rest.starts_with('/') || rest.starts_with("%2F") || rest.starts_with("%2f")
                              ? std::string(rest)
                              : "/" + std::string(rest);
    auto resolved = resolve_asset_path(encoded, app.asset_roots);
    if (resolved.check == AssetCheck::forbidden) {
        finish_text(request, 403, "forbidden", k_app_origin);
        return;
    }
    if (resolved.check == AssetCheck::not_found) {
        finish_text(request, 404, "not found", k_app_origin);
        return;
    }
    // Streamed from the file: a large background picture is not read into memory first.
    GFile* file = g_file_new_for_path(resolved.file.c_str());
    GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
    g_object_unref(file);
    struct stat st {};
    if (!stream || ::stat(resolved.file.c_str(), &st) != 0) {
        if (stream)
            g_object_unref(stream);
        finish_text(request, 404, "not found", k_app_origin);
        return;
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), st.st_size);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", std::string(mime_type_for(resolved.file.native())).c_str());
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(k_app_origin).c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

} // namespace

void connect_bridge(Window::Impl& window) {
    g_signal_connect(window.content_manager.get(), "script-message-with-reply-received::velm",
                     G_CALLBACK(on_script_message), &window);
}

void register_schemes(Application::Impl& app) {
    WebKitWebContext* context = app.context.get();
    webkit_web_context_register_uri_scheme(context, "app", on_app_scheme, &app, nullptr);
    webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {"app", "asset"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
}

void Application::Impl::dispatch(Window::Impl& window, std::string command, Payload payload, Headers headers,
                                 Responder answer, ByteArgs byte_args) {
    Origin origin = window.shows_app_page() ? Origin::local : Origin::remote;
    if (check_access(*permissions, command, window.label, window.label, origin) == Access::refused) {
        answer.reject(refusal_text(command));
        return;
    }
    if (is_family_command(command)) {
        try {
            if (!serve_builtin(window, command, payload, answer))
                answer.reject("Command " + command + " not found");
        } catch (const std::exception& e) {
            answer.reject(std::string(e.what()));
        }
        return;
    }
    CommandCall call{command,         std::move(payload), std::move(headers), WindowRef{window.label},
                     handle,          std::move(answer),  std::move(byte_args)};
    // A handler that takes the call answers it; one that declines leaves it with us.
    try {
        if (!command_handler || !command_handler(std::move(call)))
            call.answer.reject("Command " + command + " not found");
    } catch (const std::exception& e) {
        call.answer.reject(serialize_app_error(new_app_error("internal", e.what())));
    } catch (...) {
        call.answer.reject(serialize_app_error(new_app_error("internal", "command failed")));
    }
}

} // namespace velm::shell
