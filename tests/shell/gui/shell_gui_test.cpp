// The real shell on a private X server: a window on a tiny embedded page, driven through the
// real command bridge, the app scheme's raw-body path, the event bridge and the asset scheme.

#include "shell/assets.hpp"
#include "shell/shell.hpp"
#include "shell/shell_internal.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <atomic>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::shell {
const EmbeddedAssets& test_page_assets();
}

namespace {

using namespace velm::shell;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Spins the main loop until `done` holds; a bounded number of turns keeps a broken run from hanging.
template <typename F> bool spin_until(F done, int max_turns = 20000) {
    for (int i = 0; i < max_turns && !done(); ++i) {
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Runs the body of an async function in the page and gives back what it returned, as JSON.
json run_js(Window& window, const std::string& body) {
    struct State {
        bool done = false;
        std::string text;
    } state;
    std::string script = "return JSON.stringify(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(window.native_web_view()), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                s->text = text ? text : "null";
                g_free(text);
                g_object_unref(value);
            } else {
                s->text = json{{"scriptError", error ? error->message : "?"}}.dump();
                if (error)
                    g_error_free(error);
            }
            s->done = true;
        },
        &state);
    EXPECT_TRUE(spin_until([&] { return state.done; }));
    return json::parse(state.text, nullptr, false);
}

// Web processes started by this process: all windows are meant to share one.
int web_processes() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        auto close = line.rfind(')');
        auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        std::string name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == getpid() && name.starts_with("WebKitWebProc"))
            ++count;
    }
    return count;
}

class ShellGui : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = fs::temp_directory_path() / ("velm-shell-gui-" + std::to_string(getpid()));
        fs::create_directories(s_dir / "images" / "n1");
        fs::create_directories(s_dir / "outside");
        std::ofstream(s_dir / "images" / "n1" / "a.txt") << "inside";
        std::ofstream(s_dir / "outside" / "secret.txt") << "secret";
        fs::create_symlink(s_dir / "outside" / "secret.txt", s_dir / "images" / "n1" / "link.txt");

        ApplicationOptions options;
        options.args = {"velm_shell_gui_tests"};
        options.assets = &test_page_assets();
        // As the application hands its own task pool in: counted, then run on the shell's pool.
        options.background = [](std::function<void()> work) {
            s_background_jobs.fetch_add(1);
            run_in_shell_pool(std::move(work));
        };
        options.website_data_dir = s_dir / "webdata";
        auto app = Application::create(options);
        ASSERT_TRUE(app) << app.error().message;
        s_app = std::move(*app);
        ASSERT_TRUE(s_app->allow_asset_root(s_dir / "images"));
        s_app->set_command_handler([](CommandCall&& call) {
            if (call.command == "echo") {
                call.answer.resolve(json{{"args", std::get<json>(call.payload)}, {"window", call.window.label}});
                return true;
            }
            if (call.command == "raw_sum") {
                if (!call.is_raw()) {
                    call.answer.reject("raw only");
                    return true;
                }
                const auto& bytes = std::get<Bytes>(call.payload);
                unsigned sum = 0;
                for (auto b : bytes)
                    sum += b;
                auto note = call.headers.find("X-Note-Id");
                call.answer.resolve(json{{"size", bytes.size()}, {"sum", sum},
                                         {"note", note == call.headers.end() ? "" : note->second}});
                return true;
            }
            if (call.command == "body_echo") {
                json bytes = json::object();
                for (const auto& [key, value] : call.byte_args)
                    bytes[key] = value.size();
                call.answer.resolve(json{{"args", std::get<json>(call.payload)}, {"bytes", bytes}});
                return true;
            }
            if (call.command == "bytes_reverse") {
                // Answered from another thread, as the pool does, with the bytes moved through.
                std::thread([call = std::move(call)]() mutable {
                    auto it = call.byte_args.find("data");
                    Bytes bytes = it != call.byte_args.end() ? std::move(it->second) : Bytes{9, 8, 7};
                    std::reverse(bytes.begin(), bytes.end());
                    call.answer.resolve_bytes(std::move(bytes));
                }).detach();
                return true;
            }
            if (call.command == "big_text") {
                std::string text = "[";
                for (int i = 0; i < 40000; ++i)
                    text += (i ? ",\"" : "\"") + std::string(96, 'x') + "\"";
                call.answer.resolve_json_text(text + "]");
                return true;
            }
            if (call.command == "sized") {
                // A JSON string answer whose envelope is exactly `n` bytes, filled with `fill`
                // (cut only at character boundaries, topped up with "x"); `ok: false` rejects with it.
                const json& args = std::get<json>(call.payload);
                bool ok = args.value("ok", true);
                std::size_t envelope = args.value("n", 0);
                std::size_t overhead = (ok ? std::string_view(R"({"ok":true,"value":""})")
                                           : std::string_view(R"({"ok":false,"error":""})")).size();
                std::string fill = args.value("fill", std::string("x"));
                std::string content;
                while (content.size() + fill.size() + overhead <= envelope)
                    content += fill;
                content.append(envelope - overhead - content.size(), 'x');
                if (ok)
                    call.answer.resolve_json_text("\"" + content + "\"");
                else
                    call.answer.reject(content);
                return true;
            }
            if (call.command == "raw_seen") {
                auto note = call.headers.find("x-note-id");
                s_seen.push_back(note == call.headers.end() ? "" : note->second);
                call.answer.resolve(call.is_raw() ? std::get<Bytes>(call.payload).size() : 0);
                return true;
            }
            if (call.command == "array_of") {
                // Large answers for the runs of rows: `kind` "rows" is an array of records whose
                // strings hold what a cut must not stop at, "spaced" the same written with blanks,
                // "empty" an empty array padded to 600 KB, "object" no array, "one_big" a member
                // larger than a run followed by a small one.
                std::string kind = std::get<json>(call.payload).value("kind", "");
                json rows = json::array();
                if (kind == "rows" || kind == "spaced") {
                    for (int i = 0; i < 6000; ++i)
                        rows.push_back({{"i", i},
                                        {"title", "row " + std::to_string(i) + " ] , \" \\ \n\t 便签😀 }{"},
                                        {"tags", json::array({"a]", "b,c", json::array({i, "[\"]"})})},
                                        {"pad", std::string(200, 'p')}});
                    call.answer.resolve_json_text(kind == "rows" ? rows.dump() : rows.dump(1));
                } else if (kind == "empty") {
                    call.answer.resolve_json_text("[" + std::string(600000, ' ') + "]");
                } else if (kind == "one_big") {
                    call.answer.resolve_json_text("[\"" + std::string(700000, 'b') + "\",[\"]\"],7]");
                } else {
                    call.answer.resolve_json_text(json{{"rows", "[1,2]"}, {"pad", std::string(700000, 'o')}}.dump());
                }
                return true;
            }
            if (call.command == "text_of") {
                // A large answer written by hand: `kind` "broken" is not JSON, "deep" nests 600 deep.
                // "proto" is JSON whose key a script would read as the object's prototype.
                std::string kind = std::get<json>(call.payload).value("kind", "");
                if (kind == "proto") {
                    call.answer.resolve_json_text(R"({"__proto__":{"polluted":true},"pad":")" + std::string(100000, '-') +
                                                  "\"}");
                    return true;
                }
                std::string text = kind == "deep" ? std::string(600, '[') + std::string(600, ']')
                                                  : "[" + std::string(100000, '1') + ",alert(1)]";
                call.answer.resolve_json_text(kind == "deep" ? "[" + std::string(100000, ' ') + text + "]" : text);
                return true;
            }
            if (call.command == "hold") {
                s_held.push_back(std::move(call.answer));
                return true;
            }
            if (call.command == "release") {
                // Answers the held calls last first, each with a large text naming its place.
                for (std::size_t i = s_held.size(); i-- > 0;)
                    s_held[i].resolve_json_text("\"" + std::to_string(i) + std::string(100000, '-') + "\"");
                s_held.clear();
                call.answer.resolve(nullptr);
                return true;
            }
            if (call.command == "async_event") {
                // Answer and emit from another thread, as the task pool does.
                std::thread([call = std::move(call)]() mutable {
                    call.app->emit("from-thread", json{{"n", 7}});
                    call.answer.resolve("later");
                }).detach();
                return true;
            }
            if (call.command == "fail") {
                call.answer.reject(json{{"code", "noteNotFound"}, {"message", "笔记不存在"}});
                return true;
            }
            return false;
        });
        WindowOptions main;
        main.label = "main";
        main.url = "index.html?view=main";
        main.title = "shell test";
        main.width = 480;
        main.height = 240;
        main.transparent = true;
        main.decorations = false;
        auto window = s_app->create_window(main);
        ASSERT_TRUE(window) << window.error().message;
        wait_loaded(**window);
    }
    static void TearDownTestSuite() {
        s_app.reset();
        std::error_code ec;
        fs::remove_all(s_dir, ec);
    }
    static void wait_loaded(Window& window) {
        ASSERT_TRUE(spin_until([&] {
            auto* view = WEBKIT_WEB_VIEW(window.native_web_view());
            return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
        }));
        auto ready = run_js(window, "return typeof window.velmTest;");
        ASSERT_EQ(ready, "object");
    }
    Window& main_window() { return *s_app->window("main"); }

    static inline std::unique_ptr<Application> s_app;
    static inline fs::path s_dir;
    static inline std::vector<Responder> s_held;
    static inline std::vector<std::string> s_seen;
    static inline std::atomic<int> s_background_jobs{0}; // jobs handed to the application's executor
};

