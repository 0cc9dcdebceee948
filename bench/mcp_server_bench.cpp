// The MCP note server at 10,000 notes: medians and p99 of list_notes (with and without a query)
// and get_note, through the socket and through the "--mcp" bridge process, beside the floor (a
// bare Unix-socket echo of a request line, no server behind it) and the round trip of a ping on
// the same path, and this process's memory with eight idle sessions; then the peak memory of this
// process (the server's) while hostile clients work on it: one that pipelines get_note of a note
// of 500,000 '"' (an answer of about 3 MB) and never reads, and one line nested 150,000 deep,
// each beside the idle figure before it, with the round trip another client sees meanwhile.
//
//   bench_mcp_server [--runs N] [--app path/to/velm-jotleaf] [--generator path/to/bench_notes_library]
#include "core/deep_json.hpp"
#include "core/test_support.hpp"
#include "figures.hpp"
#include "mcp/mcp_state.hpp"
#include "note_folders.hpp"
#include "notes/note_operations.hpp"
#include "platform/mcp_socket.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using velm::AppPaths;
using velm::Result;
namespace mcp = velm::mcp;
namespace platform = velm::platform;
namespace test = velm::test;

namespace {

// One line-oriented connection: a socket, or the bridge's standard streams.
struct Peer {
    int in = -1;  // we write here
    int out = -1; // we read here
    pid_t child = -1;
    std::string buffer;

