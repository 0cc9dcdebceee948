// Round trips through the real command bridge: JSON calls one after another and all at once, and
// raw bodies of 1 MiB and 16 MiB, measured inside the page. Run it on a display, for example
//     tests/shell/run-under-xvfb build/bench/bench_shell_bridge
// It prints its figures; nothing is asserted.

#include "figures.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"

#include <gtk/gtk.h>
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
  // Large payloads: a 4 MB answer through the response body and through the script string, and a
  // 64 MiB byte list each way (sent beside the JSON, answered as an octet body).
  await t.invokeBody('answer_4mb', {});
  const body4 = await time(async () => { for (let i = 0; i < 5; i++) { const a = await t.invokeBody('answer_4mb', {}); if (a.value.length < 1) throw 'x'; } });
  const script4 = await time(async () => { for (let i = 0; i < 5; i++) { const a = await t.invoke('answer_4mb', {}); if (a.value.length < 1) throw 'x'; } });
  // The path the interface takes: the answer as the argument of a call of the page's function.
  await t.invokeTagged('answer_4mb', {});
  const call4 = await time(async () => { for (let i = 0; i < 5; i++) { const a = await t.invokeTagged('answer_4mb', {}); if (!a.byCall || a.envelope.value.length < 1) throw 'x'; } });
  // The floor: the same text parsed in the page, with nothing carried.
  const text4 = JSON.stringify((await t.invoke('answer_4mb', {})));
  const parse4 = await time(async () => { for (let i = 0; i < 5; i++) if (JSON.parse(text4).value.length < 1) throw 'x'; });
  const bytes64 = new Uint8Array(64 << 20);
  for (let i = 0; i < bytes64.length; i += 4096) bytes64[i] = i & 255;
  const up64 = await time(() => t.invokeBody('bytes_in', {name: 'x'}, {bytes: bytes64}));
  let got = null;
  const down64 = await time(async () => { got = await t.invokeBody('bytes_out', {}); });
  return {serial: serial / n, parallel, raw1: raw1 / rounds, raw16, json1: json1 / rounds,
          body4: body4 / 5, script4: script4 / 5, call4: call4 / 5, parse4: parse4 / 5, up64, down64, down64Length: got.bytes.length};
)";

double s_start_rss = 0;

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
        } else if (call.command == "answer_4mb") {
            // About the size of a 10,000-note list.
            static const std::string text = [] {
                std::string t = "[";
                for (int i = 0; i < 10000; ++i)
                    t += (i ? ",{\"id\":\"" : "{\"id\":\"") + std::to_string(i) + "\",\"preview\":\"" +
                         std::string(400, 'p') + "\"}";
                return t + "]";
            }();
            call.answer.resolve_json_text(text);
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
                                     std::printf("JSON call, one after another:   %8.3f ms per call\n", r["serial"].get<double>());
                                     std::printf("JSON calls, 1000 at once:       %8.1f ms in all\n", r["parallel"].get<double>());
                                     std::printf("raw body 1 MiB:                 %8.1f ms per call\n", r["raw1"].get<double>());
                                     std::printf("raw body 16 MiB:                %8.1f ms\n", r["raw16"].get<double>());
                                     std::printf("JSON call with a 1 MiB string:  %8.1f ms per call\n", r["json1"].get<double>());
                                     std::printf("1 MiB raw / 1 MiB JSON string:  %8.2f\n", r["raw1"].get<double>() / r["json1"].get<double>());
                                     std::printf("4 MB answer as a scheme body:   %8.1f ms  (goal at most 40 ms)\n", r["body4"].get<double>());
                                     std::printf("4 MB answer as a script string: %8.1f ms\n", r["script4"].get<double>());
                                     std::printf("4 MB answer as a function call: %8.1f ms  (the interface's path; goal at most 40 ms)\n", r["call4"].get<double>());
                                     std::printf("4 MB text parsed in the page:   %8.1f ms  (the floor: nothing carried)\n", r["parse4"].get<double>());
                                     std::printf("64 MiB byte list, page to core: %8.1f ms  (goal at most 2000 ms)\n", r["up64"].get<double>());
                                     std::printf("64 MiB byte list, core to page: %8.1f ms  (goal at most 2000 ms)\n", r["down64"].get<double>());
                                     double peak = peak_rss_mib();
                                     std::printf("core peak RSS:                  %8.1f MiB (goal at most 3 x 64 MiB over the start)\n", peak);
                                     using velm::bench::report_figure;
                                     const double parse4 = r["parse4"].get<double>();
                                     report_figure({"bridge", "4 MB answer in the page (function call)", r["call4"].get<double>(), "ms", parse4, "JSON.parse of the same text in the page", 40.0, {}});
                                     report_figure({"bridge", "4 MB answer in the page (script reply)", r["script4"].get<double>(), "ms", parse4, "JSON.parse of the same text in the page", {}, {}});
                                     report_figure({"bridge", "4 MB answer in the page (scheme body)", r["body4"].get<double>(), "ms", parse4, "JSON.parse of the same text in the page", {}, {}});
                                     report_figure({"bridge", "64 MiB byte list, page to core", r["up64"].get<double>(), "ms", {}, "", 2000.0, {}});
                                     report_figure({"bridge", "64 MiB byte list, core to page", r["down64"].get<double>(), "ms", {}, "", 2000.0, {}});
                                     report_figure({"bridge", "core peak RSS over the 64 MiB runs", peak - s_start_rss, "MiB", 64.0, "the payload", {}, 3.0});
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