TEST_F(ShellGui, JsonCallsReachTheHandlerWithTheCallingWindow) {
    auto answer = run_js(main_window(), "return velmTest.invoke('echo', {id: 'x', n: 2});");
    EXPECT_EQ(answer, (json{{"ok", true}, {"value", {{"args", {{"id", "x"}, {"n", 2}}}, {"window", "main"}}}}));

    auto missing = run_js(main_window(), "return velmTest.invoke('notes_get ', {});");
    EXPECT_EQ(missing, (json{{"ok", false}, {"error", "Command notes_get  not found"}}));

    auto failed = run_js(main_window(), "return velmTest.invoke('fail');");
    EXPECT_EQ(failed["error"]["code"], "noteNotFound");

    // Nested up to the readers' depth limit, the call's own object and its arguments included, a
    // call reaches its handler; one container more, and the call is refused before any handler.
    // The text is made by hand: the page's own JSON writer gives up long before 150,000.
    for (const char* open : {"[", "{\\\"a\\\":"}) {
        auto call = [&](int depth) {
            std::string close = open[0] == '[' ? "]" : "}";
            return run_js(main_window(), "const open = '" + std::string(open) + "', close = '" + close + "', n = " +
                                             std::to_string(depth) + R"(;
                const text = '{"cmd":"echo","args":{"x":' + open.repeat(n) + '0' + close.repeat(n) + '}}';
                return JSON.parse(await window.webkit.messageHandlers.velm.postMessage(text));)");
        };
        EXPECT_EQ(call(126)["ok"], true) << open;
        for (int depth : {127, 150000}) {
            auto over = call(depth);
            EXPECT_EQ(over, (json{{"ok", false}, {"error", "malformed command call"}})) << open << depth;
        }
    }
}

TEST_F(ShellGui, RawBodiesArriveWithTheirHeaders) {
    auto answer = run_js(main_window(), R"(
        const bytes = new Uint8Array(70000); for (let i = 0; i < bytes.length; i++) bytes[i] = i % 251;
        return velmTest.invokeRaw('raw_sum', bytes, {'x-note-id': 'n-1', 'x-image-ext': 'png'});)");
    unsigned sum = 0;
    for (int i = 0; i < 70000; ++i)
        sum += i % 251;
    EXPECT_EQ(answer, (json{{"ok", true}, {"value", {{"size", 70000}, {"sum", sum}, {"note", "n-1"}}}}));
    auto missing = run_js(main_window(), "return velmTest.invokeRaw('nothing_here', new Uint8Array([1]), {});");
    EXPECT_EQ(missing["error"], "Command nothing_here not found");
}

