#include "shell/shell_internal.hpp"

#include "core/json_reader.hpp"
#include "shell/asset_stream.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <optional>
#include <sys/stat.h>
#include <thread>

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

// Room left in front of an envelope for the script that carries it to the page (see
// answer_by_script), so that a large answer is not copied once more to wrap it.
constexpr std::size_t k_script_room = 64;

std::string ok_envelope_of(RawAnswer answer) {
    constexpr std::string_view head = R"({"ok":true,"value":)";
    constexpr std::size_t room = k_script_room + head.size() + 4;
    // The value's text goes in as it is: large answers are never parsed back into a tree here.
    // Wrapped where it lies when its buffer has room: each copy of 4 MB into fresh memory costs
    // about 12 ms of page faults here.
    // A kept text (the note list) stays with its keeper and is copied once, straight into place.
    if (answer.kind == RawAnswer::Kind::json_text && !answer.shared_text &&
        answer.text.capacity() - answer.text.size() >= room) {
        answer.text.insert(0, head);
        answer.text.push_back('}');
        return std::move(answer.text);
    }
    std::string text;
    text.reserve((answer.kind == RawAnswer::Kind::json_text ? answer.json_text().size() : 0) + room);
    text.append(head);
    append_answer_text(answer, text);
    text.push_back('}');
    return text;
}

constexpr std::string_view k_answer_too_large = "结果过大，无法交给页面（上限 256 MiB）";

// An answer text too long for the page becomes a refusal the page can show.
void bound_answer_text(std::string& text) {
    if (text.size() <= k_max_page_text)
        return;
    g_printerr("velm shell: an answer of %zu bytes was refused, over the page's limit\n", text.size());
    std::string().swap(text);
    text = answer_envelope(false, serialize_app_error(new_app_error("answerTooLarge", k_answer_too_large)));
}

// Carries one answer back to where the page waits, on the main thread, whatever thread gave it.
// `bytes_as_body`: the answer travels as a response body, so bytes go back as they are.
// `finish` holds the asking page's objects (its web view, the script message's reply, the
// request): GObjects of the main thread. A command answered on a pool thread lets go of its
// responder there, and when the page's window has been closed meanwhile that was the last
// reference: WebKit then finalizes the web view off the main thread and aborts the process. So
// `finish` is held once, and only the main thread ever destroys it.
Responder main_thread_responder(const std::shared_ptr<HandleCore>& core, std::function<void(Outgoing)> finish,
                                bool bytes_as_body) {
    using Finish = std::function<void(Outgoing)>;
    std::shared_ptr<Finish> held(new Finish(std::move(finish)), [core](Finish* gone) {
        if (Application::is_main_thread())
            delete gone;
        else
            core->main_loop->post([gone] { delete gone; }); // kept, not freed, once the loop has ended
    });
    auto deliver = [core, held](Outgoing out) {
        if (!out.is_bytes)
            bound_answer_text(out.text);
        if (Application::is_main_thread())
            (*held)(std::move(out));
        else
            core->main_loop->post([held, out = std::move(out)]() mutable { (*held)(std::move(out)); });
    };
    return Responder(
        [deliver](bool ok, AnswerValue value) { deliver(Outgoing{false, answer_envelope(ok, value), {}}); },
        [deliver, bytes_as_body](RawAnswer answer) {
            if (bytes_as_body && answer.kind == RawAnswer::Kind::bytes)
                deliver(Outgoing{true, {}, std::move(answer.bytes)});
            else
                deliver(Outgoing{false, ok_envelope_of(std::move(answer)), {}});
        });
}

// JSON answers at least this long reach the page by a call of its own answer function (see
// answer_by_script, and answer_by_call for text that is not plain JSON) instead of as the reply to
// its script message or the response body, when the call asked for it by giving an answer id.
// WebKitGTK copies a reply string several times on its way, and reads a scheme response body
// 8 KiB at a time, the slowest of all.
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

