// Round trips through the real command bridge: JSON calls one after another and all at once, and
// raw bodies of 1 MiB and 16 MiB, measured inside the page. Run it on a display, for example
//     tests/shell/run-under-xvfb build/bench/bench_shell_bridge
// It prints its figures; nothing is asserted.

#include "figures.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace velm::shell {
const EmbeddedAssets& test_page_assets();
}

using namespace velm::shell;
using json = nlohmann::json;

namespace {

constexpr const char* k_script = R"(
  const t = velmTest;
  const time = async (f) => { const s = performance.now(); await f(); return performance.now() - s; };
  // Median and least of `runs` timings of f.
  const stats = async (runs, f) => { const all = []; for (let i = 0; i < runs; i++) all.push(await time(f)); all.sort((a, b) => a - b); return {median: all[all.length >> 1], min: all[0]}; };
  const n = 1000;
  for (let i = 0; i < 50; i++) await t.invoke('echo', {i});
  const serial = await time(async () => { for (let i = 0; i < n; i++) await t.invoke('echo', {i}); });
  const parallel = await time(() => Promise.all(Array.from({length: n}, (_, i) => t.invoke('echo', {i}))));
  const mib = new Uint8Array(1 << 20);
  for (let i = 0; i < mib.length; i++) mib[i] = i & 255;
  await t.invokeRaw('raw', mib, {'x-note-id': 'n'});
  const rounds = 20;
  const raw1 = await time(async () => { for (let i = 0; i < rounds; i++) await t.invokeRaw('raw', mib, {'x-note-id': 'n'}); });
  const big = new Uint8Array(16 << 20);
  const raw16 = await time(() => t.invokeRaw('raw', big, {'x-note-id': 'n'}));
  const text = 'x'.repeat(1 << 20);
  const json1 = await time(async () => { for (let i = 0; i < rounds; i++) await t.invoke('echo_size', {text}); });
  // A 4 MB answer (about a 10,000-note list): the interface's path, a script the page reads as
  // data; then the reply string and the response body; the floors are JSON.parse of the same
  // text with nothing carried, and a bare scheme handler's body.
  await t.invokeTagged('answer_4mb', {});
  const call4 = await stats(9, async () => { const a = await t.invokeTagged('answer_4mb', {}); if (!a.byCall || !a.asValue || a.envelope.value.length < 1) throw 'x'; });
  const script4 = await stats(5, async () => { const a = await t.invoke('answer_4mb', {}); if (a.value.length < 1) throw 'x'; });
  const body4 = await stats(5, async () => { const a = await t.invokeBody('answer_4mb', {}); if (a.value.length < 1) throw 'x'; });
  // The floor of that path: the same script handed to WebKit by the bench, text made once.
  const bareScript4 = await stats(9, async () => {
    const arrived = new Promise((resolve) => t.answers.set(777, {resolve}));
    await t.invoke('bare_script_4mb', {});
    const e = await arrived; t.answers.delete(777); if (e.value.length < 1) throw 'x'; });
  const text4 = JSON.stringify((await t.invoke('answer_4mb', {})));
  const parse4 = await stats(9, async () => { if (JSON.parse(text4).value.length < 1) throw 'x'; });
  await (await fetch('bare://localhost/json4')).text();
  const bare4 = await stats(5, async () => { const v = await (await fetch('bare://localhost/json4')).json(); if (v.value.length < 1) throw 'x'; });
  // 64 MiB byte lists. Up: the interface's path sends the body in pieces of 1 MiB; before, it
  // went as one body. Down: base64 parts of scripts; before, the response body.
  const bytes64 = new Uint8Array(64 << 20);
  for (let i = 0; i < bytes64.length; i += 4096) bytes64[i] = i & 255;
  const peaks = {};
  await t.invoke('peak_reset', {});
  const up64 = await time(async () => { const a = await t.invokeBody('bytes_in', {name: 'x'}, {bytes: bytes64}, null, {piece: 1 << 20, answer: true}); if (a.value !== 64 << 20) throw 'up ' + JSON.stringify(a); });
  peaks.up = (await t.invoke('peak_rss', {})).value;
  await t.invoke('peak_reset', {});
  let got = null;
  const down64 = await time(async () => { got = await t.invokeBody('bytes_out', {}, null, null, {answer: true}); });
  if (!got.byCall || got.bytes.length !== 64 << 20 || got.bytes[12345] !== 7) throw 'down';
  got = null;
  peaks.down = (await t.invoke('peak_rss', {})).value;
  const up64one = await time(() => t.invokeBody('bytes_in', {name: 'x'}, {bytes: bytes64}));
  const down64body = await time(async () => { got = await t.invokeBody('bytes_out', {}); if (got.bytes.length !== 64 << 20) throw 'x'; });
  got = null;
  const bareDown = await time(async () => { const r = await fetch('bare://localhost/down'); if ((await r.arrayBuffer()).byteLength !== 64 << 20) throw 'short'; });
  const bareUp = await time(async () => { const r = await fetch('bare://localhost/up', {method: 'POST', body: bytes64}); await r.text(); });
  const bareUpPieces = await time(async () => { for (let at = 0; at < bytes64.length; at += 1 << 20) await (await fetch('bare://localhost/up', {method: 'POST', body: bytes64.subarray(at, at + (1 << 20))})).text(); });
  const decode64 = await time(async () => { const b = bytes64.toBase64(); const out = new Uint8Array(bytes64.length); out.setFromBase64(b); });
  return {serial: serial / n, parallel, raw1: raw1 / rounds, raw16, json1: json1 / rounds, call4, bareScript4, script4, body4, parse4, bare4,
          up64, down64, up64one, down64body, bareDown, bareUp, bareUpPieces, decode64, peaks};
)";