TEST_F(ShellGui, LargeCallsAndAnswersTravelAsBodies) {
    // Arguments and byte lists come apart; a byte list never enters the JSON arguments.
    auto echo = run_js(main_window(), R"(
        const data = new Uint8Array(3 * 1024 * 1024); data[0] = 1;
        return velmTest.invokeBody('body_echo', {path: '/tmp/é.bin', n: 2}, {data, 'odd key': new Uint8Array(5)});)");
    EXPECT_EQ(echo, (json{{"ok", true},
                          {"value", {{"args", {{"n", 2}, {"path", "/tmp/é.bin"}}}, {"bytes", {{"data", 3 * 1024 * 1024}, {"odd key", 5}}}}}}));

    // Bytes come back as a body, whatever thread answered; through the script path, as numbers.
    auto reversed = run_js(main_window(), R"(
        const data = new Uint8Array(8 * 1024 * 1024); for (let i = 0; i < data.length; i++) data[i] = i & 255;
        const answer = await velmTest.invokeBody('bytes_reverse', {}, {data});
        const b = answer.bytes;
        let same = b.length === data.length;
        for (let i = 0; same && i < b.length; i += 4099) same = b[i] === data[data.length - 1 - i];
        return {length: b.length, same};)");
    EXPECT_EQ(reversed, (json{{"length", 8 * 1024 * 1024}, {"same", true}}));
    EXPECT_EQ(run_js(main_window(), "return velmTest.invoke('bytes_reverse');"), (json{{"ok", true}, {"value", {7, 8, 9}}}));

    // A large JSON answer is the envelope as the response body, and the same on the script path.
    auto big = run_js(main_window(), R"(
        const a = await velmTest.invokeBody('big_text', {}), b = await velmTest.invoke('big_text');
        return [a.ok, a.value.length, a.value[39999].length, JSON.stringify(a) === JSON.stringify(b)];)");
    EXPECT_EQ(big, json::array({true, 40000, 96, true}));

    // A body that does not match its layout is refused; the command never sees it.
    auto bad = run_js(main_window(), "return velmTest.invokeBody('body_echo', {}, {data: new Uint8Array(4)}, '2,data:9');");
    EXPECT_EQ(bad["ok"], false);
    EXPECT_EQ(bad["error"], "malformed command call: body shorter than its layout");
    auto missing = run_js(main_window(), "return velmTest.invokeBody('nothing_here', {});");
    EXPECT_EQ(missing["error"], "Command nothing_here not found");
}

TEST_F(ShellGui, LargeJsonAnswersComeAsAFunctionCallOnThePage) {
    // Envelopes from 64 KiB on take the call; the text arrives whole whichever way it came.
    struct Case {
        const char* name;
        std::size_t envelope;
        const char* fill;
        bool ok;
        bool by_call;
    };
    const std::size_t threshold = 64 * 1024;
    const Case cases[] = {
        {"empty string", 22, "x", true, false},
        {"one byte short of the threshold", threshold - 1, "x", true, false},
        {"exactly at the threshold", threshold, "x", true, true},
        {"Chinese and emoji, 4 MB", 4 * 1024 * 1024 + 7, "便签😀é", true, true},
        {"a large rejection", threshold * 2, "错", false, true},
    };
    for (const auto& c : cases) {
        json args = {{"n", c.envelope}, {"fill", c.fill}, {"ok", c.ok}};
        auto got = run_js(main_window(), "const r = await velmTest.invokeTagged('sized', " + args.dump() +
                                             "); const v = r.envelope.ok ? r.envelope.value : r.envelope.error;"
                                             " return {ok: r.envelope.ok, byCall: r.byCall, asValue: r.asValue, length: new TextEncoder().encode(r.text).length,"
                                             " starts: !v.includes(String.fromCharCode(0xFFFD)) && (v.length < 4 * " + json(c.fill).dump() + ".length || v.startsWith(" +
                                             json(std::string(c.fill) + c.fill).dump() + "))};");
        EXPECT_EQ(got["ok"], c.ok) << c.name;
        // A rejection's text is written with non-ASCII escaped, so only answers keep their size.
        if (c.ok) {
            EXPECT_EQ(got["length"], c.envelope) << c.name;
        }
        // No character was split on the way.
        EXPECT_EQ(got["starts"], true) << c.name;
        EXPECT_EQ(got["byCall"], c.by_call) << c.name;
        // Large answers are JSON the core checked, so they come as values.
        EXPECT_EQ(got["asValue"], c.by_call) << c.name;
    }

    // Calls answered last first still reach their own callers.
    auto order = run_js(main_window(), R"(
        const calls = [0, 1, 2].map(() => velmTest.invokeTagged('hold', {}));
        await velmTest.invoke('echo', {});
        await velmTest.invoke('release', {});
        const got = await Promise.all(calls);
        return got.map((r) => [r.byCall, r.envelope.value.slice(0, 1), r.envelope.value.length]);)");
    EXPECT_EQ(order, json::parse(R"([[true,"0",100001],[true,"1",100001],[true,"2",100001]])"));

    // A call without an answer id (another client) gets every answer as the reply, as before.
    auto plain = run_js(main_window(), "const e = await velmTest.invoke('sized', {n: 200000}); return [e.ok, e.value.length];");
    EXPECT_EQ(plain, json::array({true, 200000 - 22}));
}

TEST_F(ShellGui, AnswersPastThePagesStringLimitAreRefusedNotHandedOver) {
    // JavaScriptCore traps the whole process on a string past its limit: such an answer becomes a
    // refusal the page can show, whichever way it would have gone, and the page goes on.
    const std::size_t limit = std::size_t{256} << 20;
    // The refusal comes before the answer's way is chosen: one way shows it.
    json args = {{"n", limit + 1}, {"fill", std::string(4096, 'x')}};
    auto got = run_js(main_window(), "const r = await velmTest.invokeTagged('sized', " + args.dump() +
                                         "); return [r.envelope.ok, r.envelope.error && r.envelope.error.code];");
    EXPECT_EQ(got, json::array({false, "answerTooLarge"}));
    for (const char* how : {"invoke", "invokeTagged"}) {
        auto at = run_js(main_window(), std::string("const r = await velmTest.") + how + "('sized', " +
                                            json{{"n", 1u << 20}}.dump() + "); const e = r.envelope ?? r; return [e.ok, e.value.length];");
        EXPECT_EQ(at, json::array({true, (1u << 20) - 22})) << how;
    }
}

TEST_F(ShellGui, BodiesAreReadOffTheMainThreadAndCallsKeepTheirOrder) {
    // The first call's body read is held on its reader thread until the test lets it go. The
    // reader threads start in the order the calls came but may reach the hook in either order,
    // so the held read is told by the call's own header, not by which thread came first.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const int jobs_before = s_background_jobs.load();
    std::atomic<int> reads{0};
    set_body_read_hook([&reads, released](const velm::shell::Headers& headers) {
        reads.fetch_add(1);
        if (auto id = headers.find("x-note-id"); id != headers.end() && id->second == "first")
            released.wait();
    });
    s_seen.clear();
    run_js(main_window(), R"(
        window.bodies = [velmTest.invokeRaw('raw_seen', new Uint8Array(3 << 20), {'x-note-id': 'first'}),
                         velmTest.invokeRaw('raw_seen', new Uint8Array([1]), {'x-note-id': 'second'})];
        return null;)");
    ASSERT_TRUE(spin_until([&] { return reads.load() == 2; }));
    // Both reads run as jobs of the executor the application gave, one each, not threads of their own.
    EXPECT_EQ(s_background_jobs.load() - jobs_before, 2);
    // While the first read is held the main thread answers other calls, and the second call, read
    // already, waits for the first: calls reach their command in the order they came.
    auto echo = run_js(main_window(), "return velmTest.invoke('echo', {n: 1});");
    EXPECT_EQ(echo["ok"], true);
    run_js(main_window(), "return velmTest.invoke('echo', {n: 2});");
    EXPECT_TRUE(s_seen.empty());
    release.set_value();
    auto answers = run_js(main_window(), "return (await Promise.all(window.bodies)).map((a) => a.value);");
    EXPECT_EQ(answers, json::array({3 << 20, 1}));
    EXPECT_EQ(s_seen, (std::vector<std::string>{"first", "second"}));
    set_body_read_hook(nullptr);
}