ChainedScripts g_chained;        // main thread
std::size_t g_chained_unrun = 0; // main thread: handed to WebKit, not yet run

} // namespace

ChainedScripts chained_scripts(bool reset) {
    ChainedScripts now = g_chained;
    if (reset)
        g_chained = ChainedScripts{0, g_chained_unrun};
    return now;
}

namespace {

// Runs data-only scripts in the page one after another. WebKit takes one script in one task of
// the page's main thread, copies and all; the next script goes only when the page has run the last,
// so that WebKit never takes two in one task and the page paints between them. A script that fails
// (the page gone or navigated away) ends the chain. `next` writes the next script into the buffer
// it is given and says false when none is left; the buffer is the chain's own, so what the page
// has run is let go of, or its room reused, as the next one is written.
class ScriptChain {
  public:
    static void start(WebKitWebView* view, std::function<bool(std::string&)> next) {
        (new ScriptChain(view, std::move(next)))->run();
    }

  private:
    ScriptChain(WebKitWebView* view, std::function<bool(std::string&)> next)
        : m_view(GRef<WebKitWebView>::ref(view)), m_next(std::move(next)) {}

    void run() {
        if (!m_next(m_script)) {
            delete this;
            return;
        }
        ++g_chained.sent;
        g_chained.peak_unrun = std::max(g_chained.peak_unrun, ++g_chained_unrun);
        webkit_web_view_evaluate_javascript(m_view.get(), m_script.data(), static_cast<gssize>(m_script.size()), nullptr,
                                            nullptr, nullptr, &ScriptChain::on_done, this);
    }

    static void on_done(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<ScriptChain*>(data);
        --g_chained_unrun;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value)
            g_object_unref(value);
        if (error) {
            g_error_free(error);
            delete self;
            return;
        }
        self->run();
    }

    GRef<WebKitWebView> m_view;
    std::function<bool(std::string&)> m_next;
    std::string m_script;
};

// Carries a large answer whose value is an array (the note list) to the page in runs of whole
// rows, each a data-only script of its own, `f({"id":…,"part":k,"parts":n,"rows":[…]})`, which
// the page joins into the one array: a 3.5 MB list as one script held the page for one long
// stall, where a run of 256 KiB holds it for a few milliseconds. False when the envelope is no
// success whose value is an array of more than one run; the envelope is then left as it was.
bool send_script_rows(WebKitWebView* view, double id, std::string& envelope) {
    constexpr std::size_t run_bytes = 256 * 1024;
    constexpr std::string_view head = R"({"ok":true,"value":)";
    if (envelope.size() < 2 * run_bytes || !envelope.starts_with(head) || envelope.back() != '}')
        return false;
    std::string_view value(envelope.data() + head.size(), envelope.size() - head.size() - 1);
    auto runs = json_array_runs(value, run_bytes);
    if (!runs || runs->size() < 2)
        return false;
    for (auto& run : *runs)
        run.begin += head.size(), run.end += head.size();
    ScriptChain::start(view, [id, envelope = std::move(envelope), runs = std::move(*runs),
                              at = std::size_t{0}](std::string& script) mutable {
        if (at == runs.size())
            return false;
        const ArrayRun& run = runs[at];
        char part_head[160];
        int n = std::snprintf(part_head, sizeof part_head,
                              R"(window.__VELM_IPC__.answerValue({"id":%.0f,"part":%zu,"parts":%zu,"rows":[)", id, at,
                              runs.size());
        script.assign(part_head, static_cast<std::size_t>(n));
        script.append(envelope, run.begin, run.end - run.begin);
        script.append("]})");
        ++at;
        return true;
    });
    return true;
}