    void write_line(const std::string& line) {
        std::string data = line + "\n";
        std::string_view rest = data;
        while (!rest.empty()) {
            ssize_t n = ::write(in, rest.data(), rest.size());
            if (n <= 0)
                std::exit(2);
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    std::string read_line() {
        for (;;) {
            if (auto lf = buffer.find('\n'); lf != std::string::npos) {
                std::string line = buffer.substr(0, lf);
                buffer.erase(0, lf + 1);
                return line;
            }
            char buf[1 << 16];
            ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0)
                std::exit(3);
            buffer.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::string request(const json& message) {
        write_line(message.dump());
        return read_line();
    }
    void close() {
        if (in >= 0)
            ::close(in);
        if (out >= 0 && out != in)
            ::close(out);
        if (child > 0)
            ::waitpid(child, nullptr, 0);
        in = out = child = -1;
    }
};

Peer socket_peer(const fs::path& path) {
    auto fd = platform::open_mcp_client(path);
    if (!fd) {
        std::fprintf(stderr, "connect: %s\n", velm::to_string(fd.error()).c_str());
        std::exit(1);
    }
    Peer peer;
    peer.in = peer.out = *fd;
    return peer;
}

Peer bridge_peer(const std::string& app, const fs::path& config) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0)
        std::exit(1);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::close(to_child[1]);
        ::close(from_child[0]);
        ::execl(app.c_str(), app.c_str(), "--mcp", "--mcp-config-dir", config.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    Peer peer;
    peer.in = to_child[1];
    peer.out = from_child[0];
    peer.child = pid;
    return peer;
}

void initialize(Peer& peer) {
    peer.request(json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                      {"params", {{"protocolVersion", "2025-11-25"}, {"capabilities", json::object()}}}});
    peer.write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

struct Figures {
    double p50 = 0, p99 = 0;
};

Figures measure(Peer& peer, const json& message, int runs) {
    std::vector<double> ms;
    for (int i = 0; i < runs + 3; ++i) {
        auto start = Clock::now();
        auto line = peer.request(message);
        double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (line.find("\"isError\":true") != std::string::npos) {
            std::fprintf(stderr, "tool failed: %.300s\n", line.c_str());
            std::exit(4);
        }
        if (i >= 3) // warm-up
            ms.push_back(elapsed);
    }
    std::sort(ms.begin(), ms.end());
    return Figures{ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

// The floor: a line written to one end of a Unix stream socket and echoed back whole by a thread
// at the other, which is what every MCP round trip pays before any server work.
Figures echo_floor(const json& message, int runs) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        std::exit(1);
    std::thread echo([fd = ends[1]] {
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(fd, buf + done, static_cast<std::size_t>(n - done));
                if (w <= 0)
                    return;
                done += w;
            }
        }
        ::close(fd);
    });
    Peer peer;
    peer.in = peer.out = ends[0];
    std::vector<double> ms;
    for (int i = 0; i < runs + 3; ++i) {
        auto start = Clock::now();
        (void)peer.request(message);
        double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (i >= 3)
            ms.push_back(elapsed);
    }
    peer.close();
    echo.join();
    std::sort(ms.begin(), ms.end());
    return Figures{ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

void report(const std::string& name, double value, std::string_view unit, std::optional<double> floor = std::nullopt,
            std::string_view floor_name = {}, std::optional<double> goal_max = std::nullopt) {
    velm::bench::report_figure({.group = "MCP server at 10,000 notes",
                                .name = name,
                                .value = value,
                                .unit = unit,
                                .floor = floor,
                                .floor_name = floor_name,
                                .goal_max = goal_max,
                                .goal_ratio = std::nullopt});
}

// This process's resident memory now, and at most since the last reset, in MiB.
double status_mib(std::string_view field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + field.size()) / 1024.0;
    return -1;
}
double rss_mib() { return status_mib("VmRSS:"); }
double peak_rss_mib() { return status_mib("VmHWM:"); }
// The peak starts again from what is resident now.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Round trips of a ping by a well-behaved client every 100 ms until `stop`; the slowest, in ms.
double slowest_ping_until(Peer& peer, const std::atomic<bool>& stop) {
    double slowest = 0;
    while (!stop.load()) {
        auto start = Clock::now();
        (void)peer.request(json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "ping"}});
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return slowest;
}

void report_hostile(const std::string& name, double value, std::string_view unit, std::optional<double> floor = std::nullopt,
                    std::string_view floor_name = {}, std::optional<double> goal_max = std::nullopt) {
    velm::bench::report_figure({.group = "MCP server under hostile clients",
                                .name = name,
                                .value = value,
                                .unit = unit,
                                .floor = floor,
                                .floor_name = floor_name,
                                .goal_max = goal_max,
                                .goal_ratio = std::nullopt});
}

// Pipelines get_note of `note_id` for `seconds` and never reads an answer; returns the calls
// written. The socket is non-blocking, so the writer sees the server stop taking its lines.
std::size_t unread_client(const fs::path& socket_path, const std::string& note_id, int seconds) {
    Peer peer = socket_peer(socket_path);
    initialize(peer);
    std::string line = json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                            {"params", {{"name", "get_note"}, {"arguments", {{"noteId", note_id}}}}}}
                           .dump() +
                       "\n";
    std::string batch;
    for (int i = 0; i < 64; ++i)
        batch += line;
    std::size_t written = 0;
    std::size_t at = 0;
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        pollfd ready{peer.in, POLLOUT, 0};
        if (::poll(&ready, 1, 100) != 1)
            continue;
        ssize_t n = ::send(peer.in, batch.data() + at, batch.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            continue;
        written += static_cast<std::size_t>(n);
        at = (at + static_cast<std::size_t>(n)) % batch.size();
    }
    peer.close();
    return written / line.size();
}

long kib_of(const char* field) {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string line;
    std::getline(in, line); // the address range of the rollup
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string_view(field).size());
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 200;
    std::string app = VELM_BENCH_APP;
    std::string generator = VELM_BENCH_GENERATOR;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (key == "--app")
            app = argv[i + 1];
        else if (key == "--generator")
            generator = argv[i + 1];
    }
    test::TempDir dir;
    fs::path config = dir / "config";
    AppPaths paths{config, dir / "data"};
    fs::create_directories(config);
    std::string command = generator + " --generate '" + paths.data_dir.string() + "' 10000 >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "generating the notes failed\n");
        return 1;
    }
    // Measured on the library as a user opens it (bench_notes_library measures the racy case).
    velm::bench::wait_past_racy_window(paths.data_dir / "notes");

    auto state = std::make_shared<mcp::McpState>();
    state->host.resolve_config_dir = [&]() -> Result<fs::path> { return config; };
    state->host.resolve_paths = [&]() -> Result<AppPaths> { return paths; };
    state->host.executable_path = [&]() -> Result<fs::path> { return fs::path(app); };
    state->host.emit_notes_changed = [] { return true; };
    state->host.post_blocking = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    auto on = mcp::mcp_set_enabled(state, true);
    if (!on || !on->running) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    auto socket_path = *platform::mcp_socket_path(config);

    Peer probe = socket_peer(socket_path);
    initialize(probe);
    auto first = json::parse(probe.request(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                                                {"params", {{"name", "list_notes"}, {"arguments", {{"limit", 1}}}}}}));
    std::string note_id = first["result"]["structuredContent"]["notes"][0]["id"];
    std::printf("MCP server, 10,000 notes, %d runs each (ms)\n", runs);
    std::printf("%-34s %10s %10s %10s %10s\n", "", "socket p50", "p99", "bridge p50", "p99");

    auto call = [](const std::string& name, json args) {
        return json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"},
                    {"params", {{"name", name}, {"arguments", std::move(args)}}}};
    };
    std::vector<std::pair<std::string, json>> cases = {
        {"ping (the round-trip floor)", json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}}},
        {"list_notes, first 50", call("list_notes", json::object())},
        {"list_notes, query \"meeting\"", call("list_notes", {{"query", "meeting"}})},
        {"list_notes, query \"会议\"", call("list_notes", {{"query", "会议"}})},
        {"get_note", call("get_note", {{"noteId", note_id}})},
    };
    Peer bridge = bridge_peer(app, config);
    initialize(bridge);
    const auto floor = echo_floor(cases[1].second, runs);
    std::printf("%-34s %10.3f %10.3f\n", "bare Unix-socket echo (the floor)", floor.p50, floor.p99);
    report("bare Unix-socket echo round trip, p50", floor.p50, "ms");
    for (const auto& [label, message] : cases) {
        auto direct = measure(probe, message, runs);
        auto relayed = measure(bridge, message, runs);
        std::printf("%-34s %10.3f %10.3f %10.3f %10.3f\n", label.c_str(), direct.p50, direct.p99, relayed.p50,
                    relayed.p99);
        // What an AI client sees of a note listing must stay within a few milliseconds.
        std::optional<double> goal;
        if (label.starts_with("list_notes, first"))
            goal = 5.0;
        for (const auto& [path, figures] : {std::pair{"socket", direct}, std::pair{"--mcp bridge", relayed}}) {
            std::string name = label + " through the " + path;
            report(name + ", p50", figures.p50, "ms", floor.p50, "bare Unix-socket echo", goal);
            report(name + ", p99", figures.p99, "ms", floor.p99, "bare Unix-socket echo");
        }
    }
    bridge.close();
    probe.close();

    long before_pss = kib_of("Pss:"), before_rss = kib_of("Rss:");
    std::vector<Peer> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(socket_peer(socket_path));
        initialize(idle.back());
    }
    long after_pss = kib_of("Pss:"), after_rss = kib_of("Rss:");
    std::printf("server process memory: PSS %ld KiB -> %ld KiB with 8 idle sessions (RSS %ld -> %ld KiB)\n",
                before_pss, after_pss, before_rss, after_rss);
    report("server process PSS with 8 idle sessions", after_pss / 1024.0, "MiB", before_pss / 1024.0,
           "PSS before the sessions");
    for (auto& peer : idle)
        peer.close();

    // Hostile clients, each with a well-behaved one beside it.
    auto quotes = velm::notes::insert_note(paths, velm::SaveNoteRequest{"Quotes", std::string(500000, '"'), ""});
    if (!quotes) {
        std::fprintf(stderr, "the note of quotes: %s\n", velm::to_string(quotes.error()).c_str());
        return 1;
    }
    const int unread_seconds = 20;
    Peer calm = socket_peer(socket_path);
    initialize(calm);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double idle_rss = rss_mib();
    reset_peak_rss();
    std::atomic<bool> stop{false};
    std::size_t calls = 0;
    std::thread hostile([&] {
        calls = unread_client(socket_path, quotes->id, unread_seconds);
        stop.store(true);
    });
    double slowest = slowest_ping_until(calm, stop);
    hostile.join();
    double unread_peak = peak_rss_mib();
    std::printf("a client that never reads: %zu get_note calls written in %d s; peak RSS %.1f MiB (idle %.1f MiB); "
                "slowest ping of another client %.1f ms\n",
                calls, unread_seconds, unread_peak, idle_rss, slowest);
    report_hostile("peak RSS while a client pipelines get_note (3 MB answers) and never reads", unread_peak, "MiB",
                   idle_rss, "RSS idle before it", idle_rss + 512);
    report_hostile("slowest ping of another client meanwhile", slowest, "ms");
    double unsent_peak = state->inner.server.peak_unsent_bytes() / (1024.0 * 1024.0);
    std::printf("most output the sessions held unsent: %.1f MiB\n", unsent_peak);
    report_hostile("most output the sessions held unsent meanwhile", unsent_peak, "MiB");

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    idle_rss = rss_mib();
    reset_peak_rss();
    Peer deep = socket_peer(socket_path);
    deep.write_line(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" +
                    velm::test::nested_json(150000, velm::test::Nest::arrays) + "}");
    char byte;
    bool dropped = ::read(deep.out, &byte, 1) == 0;
    deep.close();
    double deep_peak = peak_rss_mib();
    auto after = measure(calm, json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}}, 20);
    std::printf("a line nested 150,000 deep: session %s; peak RSS %.1f MiB (idle %.1f MiB); ping after it %.3f ms\n",
                dropped ? "dropped unanswered" : "NOT dropped", deep_peak, idle_rss, after.p50);
    report_hostile("peak RSS while a line nested 150,000 deep is refused", deep_peak, "MiB", idle_rss,
                   "RSS idle before it", idle_rss + 512);
    calm.close();
    (void)mcp::mcp_set_enabled(state, false);
    return dropped ? 0 : 5;
}