double s_start_rss = 0;
WebKitWebView* s_view = nullptr;

// The floor: a bare scheme handler of our own beside the shell's, which answers the same bytes
// from memory and reads a request body in one call, with no command, responder or thread.
const std::string& list_text_4mb() {
    static const std::string text = [] {
        std::string t = "[";
        for (int i = 0; i < 10000; ++i)
            t += (i ? ",{\"id\":\"" : "{\"id\":\"") + std::to_string(i) + "\",\"preview\":\"" + std::string(400, 'p') + "\"}";
        return t + "]";
    }();
    return text;
}

void finish_bare(WebKitURISchemeRequest* request, GBytes* body, const char* type) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type);
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "app://localhost");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_bare_scheme(WebKitURISchemeRequest* request, gpointer) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path == "/down") {
        static GBytes* bytes = g_bytes_new_take(g_malloc0(64u << 20), 64u << 20);
        finish_bare(request, bytes, "application/octet-stream");
    } else if (path == "/json4") {
        static GBytes* bytes = [] {
            std::string envelope = "{\"ok\":true,\"value\":" + list_text_4mb() + "}";
            return g_bytes_new(envelope.data(), envelope.size());
        }();
        finish_bare(request, bytes, "application/json");
    } else {
        GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
        static std::vector<char> buffer(80u << 20);
        gsize got = 0;
        if (body) {
            g_input_stream_read_all(body, buffer.data(), buffer.size(), &got, nullptr, nullptr);
            g_object_unref(body);
        }
        std::string text = std::to_string(got);
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        finish_bare(request, bytes, "text/plain");
        g_bytes_unref(bytes);
    }
}

// VmHWM: the most this process has held resident.
double peak_rss_mib() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib / 1024.0;
}

} // namespace