// Carries a large answer whose value is a record with texts of megabytes (a note) to the page
// with each such text in parts of its own, data-only scripts
// `f({"id":…,"text":k,"part":i,"parts":n,"chunk":"…"})`, and then the record with those texts left
// empty and their keys named, `f({"id":…,"envelope":…,"texts":[…]})`; the page joins each text's
// parts and puts it back. JavaScriptCore reads a script's strings in the one task that runs it:
// a 15 MB note as one script held the page for a third of a second. False when the envelope is
// no success whose value is a record holding such a text; the envelope is then left as it was.
bool send_script_texts(WebKitWebView* view, double id, std::string& envelope) {
    constexpr std::size_t part_bytes = 1u << 20;
    constexpr std::string_view head = R"({"ok":true,"value":)";
    if (envelope.size() < 2 * part_bytes || !envelope.starts_with(head) || envelope.back() != '}')
        return false;
    std::string_view value(envelope.data() + head.size(), envelope.size() - head.size() - 1);
    auto members = json_long_string_members(value, 2 * part_bytes);
    if (!members || members->empty())
        return false;
    std::vector<std::string> scripts;
    std::string rest(envelope.data(), head.size());
    std::size_t copied = head.size();
    std::string keys = "[";
    for (std::size_t k = 0; k < members->size(); ++k) {
        const auto& member = (*members)[k];
        std::size_t inside = head.size() + member.value_begin + 1;
        std::string_view text(envelope.data() + inside, member.value_end - member.value_begin - 2);
        std::size_t from = 0;
        auto cuts = json_string_cuts(text, part_bytes);
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            char part_head[200];
            int n = std::snprintf(part_head, sizeof part_head,
                                  R"(window.__VELM_IPC__.answerValue({"id":%.0f,"text":%zu,"part":%zu,"parts":%zu,"chunk":")",
                                  id, k, i, cuts.size());
            std::string script(part_head, static_cast<std::size_t>(n));
            script.append(text.substr(from, cuts[i] - from));
            script.append("\"})");
            scripts.push_back(std::move(script));
            from = cuts[i];
        }
        rest.append(envelope, copied, head.size() + member.value_begin - copied);
        rest.append("\"\"");
        copied = head.size() + member.value_end;
        if (k > 0)
            keys += ',';
        keys.append(envelope, head.size() + member.key_begin, member.key_end - member.key_begin);
    }
    rest.append(envelope, copied, std::string::npos);
    keys += ']';
    char last_head[k_script_room];
    int n = std::snprintf(last_head, sizeof last_head, R"(window.__VELM_IPC__.answerValue({"id":%.0f,"envelope":)", id);
    std::string last(last_head, static_cast<std::size_t>(n));
    last.append(rest);
    last.append(R"(,"texts":)");
    last.append(keys);
    last.append("})");
    scripts.push_back(std::move(last));
    std::string().swap(envelope);
    // Each part moves into the chain's buffer as it goes: the parts of a 15 MB note are not held twice.
    ScriptChain::start(view, [scripts = std::move(scripts), at = std::size_t{0}](std::string& script) mutable {
        if (at == scripts.size())
            return false;
        script = std::move(scripts[at++]);
        return true;
    });
    return true;
}