TEST_F(ShellGui, BodyCallsMayComeInPieces) {
    // Each case: the body's length, how the page cuts it (a piece size, or the ends of all pieces
    // but the last), and the answer.
    struct Case {
        const char* name;
        int body;
        std::string options;
        std::string error; // empty: the call goes through whole
    };
    const int mib = 1 << 20;
    const Case cases[] = {
        {"exactly one piece", mib, "{piece: 1 << 20}", ""},
        {"one byte over a piece", mib + 1, "{piece: 1 << 20}", ""},
        {"cut inside the JSON text", 5000, "{ends: [3, 4]}", ""},
        {"many small pieces", mib + 1, "{piece: 65536}", ""},
        {"a piece out of order", 5000, "{ends: [1000], offsetOf: (at) => at ? at + 1 : 0}", "malformed command call: piece out of order"},
        {"a piece of an upload never begun", 5000, "{ends: [1000], offsetOf: (at) => at + 5}", "malformed command call: piece out of order"},
    };
    for (const auto& c : cases) {
        auto got = run_js(main_window(), "const options = " + c.options + "; const body = " + std::to_string(c.body) + R"(;
            const n = body - JSON.stringify({n: 1234567}).length;
            const data = new Uint8Array(n); for (let i = 0; i < n; i++) data[i] = i % 253;
            const a = await velmTest.invokeBody('body_echo', {n: 1234567}, {data}, null, options);
            return a.ok ? a.value : a.error;)");
        if (c.error.empty()) {
            json expected = {{"args", {{"n", 1234567}}}, {"bytes", {{"data", c.body - 13}}}};
            EXPECT_EQ(got, expected) << c.name;
        } else {
            EXPECT_EQ(got, c.error) << c.name;
        }
    }
    // A last piece longer than the layout, and a piece whose layout is not the first's, are refused.
    auto longer = run_js(main_window(), "const a = await velmTest.invokeBody('body_echo', {}, {data: new Uint8Array(10)}, '2,data:5', {ends: [4]}); return a.error;");
    EXPECT_EQ(longer, "malformed command call: body longer than its layout");
    // A raw-body call in pieces reaches its command as a raw call, with its headers.
    auto raw = run_js(main_window(), R"(
        const data = new Uint8Array(70000); for (let i = 0; i < data.length; i++) data[i] = i % 251;
        const headers = {'x-note-id': 'n-2'};
        const a = await velmTest.invokeBody('raw_sum', {}, {body: data}, null, {call: 'raw', piece: 30000, headers});
        const b = await velmTest.invokeBody('raw_sum', {x: 1}, {body: data}, null, {call: 'raw', piece: 30000, headers});
        return [a.value, b.error];)");
    unsigned sum = 0;
    for (int i = 0; i < 70000; ++i)
        sum += i % 251;
    EXPECT_EQ(raw, json::array({{{"size", 70000}, {"sum", sum}, {"note", "n-2"}}, "malformed command call: bad raw layout"}));
    // After refusals the same page's next upload goes through.
    auto after = run_js(main_window(), "const a = await velmTest.invokeBody('body_echo', {}, {data: new Uint8Array(9)}, null, {ends: [5]}); return a.value.bytes.data;");
    EXPECT_EQ(after, 9);
}

TEST_F(ShellGui, LargeAnswersOfBodyCallsComeByScript) {
    // Bytes come back in base64 parts of 1 MiB, decoded into one buffer; the sizes around a part.
    for (int size : {0, 1, 1 << 20, (1 << 20) + 1, 3 * (1 << 20) + 5}) {
        auto got = run_js(main_window(), "const n = " + std::to_string(size) + R"(;
            const data = new Uint8Array(n); for (let i = 0; i < n; i++) data[i] = (i * 7) & 255;
            const a = await velmTest.invokeBody('bytes_reverse', {}, {data}, null, {answer: true});
            let same = a.bytes.length === n;
            for (let i = 0; same && i < n; i++) same = a.bytes[i] === data[n - 1 - i];
            return [a.byCall, same];)");
        EXPECT_EQ(got, json::array({true, true})) << size;
    }
    // A large JSON answer comes as a value; a small one and a rejection as the response body.
    auto big = run_js(main_window(), R"(
        const a = await velmTest.invokeBody('big_text', {}, null, null, {answer: true});
        const b = await velmTest.invokeBody('echo', {}, null, null, {answer: true});
        const c = await velmTest.invokeBody('nothing_here', {}, null, null, {answer: true});
        return [a.byCall, a.value.length, a.value[39999].length, b.byCall === undefined, b.value.window, c.error];)");
    EXPECT_EQ(big, json::array({true, 40000, 96, true, "main", "Command nothing_here not found"}));
}

TEST_F(ShellGui, LargeArrayAnswersComeInRunsOfWholeRows) {
    // Each case: how many runs at least (0: one script, no runs). The value must be the one the
    // plain reply carries, which JSON.parse reads from the core's text as it is.
    struct Case {
        const char* kind;
        int min_parts;
    };
    const Case cases[] = {{"rows", 5}, {"spaced", 6}, {"one_big", 2}, {"empty", 0}, {"object", 0}};
    for (const auto& c : cases) {
        chained_scripts(true);
        auto got = run_js(main_window(), std::string("const kind = '") + c.kind + R"(';
            const r = await velmTest.invokeTagged('array_of', {kind});
            const plain = await velmTest.invoke('array_of', {kind});
            const parts = r.parts || [];
            return {byCall: r.byCall, same: JSON.stringify(r.envelope) === JSON.stringify(plain),
                    isArray: Array.isArray(r.envelope.value), length: r.envelope.value.length,
                    inOrder: parts.every((p, i) => p === i + '/' + parts.length), parts: parts.length};)");
        EXPECT_EQ(got["byCall"], true) << c.kind;
        EXPECT_EQ(got["same"], true) << c.kind;
        EXPECT_EQ(got["inOrder"], true) << c.kind;
        // Each run is handed to WebKit only once the page has run the one before, so WebKit never
        // takes two in one task of the page, however fast or slow the machine.
        auto chain = chained_scripts();
        if (c.min_parts == 0) {
            EXPECT_EQ(got["parts"], 0) << c.kind;
            EXPECT_EQ(chain.sent, 0u) << c.kind;
        } else {
            EXPECT_GE(got["parts"].get<int>(), c.min_parts) << c.kind;
            EXPECT_EQ(chain.sent, got["parts"].get<std::size_t>()) << c.kind;
            EXPECT_EQ(chain.peak_unrun, 1u) << c.kind << ": a run went before the page had run the last";
        }
    }
    auto rows = run_js(main_window(), R"(
        const r = await velmTest.invokeTagged('array_of', {kind: 'rows'});
        const v = r.envelope.value;
        return [v.length, v[0].i, v[5999].i, v[4321].title, v[17].tags];)");
    EXPECT_EQ(rows, json::parse(R"([6000, 0, 5999, "row 4321 ] , \" \\ \n\t 便签😀 }{", ["a]", "b,c", [17, "[\"]"]]])"));
}