int main(int, char** argv) {
    auto data = std::filesystem::temp_directory_path() / ("velm-bench-" + std::to_string(getpid()));
    ApplicationOptions options;
    options.args = {argv[0]};
    options.assets = &test_page_assets();
    options.website_data_dir = data;
    auto created = Application::create(options);
    if (!created) {
        std::fprintf(stderr, "bench_shell_bridge: %s\n", created.error().message.c_str());
        return 1;
    }
    auto app = std::move(*created);
    s_start_rss = peak_rss_mib();
    std::printf("core RSS at start:              %8.1f MiB\n", s_start_rss);
    app->set_command_handler([](CommandCall&& call) {
        if (call.command == "echo") {
            call.answer.resolve(std::get<json>(call.payload));
        } else if (call.command == "echo_size") {
            call.answer.resolve(std::get<json>(call.payload).value("text", std::string()).size());
        } else if (call.command == "peak_reset") {
            // Starts VmHWM afresh at the current RSS, so each direction's peak is its own.
            if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
                std::fputs("5", refs);
                std::fclose(refs);
            }
            call.answer.resolve(nullptr);
        } else if (call.command == "bare_script_4mb") {
            static const std::string script = "window.__VELM_IPC__.answerValue({\"id\":777,\"envelope\":{\"ok\":true,\"value\":" + list_text_4mb() + "}})";
            webkit_web_view_evaluate_javascript(s_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
            call.answer.resolve(nullptr);
        } else if (call.command == "peak_rss") {
            call.answer.resolve(peak_rss_mib());
        } else if (call.command == "answer_4mb") {
            // About the size of a 10,000-note list, in a fresh buffer with room at its end, as a
            // text written by appending has.
            std::string text;
            text.reserve(list_text_4mb().size() + 256);
            text += list_text_4mb();
            call.answer.resolve_json_text(std::move(text));
        } else if (call.command == "bytes_in") {
            auto it = call.byte_args.find("bytes");
            call.answer.resolve(it == call.byte_args.end() ? 0 : it->second.size());
        } else if (call.command == "bytes_out") {
            call.answer.resolve_bytes(Bytes(64u << 20, 7));
        } else if (call.command == "raw") {
            call.answer.resolve(call.is_raw() ? std::get<Bytes>(call.payload).size() : 0);
        } else {
            return false;
        }
        return true;
    });
    int status = 0;
    Application* raw_app = app.get();
    app->on_ready([&] {
        WindowOptions window;
        window.label = "main";
        window.width = 400;
        window.height = 300;
        auto created_window = raw_app->create_window(window);
        if (!created_window) {
            status = 1;
            raw_app->quit(1);
            return;
        }
        auto* view = WEBKIT_WEB_VIEW((*created_window)->native_web_view());
        s_view = view;
        WebKitWebContext* context = webkit_web_view_get_context(view);
        webkit_web_context_register_uri_scheme(context, "bare", on_bare_scheme, nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "bare");
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer d) {
                             if (event != WEBKIT_LOAD_FINISHED)
                                 return;
                             std::string body = std::string("return JSON.stringify(await (async () => {") + k_script + "})());";
                             webkit_web_view_call_async_javascript_function(
                                 v, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                 [](GObject* source, GAsyncResult* result, gpointer d2) {
                                     auto* app = static_cast<Application*>(d2);
                                     GError* error = nullptr;
                                     JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                                     if (!value) {
                                         std::fprintf(stderr, "bench_shell_bridge: %s\n", error ? error->message : "?");
                                         app->quit(1);
                                         return;
                                     }
                                     char* text = jsc_value_to_string(value);
                                     auto r = json::parse(text);
                                     g_free(text);
                                     g_object_unref(value);
                                     auto med = [&](const char* k) { return r[k]["median"].get<double>(); };
                                     auto least = [&](const char* k) { return r[k]["min"].get<double>(); };
                                     auto ms = [&](const char* k) { return r[k].get<double>(); };
                                     std::printf("JSON call, one after another:   %8.3f ms per call\n", ms("serial"));
                                     std::printf("JSON calls, 1000 at once:       %8.1f ms in all\n", ms("parallel"));
                                     std::printf("raw body 1 MiB:                 %8.1f ms per call\n", ms("raw1"));
                                     std::printf("raw body 16 MiB:                %8.1f ms\n", ms("raw16"));
                                     std::printf("JSON call with a 1 MiB string:  %8.1f ms per call\n", ms("json1"));
                                     std::printf("4 MB answer, data-only script:  %8.1f ms (least %.1f)  the interface's path; goal at most 40 ms\n", med("call4"), least("call4"));
                                     std::printf("4 MB answer as a script reply:  %8.1f ms (least %.1f)\n", med("script4"), least("script4"));
                                     std::printf("4 MB answer as a scheme body:   %8.1f ms (least %.1f)\n", med("body4"), least("body4"));
                                     std::printf("  floor: the same script, bare  %8.1f ms (least %.1f), handed to WebKit by the bench\n", med("bareScript4"), least("bareScript4"));
                                     std::printf("  floor: JSON.parse in the page %8.1f ms (least %.1f), nothing carried\n", med("parse4"), least("parse4"));
                                     std::printf("  floor: bare scheme body       %8.1f ms (least %.1f)\n", med("bare4"), least("bare4"));
                                     std::printf("64 MiB byte list, page to core: %8.1f ms  in 1 MiB pieces, the interface's path; goal at most 2000 ms\n", ms("up64"));
                                     std::printf("  as one body (before):         %8.1f ms\n", ms("up64one"));
                                     std::printf("  floor: bare scheme, one body  %8.1f ms; in 1 MiB pieces %.1f ms\n", ms("bareUp"), ms("bareUpPieces"));
                                     std::printf("64 MiB byte list, core to page: %8.1f ms  base64 script parts, the interface's path; goal at most 2000 ms\n", ms("down64"));
                                     std::printf("  as a scheme body (before):    %8.1f ms\n", ms("down64body"));
                                     std::printf("  floor: bare scheme body       %8.1f ms; base64 out and back in the page %.1f ms\n", ms("bareDown"), ms("decode64"));
                                     double up_peak = r["peaks"]["up"].get<double>() - s_start_rss;
                                     double down_peak = r["peaks"]["down"].get<double>() - s_start_rss;
                                     std::printf("core peak RSS over the start:   %8.1f MiB up, %.1f MiB down (goal at most 3 x 64 MiB)\n", up_peak, down_peak);
                                     using velm::bench::report_figure;
                                     const double parse4 = med("parse4");
                                     report_figure({"bridge", "4 MB answer in the page (data-only script)", med("call4"), "ms", med("bareScript4"), "the same script handed to WebKit bare", 40.0, {}});
                                     report_figure({"bridge", "4 MB text parsed in the page (JSON.parse, nothing carried)", parse4, "ms", {}, "", {}, {}});
                                     report_figure({"bridge", "4 MB answer in the page (script reply)", med("script4"), "ms", parse4, "JSON.parse of the same text in the page", {}, {}});
                                     report_figure({"bridge", "4 MB answer in the page (scheme body)", med("body4"), "ms", med("bare4"), "a bare scheme handler's body", {}, {}});
                                     report_figure({"bridge", "64 MiB byte list, page to core", ms("up64"), "ms", ms("bareUpPieces"), "a bare scheme handler, same pieces", 2000.0, {}});
                                     report_figure({"bridge", "64 MiB byte list, core to page", ms("down64"), "ms", ms("bareDown"), "a bare scheme handler's body", 2000.0, {}});
                                     report_figure({"bridge", "core peak RSS over the start, 64 MiB up", up_peak, "MiB", 64.0, "the payload", {}, 3.0});
                                     report_figure({"bridge", "core peak RSS over the start, 64 MiB down", down_peak, "MiB", 64.0, "the payload", {}, 3.0});
                                     app->quit(0);
                                 },
                                 d);
                         }),
                         raw_app);
    });
    int rc = app->run();
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    return status ? status : rc;
}