// Hands a large JSON envelope to the page in a script of the form `f({"id":…,"envelope":…})`,
// which JavaScriptCore reads with its JSON reader and no script parse: the page gets the value
// with no string of it made in between and no JSON.parse, about half the time of the text as a
// function argument. Only text checked to be JSON goes this way, so the script holds nothing
// but data; anything else is answered by answer_by_call.
bool answer_by_script(WebKitWebView* view, double id, std::string& envelope) {
    if (!g_utf8_validate(envelope.data(), static_cast<gssize>(envelope.size()), nullptr) || !is_json_text(envelope))
        return false;
    // In a script, a "__proto__" key sets the object's prototype where JSON.parse makes it a plain
    // key: such a text (a note or category named so) keeps the string path to stay the same value.
    if (envelope.find("\"__proto__\"") != std::string::npos)
        return false;
    char head[k_script_room];
    int n = std::snprintf(head, sizeof head, R"(window.__VELM_IPC__.answerValue({"id":%.0f,"envelope":)", id);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof head)
        return false;
    if (send_script_rows(view, id, envelope) || send_script_texts(view, id, envelope))
        return true;
    envelope.insert(0, head, static_cast<std::size_t>(n));
    envelope.append("})");
    webkit_web_view_evaluate_javascript(view, envelope.data(), static_cast<gssize>(envelope.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    std::string().swap(envelope);
    return true;
}

// Carries a bytes answer to the page as base64 parts of scripts like the one above, which the
// page decodes into one buffer. WebKit reads a scheme response 8 KiB at a time, each piece its own
// message, which held 64 MiB at about 5 s; these parts take a fraction of it. Two parts are in
// flight at a time, so the copies WebKit makes of each stay small.
class ScriptBytes {
  public:
    static void send(WebKitWebView* view, double id, Bytes bytes) {
        auto* self = new ScriptBytes(view, id, std::move(bytes));
        self->pump();
    }

  private:
    static constexpr std::size_t k_part = 1u << 20;
    static constexpr int k_in_flight = 2;

    ScriptBytes(WebKitWebView* view, double id, Bytes bytes)
        : m_view(GRef<WebKitWebView>::ref(view)), m_id(id), m_bytes(std::move(bytes)), m_total(m_bytes.size()) {}

    void pump() {
        while (m_in_flight < k_in_flight && !m_all_sent) {
            std::size_t n = std::min(k_part, m_total - m_at);
            char head[160];
            int h = std::snprintf(head, sizeof head, R"(window.__VELM_IPC__.answerValue({"id":%.0f,"total":%zu,"at":%zu,"base64":")",
                                  m_id, m_total, m_at);
            std::string script;
            script.reserve(static_cast<std::size_t>(h) + (n + 2) / 3 * 4 + 8);
            script.append(head, static_cast<std::size_t>(h));
            std::size_t at = script.size();
            script.resize(at + (n + 2) / 3 * 4 + 4);
            gint state = 0, save = 0;
            gsize written = g_base64_encode_step(m_bytes.data() + m_at, n, FALSE, script.data() + at, &state, &save);
            written += g_base64_encode_close(FALSE, script.data() + at + written, &state, &save);
            script.resize(at + written);
            script.append("\"})");
            m_at += n;
            if (m_at == m_total) {
                m_all_sent = true;
                Bytes().swap(m_bytes);
            }
            ++m_in_flight;
            webkit_web_view_evaluate_javascript(m_view.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, &ScriptBytes::on_done, this);
        }
        if (m_all_sent && m_in_flight == 0)
            delete this;
    }

    static void on_done(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<ScriptBytes*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value)
            g_object_unref(value);
        --self->m_in_flight;
        self->pump();
    }

    GRef<WebKitWebView> m_view;
    double m_id;
    Bytes m_bytes;
    std::size_t m_total;
    std::size_t m_at = 0;
    int m_in_flight = 0;
    bool m_all_sent = false;
};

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
        auto read = json::parse_json_value(text ? text : "");
        g_free(text);
        nlohmann::json message = read ? std::move(*read) : nlohmann::json();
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
                (answer_by_script(view.get(), *answer_id, out.text) || answer_by_call(view.get(), *answer_id, out.text))) {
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

} // namespace

BodyDrain::BodyDrain(GInputStream* stream, std::size_t expected) : m_stream(stream) {
    if (expected > 0 && expected <= (512u << 20)) {
        try {
            m_bytes.reserve(expected);
        } catch (const std::bad_alloc&) {
            m_too_large = true;
            finish();
        }
    }
}

BodyDrain::~BodyDrain() { finish(); }

bool BodyDrain::step(std::size_t n) {
    if (!m_stream)
        return true;
    try {
        if (m_bytes.capacity() - m_size < 64 * 1024)
            m_bytes.reserve(std::max<std::size_t>(m_bytes.capacity() * 2, 1u << 20));
        m_bytes.resize(m_bytes.capacity());
    } catch (const std::bad_alloc&) {
        m_too_large = true;
        finish();
        return true;
    }
    std::size_t want = std::min({n, m_bytes.size() - m_size, std::size_t{G_MAXSSIZE}});
    GError* error = nullptr;
    gssize got = g_input_stream_read(m_stream, m_bytes.data() + m_size, want, nullptr, &error);
    if (got < 0) {
        g_error_free(error);
        m_failed = true;
        finish();
        return true;
    }
    m_size += static_cast<std::size_t>(got);
    if (got == 0) {
        finish();
        return true;
    }
    return false;
}