TEST_F(ShellGui, TextThatIsNotPlainJsonNeverRunsAsAScript) {
    // Not JSON: it reaches the page as text, and the script in it never runs.
    auto broken = run_js(main_window(), R"(
        window.alerted = false; const saved = window.alert; window.alert = () => { window.alerted = true; };
        const r = await velmTest.invokeTagged('text_of', {kind: 'broken'});
        window.alert = saved;
        return [r.byCall, r.asValue, r.envelope === null, r.text.length, window.alerted];)");
    EXPECT_EQ(broken, json::array({true, false, true, 100031, false}));
    // Nested deeper than the check follows: as text too, which the page still reads.
    auto deep = run_js(main_window(), R"(
        const r = await velmTest.invokeTagged('text_of', {kind: 'deep'});
        let depth = 0; for (let v = r.envelope.value[0]; Array.isArray(v); v = v[0]) depth++;
        return [r.byCall, r.asValue, depth];)");
    EXPECT_EQ(deep, json::array({true, false, 600}));
    // A "__proto__" key stays a key of its own, as JSON.parse reads it, and no prototype is set.
    auto proto = run_js(main_window(), R"(
        const r = await velmTest.invokeTagged('text_of', {kind: 'proto'});
        const v = r.envelope.value;
        return [r.asValue, Object.prototype.hasOwnProperty.call(v, '__proto__'), v.polluted === undefined,
                Object.getPrototypeOf(v) === Object.prototype];)");
    EXPECT_EQ(proto, json::array({false, true, true, true}));
}

TEST_F(ShellGui, EventsReachListeningPagesByTarget) {
    run_js(main_window(), "velmTest.events = []; return velmTest.invoke('plugin:event|listen', {event: 'ping', handler: 1});");
    EXPECT_TRUE(s_app->emit("ping", json{{"n", 1}}));
    EXPECT_TRUE(s_app->emit_to("other", "ping", json{{"n", 2}}));
    EXPECT_TRUE(s_app->emit_to("main", "ping", json{{"n", 3}}));
    EXPECT_TRUE(s_app->emit("not-listened", 1));
    EXPECT_FALSE(s_app->emit("bad name!", 1));
    json events;
    spin_until([&] {
        events = run_js(main_window(), "return velmTest.events;");
        return events.size() >= 2;
    }, 200);
    ASSERT_EQ(events.size(), 2u) << events.dump();
    EXPECT_EQ(events[0]["payload"]["n"], 1);
    EXPECT_TRUE(events[0]["target"].is_null());
    EXPECT_EQ(events[1]["payload"]["n"], 3);
    EXPECT_EQ(events[1]["target"], "main");

    // Answer and event given on another thread come back through the main loop.
    run_js(main_window(), "velmTest.events = []; return velmTest.invoke('plugin:event|listen', {event: 'from-thread'});");
    auto later = run_js(main_window(), "return velmTest.invoke('async_event');");
    EXPECT_EQ(later["value"], "later");
    spin_until([&] { return run_js(main_window(), "return velmTest.events.length;") == 1; }, 200);
    EXPECT_EQ(run_js(main_window(), "return velmTest.events[0].payload;"), (json{{"n", 7}}));

    // A page emits through the core to the windows of one label.
    run_js(main_window(), "velmTest.events = []; return velmTest.invoke('plugin:event|emit_to', {target: 'main', event: 'ping', payload: 'p'});");
    spin_until([&] { return run_js(main_window(), "return velmTest.events.length;") == 1; }, 200);
    EXPECT_EQ(run_js(main_window(), "return velmTest.events[0].payload;"), "p");
}

TEST_F(ShellGui, AHeldEventSentBeforeThePageListensReachesItWhenItDoes) {
    s_app->hold_until_listened("held-close");
    run_js(main_window(), "velmTest.events = []; return true;");
    // Sent twice before anyone listens: the page gets the last one, once, as it starts listening.
    EXPECT_TRUE(s_app->emit_to("main", "held-close", json{{"n", 1}}));
    EXPECT_TRUE(s_app->emit_to("main", "held-close", json{{"n", 2}}));
    // Broadcasts and events not marked held are not kept.
    EXPECT_TRUE(s_app->emit("held-close", json{{"n", 3}}));
    EXPECT_TRUE(s_app->emit_to("main", "not-held", json{{"n", 4}}));
    run_js(main_window(), "return velmTest.invoke('plugin:event|listen', {event: 'not-held'});");
    run_js(main_window(), "return velmTest.invoke('plugin:event|listen', {event: 'held-close'});");
    spin_until([&] { return !run_js(main_window(), "return velmTest.events;").empty(); }, 200);
    run_js(main_window(), "return velmTest.invoke('plugin:event|unlisten', {event: 'held-close'});");
    run_js(main_window(), "return velmTest.invoke('plugin:event|listen', {event: 'held-close'});");
    auto events = run_js(main_window(), "return velmTest.events;");
    ASSERT_EQ(events.size(), 1u) << events.dump();
    EXPECT_EQ(events[0]["event"], "held-close");
    EXPECT_EQ(events[0]["payload"]["n"], 2);
    run_js(main_window(), "return velmTest.invoke('plugin:event|unlisten', {event: 'held-close'});");
    run_js(main_window(), "return velmTest.invoke('plugin:event|unlisten', {event: 'not-held'});");
}

