// Round trips through the real command bridge: JSON calls one after another and all at once, and
// raw bodies of 1 MiB and 16 MiB, measured inside the page. Run it on a display, for example
//     tests/shell/run-under-xvfb build/bench/bench_shell_bridge
// It prints its figures; nothing is asserted.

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
  return {serial: serial / n, parallel, raw1: raw1 / rounds, raw16, json1: json1 / rounds};
)";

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
    app->set_command_handler([](CommandCall&& call) {
        if (call.command == "echo") {
            call.answer.resolve(std::get<json>(call.payload));
        } else if (call.command == "echo_size") {
            call.answer.resolve(std::get<json>(call.payload).value("text", std::string()).size());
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