void BodyDrain::finish() {
    if (m_stream) {
        g_object_unref(m_stream);
        m_stream = nullptr;
    }
    m_bytes.resize(std::min(m_size, m_bytes.size()));
}

std::string take_request_body(Bytes body, BodyDrain::End end, BodyCallReader* reader, bool whole, Bytes& raw) {
    std::string error;
    if (end == BodyDrain::End::too_large) {
        raw = Bytes();
        return "malformed command call: too large";
    }
    try {
        if (!reader) {
            raw = std::move(body);
        } else {
            std::size_t at = 0;
            auto fed = reader->feed(
                [&](std::uint8_t* dst, std::size_t n) {
                    std::size_t k = std::min(n, body.size() - at);
                    std::memcpy(dst, body.data() + at, k);
                    at += k;
                    return k;
                },
                reader->total() - reader->received());
            if (!fed)
                error = fed.error();
            else if (at < body.size())
                error = "malformed command call: body longer than its layout";
            else if (whole && !reader->complete())
                error = "malformed command call: body shorter than its layout";
        }
    } catch (const std::bad_alloc&) {
        raw = Bytes();
        return "malformed command call: too large";
    }
    // A body cut off by a failed read is never taken for the whole of it.
    if (end == BodyDrain::End::failed) {
        raw = Bytes();
        error = "malformed command call: the body could not be read";
    }
    return error;
}

std::string read_request_body(GInputStream* body, BodyCallReader* reader, bool whole, std::size_t expected, Bytes& raw) {
    BodyDrain drain(body, expected);
    while (!drain.step(1u << 20)) {
    }
    auto end = drain.end();
    return take_request_body(drain.take(), end, reader, whole, raw);
}

namespace {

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

// Large answers and payloads give their memory back to the system once sent.
constexpr std::size_t k_trim_after_bytes = 8u << 20;

void trim_after(std::size_t bytes) {
    if (bytes >= k_trim_after_bytes)
        malloc_trim(0);
}

std::optional<double> answer_id_of(const Headers& headers) {
    auto it = headers.find(k_answer_header);
    if (it == headers.end())
        return std::nullopt;
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), id);
    if (ec != std::errc() || end != it->second.data() + it->second.size() || id > (std::uint64_t{1} << 53))
        return std::nullopt;
    return static_cast<double>(id);
}

} // namespace

// One app-scheme POST on its way: its body is drained from WebKit's stream on the main thread and
// taken apart on a reader thread while the main thread goes on; calls are then dispatched in the
// order they arrived, whichever read ended first.
struct IpcRead {
    // Main thread only.
    GRef<WebKitURISchemeRequest> request;
    GRef<WebKitWebView> view;
    std::string command;
    Headers headers;
    std::optional<double> answer_id;
    std::shared_ptr<IpcUpload> upload; // body calls
    std::string upload_key;            // pieces of a body call
    struct Outcome {
        // Written by the reader thread, read on the main thread once `done` is set.
        std::atomic<bool> done{false};
        Bytes raw;
        std::string error;
    };
    // The reader thread holds only this, the upload and plain bytes, never a GObject.
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
};

// A body call being read, over one request or over several pieces.
struct IpcUpload {
    BodyCallReader reader;
    std::string command;
    gint64 touched = 0;
    bool busy = false; // a piece of it is being read
};