TEST_F(ShellGui, BuiltInFunctionsFollowThePermissionSet) {
    EXPECT_EQ(run_js(main_window(), "return velmTest.invoke('plugin:app|version');")["value"], "1.2.0");
    EXPECT_EQ(run_js(main_window(), "return velmTest.invoke('plugin:window|set_title', {value: 'x'});")["error"],
              "Command plugin:window|set_title not allowed by ACL");
    auto size = run_js(main_window(), "return velmTest.invoke('plugin:window|inner_size');");
    EXPECT_EQ(size["value"]["width"], 480) << size.dump();

    WindowOptions other;
    other.label = "printing";
    other.width = 200;
    other.height = 100;
    auto window = s_app->create_window(other);
    ASSERT_TRUE(window);
    wait_loaded(**window);
    // A window outside the set may call no shell function, but every application command.
    EXPECT_EQ(run_js(**window, "return velmTest.invoke('plugin:app|version');")["error"],
              "Command plugin:app|version not allowed by ACL");
    EXPECT_EQ(run_js(**window, "return velmTest.invoke('echo');")["value"]["window"], "printing");
    EXPECT_EQ(web_processes(), 1) << "later windows join the first window's web process";
    EXPECT_FALSE(s_app->create_window(other)) << "labels are unique";
    (*window)->destroy();
    EXPECT_EQ(s_app->window("printing"), nullptr);
}

TEST_F(ShellGui, HiddenWindowsLayOutAtTheirSize) {
    WindowOptions standby;
    standby.label = "notepad-standby";
    standby.width = 360;
    standby.height = 280;
    standby.visible = false;
    auto window = s_app->create_window(standby);
    ASSERT_TRUE(window);
    wait_loaded(**window);
    EXPECT_FALSE((*window)->is_visible());
    EXPECT_EQ(run_js(**window, "return [innerWidth, innerHeight];"), (json{360, 280}));
    // A focus asked late, from the core or from the page, leaves a hidden window hidden: a pad's
    // page asks for the focus after its activation, by when the visibility toggle may have hidden it.
    (*window)->focus();
    EXPECT_FALSE((*window)->is_visible());
    auto asked = run_js(**window, "return velmTest.invoke('plugin:window|set_focus');");
    EXPECT_FALSE(asked.contains("error")) << asked.dump();
    spin_until([] { return false; }, 200);
    EXPECT_FALSE((*window)->is_visible());
    (*window)->show();
    (*window)->focus();
    EXPECT_TRUE((*window)->is_visible());
    (*window)->destroy();
}

TEST_F(ShellGui, AnOpaqueStandInShowsItsPaperFromItsMappingOn) {
    // Shown with no turn of the main loop after it, the toolkit has drawn nothing: what the X server
    // fills in is the window's own background, black when there is none.
    const std::pair<const char*, unsigned long> themes[] = {{"dark", 0x262a21}, {"light", 0xf8f8f0}};
    for (const auto& [theme, paper] : themes) {
        s_app->set_background_theme(theme);
        WindowOptions pad;
        pad.label = std::string("paper-") + theme;
        pad.width = 200;
        pad.height = 120;
        pad.transparent = true;
        pad.decorations = false;
        pad.visible = false;
        auto window = s_app->create_window(pad);
        ASSERT_TRUE(window);
        wait_loaded(**window);
        (*window)->show();
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET((*window)->native_web_view()));
        GdkWindow* native = gtk_widget_get_window(toplevel);
        ASSERT_NE(native, nullptr);
        gdk_display_sync(gdk_window_get_display(native));
        // Read back from the server's own copy of the window.
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(native, 0, 0, 200, 120);
        ASSERT_NE(shot, nullptr) << theme;
        const guchar* pixels = gdk_pixbuf_get_pixels(shot);
        const int stride = gdk_pixbuf_get_rowstride(shot);
        const int channels = gdk_pixbuf_get_n_channels(shot);
        for (auto [x, y] : {std::pair{0, 0}, {100, 60}, {199, 119}}) {
            const guchar* p = pixels + y * stride + x * channels;
            EXPECT_EQ((unsigned long)(p[0] << 16 | p[1] << 8 | p[2]), paper) << theme << " at " << x << "," << y;
        }
        g_object_unref(shot);
        (*window)->destroy();
    }
}

TEST_F(ShellGui, CloseRequestsMayBeKept) {
    std::vector<std::pair<std::string, WindowEventKind>> seen;
    bool keep = true;
    s_app->set_window_event_handler([&](Window& window, WindowEvent& event) {
        if (event.kind == WindowEventKind::close_requested || event.kind == WindowEventKind::destroyed)
            seen.emplace_back(window.label(), event.kind);
        if (event.kind == WindowEventKind::close_requested)
            event.prevent_close = keep;
    });
    WindowOptions pad;
    pad.label = "notepad-1";
    pad.width = 200;
    pad.height = 150;
    pad.skip_taskbar = true;
    pad.always_on_top = true;
    pad.min_width = 180;
    pad.min_height = 120;
    auto window = s_app->create_window(pad);
    ASSERT_TRUE(window);
    wait_loaded(**window);
    EXPECT_EQ(run_js(**window, "return velmTest.invoke('plugin:window|is_always_on_top');")["value"], true);
    (*window)->show();
    run_js(**window, "velmTest.events = []; return velmTest.invoke('plugin:event|listen', {event: 'velm://resize'});");
    run_js(**window, "return velmTest.invoke('plugin:window|set_size', {value: {width: 50, height: 40}});");
    run_js(**window, "return velmTest.invoke('plugin:window|set_position', {value: {x: 210, y: 130}});");
    spin_until([&] { return (*window)->outer_size().width != 200 && (*window)->outer_position().x == 210; }, 2000);
    EXPECT_EQ(run_js(**window, "return velmTest.invoke('plugin:window|outer_size');")["value"],
              (json{{"width", 180}, {"height", 120}})) << "the minimum size holds";
    EXPECT_EQ(run_js(**window, "return velmTest.invoke('plugin:window|outer_position');")["value"],
              (json{{"x", 210}, {"y", 130}}));
    auto resized = run_js(**window, "return velmTest.events.map((e) => [e.event, e.target, e.payload]);");
    ASSERT_FALSE(resized.empty());
    EXPECT_EQ(resized.back(), (json{"velm://resize", "notepad-1", {{"width", 180}, {"height", 120}}}));
    EXPECT_EQ(run_js(**window, "return velmTest.invoke('plugin:window|close');")["ok"], true);
    ASSERT_NE(s_app->window("notepad-1"), nullptr) << "the handler kept it";
    keep = false;
    run_js(**window, "window.close(); return 1;");
    spin_until([&] { return s_app->window("notepad-1") == nullptr; }, 2000);
    EXPECT_EQ(s_app->window("notepad-1"), nullptr);
    s_app->set_window_event_handler(nullptr);
    using K = WindowEventKind;
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, K>>{
                        {"notepad-1", K::close_requested}, {"notepad-1", K::close_requested}, {"notepad-1", K::destroyed}}));
}