namespace {

Responder ipc_responder(Application::Impl& app, const std::shared_ptr<IpcRead>& read) {
    GRef<WebKitURISchemeRequest> request = read->request;
    GRef<WebKitWebView> view = read->view;
    auto id = read->answer_id;
    Application::Impl* owner = &app;
    auto core = app.core;
    return main_thread_responder(
        app.core,
        [request, view, id, owner, core](Outgoing out) {
            // Large answers go to the asking page by script when it asked for that and is still ours.
            Window::Impl* asking = view && core->app ? owner->window_of_view(view.get()) : nullptr;
            bool by_script = id && asking && asking->shows_app_page();
            if (out.is_bytes) {
                std::size_t size = out.bytes.size();
                if (by_script)
                    ScriptBytes::send(view.get(), *id, std::move(out.bytes)), finish_json(request.get(), std::string(k_answered_by_call));
                else
                    finish_bytes(request.get(), std::move(out.bytes));
                trim_after(size);
                return;
            }
            std::size_t size = out.text.size();
            if (by_script && size >= k_answer_by_call_bytes &&
                (answer_by_script(view.get(), *id, out.text) || answer_by_call(view.get(), *id, out.text)))
                finish_json(request.get(), std::string(k_answered_by_call));
            else
                finish_json(request.get(), std::move(out.text));
            trim_after(size);
        },
        true);
}

void drain_ipc_reads(Application::Impl& app);

std::mutex s_hook_mutex;
std::function<void(const Headers&)> s_body_read_hook;

void run_body_read_hook(const Headers& headers) {
    std::function<void(const Headers&)> hook;
    {
        std::lock_guard lock(s_hook_mutex);
        hook = s_body_read_hook;
    }
    if (hook)
        hook(headers);
}

} // namespace

void run_in_shell_pool(std::function<void()> work) {
    static GThreadPool* pool = g_thread_pool_new(
        [](gpointer data, gpointer) {
            std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
            (*job)();
        },
        nullptr, static_cast<gint>(std::max(2u, g_get_num_processors())), FALSE, nullptr);
    g_thread_pool_push(pool, new std::function<void()>(std::move(work)), nullptr);
}

namespace {

// One body being drained on the main thread, a step of k_drain_step bytes per turn of the main
// loop, and then taken on a reader thread, which gets only the bytes, the outcome and the upload.
struct BodyRead {
    std::shared_ptr<HandleCore> core;
    std::function<void(std::function<void()>)> background;
    std::shared_ptr<IpcRead::Outcome> out;
    std::shared_ptr<IpcUpload> upload;
    bool whole = true;
    Headers headers;
    BodyDrain drain;
};

constexpr std::size_t k_drain_step = 1u << 20;

void take_on_reader_thread(BodyRead& read) {
    read.background([core = read.core, out = read.out, upload = read.upload, whole = read.whole,
                     headers = std::move(read.headers), end = read.drain.end(), bytes = read.drain.take()]() mutable {
        try {
            run_body_read_hook(headers);
            out->error = take_request_body(std::move(bytes), end, upload ? &upload->reader : nullptr, whole, out->raw);
        } catch (...) {
            // Still answered, so that the calls after it in arrival order are not held up.
            out->error = "malformed command call: the body could not be read";
        }
        out->done.store(true);
        core->main_loop->post([core] {
            if (auto* app = core->app)
                drain_ipc_reads(app->impl());
        });
    });
}

gboolean drain_body_step(gpointer data) {
    auto& read = *static_cast<BodyRead*>(data);
    // The application gone: the stream is let go of with the source, here on the main thread.
    if (!read.core->app)
        return G_SOURCE_REMOVE;
    if (!read.drain.step(k_drain_step))
        return G_SOURCE_CONTINUE;
    take_on_reader_thread(read);
    return G_SOURCE_REMOVE;
}

void start_ipc_read(Application::Impl& app, const std::shared_ptr<IpcRead>& read, GInputStream* body,
                    std::size_t expected) {
    app.ipc_reads.push_back(read);
    auto* drained = new BodyRead{app.core,
                                 app.options.background ? app.options.background : run_in_shell_pool,
                                 read->outcome,
                                 read->upload,
                                 read->upload_key.empty(),
                                 read->headers,
                                 BodyDrain(body, expected)};
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain_body_step, drained, [](gpointer data) { delete static_cast<BodyRead*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void complete_ipc_read(Application::Impl& app, IpcRead& read, const std::shared_ptr<IpcRead>& held) {
    Window::Impl* window = app.window_of_view(read.view.get());
    auto& out = *read.outcome;
    if (read.upload) {
        read.upload->busy = false;
        read.upload->touched = g_get_monotonic_time();
    }
    if (!out.error.empty() || !window) {
        if (!read.upload_key.empty())
            app.ipc_uploads.erase(read.upload_key);
        ipc_responder(app, held).reject(out.error.empty() ? std::string("the window is gone") : out.error);
        return;
    }
    if (!read.upload) {
        std::size_t size = out.raw.size();
        app.dispatch(*window, std::move(read.command), std::move(out.raw), std::move(read.headers), ipc_responder(app, held));
        trim_after(size);
        return;
    }
    if (!read.upload->reader.complete()) {
        // A piece of a body call whose rest is still to come.
        finish_json(read.request.get(), std::string(k_piece_answer));
        return;
    }
    Responder answer = ipc_responder(app, held);
    std::shared_ptr<IpcUpload> upload = std::move(read.upload);
    if (!read.upload_key.empty())
        app.ipc_uploads.erase(read.upload_key);
    auto body = upload->reader.finish();
    if (!body) {
        answer.reject(body.error());
        return;
    }
    std::size_t size = upload->reader.total();
    upload.reset();
    bool raw = false;
    if (auto marker = read.headers.find(k_body_call_header); marker != read.headers.end() && marker->second == "raw") {
        // A raw-body call sent in pieces: no arguments, its bytes under "body".
        auto bytes = body->byte_args.find("body");
        if (!body->args.empty() || body->byte_args.size() != 1 || bytes == body->byte_args.end()) {
            answer.reject("malformed command call: bad raw layout");
            return;
        }
        raw = true;
    }
    read.headers.erase(std::string(k_body_call_header));
    read.headers.erase(std::string(k_body_parts_header));
    read.headers.erase(std::string(k_body_piece_header));
    read.headers.erase(std::string(k_answer_header));
    if (raw)
        app.dispatch(*window, std::move(read.command), std::move(body->byte_args.begin()->second), std::move(read.headers),
                     std::move(answer));
    else
        app.dispatch(*window, std::move(read.command), std::move(body->args), std::move(read.headers), std::move(answer),
                     std::move(body->byte_args));
    trim_after(size);
}

void drain_ipc_reads(Application::Impl& app) {
    while (!app.ipc_reads.empty() && app.ipc_reads.front()->outcome->done.load()) {
        auto read = std::move(app.ipc_reads.front());
        app.ipc_reads.pop_front();
        complete_ipc_read(app, *read, read);
    }
}

// Uploads whose page stopped sending pieces are dropped after this long.
constexpr gint64 k_upload_idle_us = 60 * G_USEC_PER_SEC;

void serve_ipc(Application::Impl& app, WebKitURISchemeRequest* request, std::string_view path) {
    Window::Impl* window = requesting_window(app, request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    auto name = percent_decode(path.substr(k_ipc_path.size()));
    if (!window || !method || std::string_view(method) != "POST" || !name || name->empty()) {
        finish_text(request, 400, "bad command request");
        return;
    }
    auto read = std::make_shared<IpcRead>();
    read->request = GRef<WebKitURISchemeRequest>::ref(request);
    read->view = GRef<WebKitWebView>::ref(window->view);
    read->command = std::move(*name);
    read->headers = read_headers(request);
    read->answer_id = answer_id_of(read->headers);
    auto reject_now = [&](std::string why) {
        Responder answer = ipc_responder(app, read);
        answer.reject(std::move(why));
    };
    std::size_t expected = 0;
    if (auto length = read->headers.find("Content-Length"); length != read->headers.end())
        std::from_chars(length->second.data(), length->second.data() + length->second.size(), expected);
    auto marker = read->headers.find(k_body_call_header);
    if (marker != read->headers.end()) {
        // A JSON call too large for a script string: its arguments and byte lists are the body.
        auto layout = read->headers.find(k_body_parts_header);
        if ((marker->second != "json" && marker->second != "raw") || layout == read->headers.end()) {
            reject_now("malformed command call");
            return;
        }
        auto piece = read->headers.find(k_body_piece_header);
        if (piece == read->headers.end()) {
            auto reader = BodyCallReader::create(layout->second);
            if (!reader) {
                reject_now(reader.error());
                return;
            }
            read->upload = std::make_shared<IpcUpload>(IpcUpload{std::move(*reader), read->command});
        } else {
            // "<upload id>:<offset>": the pieces of one body call, in order.
            std::string_view value = piece->second;
            auto colon = value.rfind(':');
            std::size_t offset = 0;
            auto [end, ec] = colon == std::string_view::npos
                                 ? std::from_chars_result{value.data(), std::errc::invalid_argument}
                                 : std::from_chars(value.data() + colon + 1, value.data() + value.size(), offset);
            if (colon == 0 || colon == std::string_view::npos || ec != std::errc() || end != value.data() + value.size()) {
                reject_now("malformed command call: bad piece");
                return;
            }
            char view_key[32];
            std::snprintf(view_key, sizeof view_key, "%p/", static_cast<void*>(window->view));
            read->upload_key = view_key + std::string(value.substr(0, colon));
            gint64 now = g_get_monotonic_time();
            if (offset == 0) {
                std::erase_if(app.ipc_uploads,
                              [now](const auto& entry) { return !entry.second->busy && now - entry.second->touched > k_upload_idle_us; });
                auto reader = BodyCallReader::create(layout->second);
                if (!reader) {
                    reject_now(reader.error());
                    return;
                }
                read->upload = std::make_shared<IpcUpload>(IpcUpload{std::move(*reader), read->command, now});
                app.ipc_uploads[read->upload_key] = read->upload;
            } else {
                auto it = app.ipc_uploads.find(read->upload_key);
                if (it == app.ipc_uploads.end() || it->second->busy || it->second->command != read->command ||
                    it->second->reader.received() != offset) {
                    if (it != app.ipc_uploads.end() && !it->second->busy)
                        app.ipc_uploads.erase(it);
                    reject_now("malformed command call: piece out of order");
                    return;
                }
                read->upload = it->second;
            }
            read->upload->busy = true;
            read->upload->touched = now;
        }
    }
    start_ipc_read(app, read, webkit_uri_scheme_request_get_http_body(request), expected);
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
    if (app.asset_check && !app.asset_check(resolved.file)) {
        finish_text(request, 415, "refused", k_app_origin);
        return;
    }
    // Streamed from the file: a large background picture is not read into memory first. Opened
    // without blocking and judged by what was opened, not by the name: a pipe put in the file's
    // place since it was resolved would hold the main loop until some writer came, and the size
    // announced is that of the file read.
    int fd = ::open(resolved.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        finish_text(request, 404, "not found", k_app_origin);
        return;
    }
    GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
    // In pieces that each fit one of WebKit's messages, many of them in one turn of the main loop.
    GInputStream* body = asset_file_stream(stream, st.st_size);
    g_object_unref(stream);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, st.st_size);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", std::string(mime_type_for(resolved.file.native())).c_str());
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(k_app_origin).c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(body);
}

} // namespace

void set_body_read_hook(std::function<void(const Headers&)> hook) {
    std::lock_guard lock(s_hook_mutex);
    s_body_read_hook = std::move(hook);
}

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
    if (log_first_calls && first_calls_logged.insert(window.label).second) {
        // On the monotonic clock, as the benchmark that set the switch reads it.
        auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
        std::fprintf(stderr, "velm first call: %s %s %lld\n", window.label.c_str(), command.c_str(),
                     static_cast<long long>(at.count()));
    }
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