// Pads closed while their commands are still being answered on a pool thread: the answer's last
// hold on a pad's web view may go on that thread, and the view must still be let go of on the
// main thread (WebKit aborts the process when a view is finalized anywhere else). Which side lets
// go last is a race, so it is run many times.
TEST_F(ShellGui, AnswersToAClosedWindowLetGoOfItsViewOnTheMainThread) {
    struct Seen {
        std::atomic<bool> finalized{false};
        std::atomic<bool> on_main{false};
    };
    for (int round = 0; round < 10; ++round) {
        WindowOptions pad;
        pad.label = "notepad-closing";
        pad.width = 200;
        pad.height = 150;
        auto window = s_app->create_window(pad);
        ASSERT_TRUE(window);
        wait_loaded(**window);
        Seen seen;
        // An object's data goes at its finalization (weak references already at its disposal).
        g_object_set_data_full(G_OBJECT((*window)->native_web_view()), "velm-test-finalized", &seen, [](gpointer data) {
            auto* s = static_cast<Seen*>(data);
            s->on_main = Application::is_main_thread();
            s->finalized = true;
        });
        run_js(**window, "window.held = velmTest.invoke('hold'); return 1;");
        ASSERT_TRUE(spin_until([&] { return s_held.size() == 1; }, 5000));
        Responder answer = std::move(s_held.back());
        s_held.clear();
        (*window)->destroy();
        ASSERT_EQ(s_app->window("notepad-closing"), nullptr);
        EXPECT_FALSE(seen.finalized) << "the unanswered call still holds the view";
        // Answered on another thread while the main loop runs, as the task pool answers.
        std::thread worker([answer = std::move(answer)]() mutable { answer.resolve("late"); });
        bool finalized = spin_until([&] { return seen.finalized.load(); }, 5000);
        worker.join();
        ASSERT_TRUE(finalized || spin_until([&] { return seen.finalized.load(); }, 5000)) << "round " << round;
        ASSERT_TRUE(seen.on_main) << "round " << round;
    }
}

TEST_F(ShellGui, AssetSchemeServesOnlyAllowedFiles) {
    std::string root = (s_dir / "images").string();
    auto fetch = [&](const std::string& url) {
        return run_js(main_window(), "const r = await fetch(" + json(url).dump() +
                                         "); return {status: r.status, text: await r.text()};");
    };
    auto encode = [](const std::string& path) {
        char* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
        std::string out = escaped;
        g_free(escaped);
        return out;
    };
    EXPECT_EQ(fetch("asset://localhost/" + encode(root + "/n1/a.txt")), (json{{"status", 200}, {"text", "inside"}}));
    EXPECT_EQ(fetch("asset://localhost/" + encode(root + "/n1/../../outside/secret.txt"))["status"], 403);
    EXPECT_EQ(fetch("asset://localhost/" + encode(root) + "%2Fn1%2F%2E%2E%2F%2E%2E%2Foutside%2Fsecret.txt")["status"], 403);
    EXPECT_EQ(fetch("asset://localhost/" + encode(root + "/n1/link.txt"))["status"], 403);
    EXPECT_EQ(fetch("asset://localhost/" + encode((s_dir / "outside" / "secret.txt").string()))["status"], 403);
    EXPECT_EQ(fetch("asset://localhost/" + encode(root + "/n1/none.txt"))["status"], 404);
}

// Another program may put a pipe in a picture's place between the scheme's look at the name and
// its open (a sync tool replacing files). The answer is "not found" at once: a pipe opened for
// reading on the main loop waits for a writer, and no window would draw again until one came.
TEST_F(ShellGui, AFileThatBecomesAPipeOnceCheckedIsNotFoundWithoutBlocking) {
    const fs::path file = s_dir / "images" / "n1" / "swapped.txt";
    const fs::path pipe = s_dir / "swapped.fifo";
    std::ofstream(file) << "a file when resolved";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    s_app->set_asset_check([&](const fs::path& checked) {
        if (checked == file)
            fs::rename(pipe, file);
        return true;
    });
    // Lets a read stuck on the pipe go after a while, so that the failure is reported, not hung.
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (done)
            return;
        released = true;
        if (int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
            ::close(fd);
    });
    char* escaped = g_uri_escape_string(file.c_str(), nullptr, FALSE);
    const std::string url = "asset://localhost/" + std::string(escaped);
    auto answer = run_js(main_window(), "const r = await fetch(" + json(url).dump() + "); return r.status;");
    g_free(escaped);
    done = true;
    watchdog.join();
    s_app->set_asset_check(nullptr);
    fs::remove(file);
    EXPECT_FALSE(released) << "the main loop waited on the pipe";
    EXPECT_EQ(answer, 404);
}

TEST_F(ShellGui, ClipboardImagesAndOpenerThroughTheBridge) {
    auto wrote = run_js(main_window(), "return velmTest.invoke('plugin:clipboard-manager|write_text', {text: '便签 text'});");
    EXPECT_EQ(wrote, (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(run_js(main_window(), "return velmTest.invoke('plugin:clipboard-manager|read_text');")["value"], "便签 text");

    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
    gdk_pixbuf_fill(pixbuf, 0xff0000ff);
    gchar* png = nullptr;
    gsize png_size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr));
    json bytes = json::array();
    for (gsize i = 0; i < png_size; ++i)
        bytes.push_back(static_cast<unsigned char>(png[i]));
    g_free(png);
    g_object_unref(pixbuf);
    auto image = run_js(main_window(), "const r = await velmTest.invokeRaw('plugin:image|from_bytes', new Uint8Array(" +
                                           bytes.dump() + "), {}); "
                                           "const size = await velmTest.invoke('plugin:image|size', {rid: r.value}); "
                                           "const put = await velmTest.invoke('plugin:clipboard-manager|write_image', {image: r.value}); "
                                           "await velmTest.invoke('plugin:resources|close', {rid: r.value}); "
                                           "const gone = await velmTest.invoke('plugin:image|size', {rid: r.value}); "
                                           "return {size, put, gone};");
    EXPECT_EQ(image["size"]["value"], (json{{"width", 3}, {"height", 2}})) << image.dump();
    EXPECT_EQ(image["put"]["ok"], true);
    EXPECT_EQ(image["gone"], (json{{"ok", false}, {"error", "no such image"}}));
    // The picture now on the clipboard comes back as the bytes of the first type asked for that
    // the clipboard offers; a type it does not offer, or no picture type, answers nothing.
    auto read = run_js(main_window(),
                       "const type = await velmTest.invoke('plugin:clipboard-manager|image_type', {types: ['image/x-none', 'image/png', 'image/bmp']}); "
                       "const none = await velmTest.invoke('plugin:clipboard-manager|image_type', {types: ['image/x-none']}); "
                       "const bad = await velmTest.invoke('plugin:clipboard-manager|image_type', {types: ['text/plain']}); "
                       "const bytes = await velmTest.invoke('plugin:clipboard-manager|read_image', {type: 'image/png'}); "
                       "const missing = await velmTest.invoke('plugin:clipboard-manager|read_image', {type: 'image/x-none'}); "
                       "return {type, none, bad: bad.ok, head: bytes.ok ? bytes.value.slice(0, 4) : bytes, missing: missing.ok};");
    EXPECT_EQ(read["type"], (json{{"ok", true}, {"value", "image/png"}})) << read.dump();
    EXPECT_EQ(read["none"], (json{{"ok", true}, {"value", nullptr}})) << read.dump();
    EXPECT_EQ(read["bad"], false);
    EXPECT_EQ(read["head"], (json{137, 80, 78, 71})) << read.dump();
    EXPECT_EQ(read["missing"], false);
    auto broken = run_js(main_window(), "return velmTest.invokeRaw('plugin:image|from_bytes', new Uint8Array([1, 2, 3]), {});");
    EXPECT_EQ(broken["ok"], false);

    EXPECT_EQ(run_js(main_window(), "return velmTest.invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'});")["error"],
              "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(run_js(main_window(), "return velmTest.invoke('plugin:opener|open_url', {url: 'https://x', with: 'sh'});")["error"],
              "Not allowed to open url https://x with sh");
    EXPECT_EQ(run_js(main_window(), "return velmTest.invoke('plugin:opener|reveal_item_in_dir', {path: '/no/such/file'});")["ok"],
              false);
}

// Finds the first open toplevel of a GTK type, spinning the loop until it appears.
GtkWidget* wait_for_toplevel(GType type) {
    GtkWidget* found = nullptr;
    spin_until([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* it = all; it && !found; it = it->next)
            if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
                found = GTK_WIDGET(it->data);
        g_list_free(all);
        return found != nullptr;
    }, 5000);
    return found;
}

TEST_F(ShellGui, DialogsAnswerWithTheUsersChoice) {
    auto start = [&](const std::string& call) {
        run_js(main_window(), "velmTest.last = undefined; velmTest.invoke(" + call + ").then((r) => { velmTest.last = r; }); return 1;");
    };
    auto result = [&] {
        json last;
        spin_until([&] {
            last = run_js(main_window(), "return velmTest.last ?? null;");
            return !last.is_null();
        }, 500);
        return last;
    };

    start("'plugin:dialog|message', {message: 'Delete?', title: 'Velm', kind: 'warning', buttons: 'YesNo'}");
    GtkWidget* box = wait_for_toplevel(GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE(box, nullptr);
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
    EXPECT_EQ(result(), (json{{"ok", true}, {"value", true}}));

    start("'plugin:dialog|message', {message: 'Sure?', buttons: 'OkCancel'}");
    box = wait_for_toplevel(GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE(box, nullptr);
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(result(), (json{{"ok", true}, {"value", false}}));

    std::string chosen = (s_dir / "images" / "n1" / "a.txt").string();
    start("'plugin:dialog|open', {options: {filters: [{name: 'Text', extensions: ['txt']}], defaultPath: " +
          json(chosen).dump() + "}}");
    GtkWidget* chooser = wait_for_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(chooser, nullptr);
    spin_until([] { return false; }, 100);
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), chosen.c_str());
    spin_until([] { return false; }, 100);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(result(), (json{{"ok", true}, {"value", chosen}}));

    start("'plugin:dialog|save', {options: {defaultPath: " + json((s_dir / "out.md").string()).dump() + "}}");
    chooser = wait_for_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(chooser, nullptr);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(result(), (json{{"ok", true}, {"value", nullptr}}));
}

TEST_F(ShellGui, AppPagesAreSecureContextsWithMediaCapture) {
    auto facts = run_js(main_window(), R"(
        return {secure: window.isSecureContext, media: typeof navigator.mediaDevices?.getUserMedia,
                worklet: typeof AudioWorkletNode, origin: location.origin};)");
    EXPECT_EQ(facts, (json{{"secure", true}, {"media", "function"}, {"worklet", "function"}, {"origin", "app://localhost"}}));
}

TEST_F(ShellGui, PagesStayAppPages) {
    run_js(main_window(), "location.href = 'http://127.0.0.1:9/'; return 1;");
    spin_until([] { return false; }, 200);
    EXPECT_STREQ(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(main_window().native_web_view())),
                 "app://localhost/index.html?view=main");
}

TEST_F(ShellGui, ScreenshotOfTheTransparentWindow) {
    main_window().show();
    spin_until([&] { return main_window().is_visible(); });
    spin_until([] { return false; }, 300);
    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } shot;
    webkit_web_view_get_snapshot(
        WEBKIT_WEB_VIEW(main_window().native_web_view()), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<Shot*>(data);
            s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            s->done = true;
        },
        &shot);
    ASSERT_TRUE(spin_until([&] { return shot.done; }));
    ASSERT_NE(shot.surface, nullptr);
    std::string out = std::string(VELM_BINARY_DIR) + "/shell-gui-screenshot.png";
    EXPECT_EQ(cairo_surface_write_to_png(shot.surface, out.c_str()), CAIRO_STATUS_SUCCESS);
    // The page's box is drawn; outside it the surface stays transparent.
    cairo_surface_flush(shot.surface);
    auto* data = cairo_image_surface_get_data(shot.surface);
    int stride = cairo_image_surface_get_stride(shot.surface);
    auto alpha_at = [&](int x, int y) { return data[y * stride + x * 4 + 3]; };
    EXPECT_EQ(alpha_at(4, 4), 0);
    EXPECT_EQ(alpha_at(100, 50), 255);
    cairo_surface_destroy(shot.surface);
}

// The one application of this suite runs once, so the end of its run is the last test.
TEST_F(ShellGui, RunEndsWithTheQuitStatusGivenFromAnotherThreadAndDropsWorkLeftBehind) {
    // Only the posted work holds each task, so dropping the work breaks its promise.
    auto left = std::make_shared<std::packaged_task<int()>>([] { return 1; });
    auto left_result = left->get_future();
    s_app->on_ready([app = s_app.get(), left = std::move(left)]() mutable {
        std::thread([app, left = std::move(left)]() mutable {
            app->run_on_main([app, left = std::move(left)]() mutable {
                app->quit(7);
                app->run_on_main([left = std::move(left)] { (*left)(); }); // queued behind the quit
            });
        }).detach();
    });
    EXPECT_EQ(s_app->run(), 7);
    EXPECT_THROW(left_result.get(), std::future_error);

    auto late = std::make_shared<std::packaged_task<int()>>([] { return 2; });
    auto late_result = late->get_future();
    std::thread([app = s_app.get(), late = std::move(late)]() mutable {
        app->run_on_main([late = std::move(late)] { (*late)(); });
    }).join();
    EXPECT_THROW(late_result.get(), std::future_error);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
