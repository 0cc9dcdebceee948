// What an MCP client writes to the socket: the bytes go through the line reader as the session
// reads them (in pieces of a size the input picks), and every line goes to a real connection whose
// tool calls run the real note tools over a note store in a folder of its own. Every answer must
// be one line of JSON-RPC, a request with an id gets exactly one answer, and a line that is
// refused (the session ends, a JSON-RPC error, a tool failure) leaves every file as it was.

#include "fuzz_support.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/protocol.hpp"
#include "mcp/server.hpp"
#include "notes/metadata_store.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path g_base;
fs::path g_root; // this input's store
std::size_t g_inputs = 0;
std::shared_ptr<velm::mcp::McpState> g_state;

velm::AppPaths store_paths() { return velm::AppPaths{g_root / "config", g_root / "data"}; }

// A store as the running application has it (prepared: settings and index written), in a folder
// of its own for each input, so nothing the library remembers of one input meets the next.
void reset_store() {
    std::error_code ec;
    fs::remove_all(g_root, ec);
    g_root = g_base / ("store-" + std::to_string(++g_inputs));
    fs::create_directories(g_root / "data" / "notes" / "Work");
    fs::create_directories(g_root / "config");
    velm::fuzz::write_file(g_root / "data" / "notes" / "Work" / "plan.md", "# Plan\n\n- one\n");
    VELM_FUZZ_CHECK(velm::notes::prepare_store(store_paths()).has_value());
}

// What a line is by the JSON-RPC rules alone: a request expects one answer with its id.
struct Expected {
    bool request = false;
    json id;
};
Expected classify(std::string_view line) {
    json message = json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("method") ||
        !message["method"].is_string() || !message.contains("id"))
        return {};
    const json& id = message["id"];
    if (!id.is_string() && !id.is_number_integer())
        return {};
    if (message.contains("params") && !message["params"].is_object() && !message["params"].is_array())
        return {};
    if (!message.contains("jsonrpc") || message["jsonrpc"] != "2.0")
        return {};
    return {true, id};
}

// Checks one answer line and tells whether it reports a refusal.
bool check_answer(const std::string& line) {
    VELM_FUZZ_CHECK(line.find('\n') == std::string::npos);
    VELM_FUZZ_CHECK(line.find('\r') == std::string::npos);
    json answer = json::parse(line, nullptr, false);
    VELM_FUZZ_CHECK(!answer.is_discarded() && answer.is_object());
    VELM_FUZZ_CHECK(answer.value("jsonrpc", "") == "2.0");
    VELM_FUZZ_CHECK(answer.contains("id"));
    VELM_FUZZ_CHECK(answer.contains("result") != answer.contains("error"));
    // The compact form is what goes out: written again it is the same line.
    VELM_FUZZ_CHECK(velm::mcp::encode_message(answer) == line);
    if (answer.contains("error")) {
        VELM_FUZZ_CHECK(answer["error"]["code"].is_number_integer());
        VELM_FUZZ_CHECK(answer["error"]["message"].is_string());
        return true;
    }
    const json& result = answer["result"];
    if (result.is_object() && result.contains("isError")) {
        // A tool result: its one text item is its structured content, written compactly.
        VELM_FUZZ_CHECK(result["content"].size() == 1);
        VELM_FUZZ_CHECK(json::parse(result["content"][0]["text"].get<std::string>()) == result["structuredContent"]);
        return result["isError"].get<bool>();
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_base = velm::fuzz::make_fuzz_root("mcp");
    g_state = std::make_shared<velm::mcp::McpState>();
    g_state->host.resolve_paths = [] { return velm::Result<velm::AppPaths>(store_paths()); };
    g_state->host.emit_notes_changed = [] { return true; };
    g_state->host.open_note_window = [](const std::string&) { return velm::Result<std::string>("quick-note-1"); };
    g_state->gate.lock().value().enabled() = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace velm::mcp;
    if (size == 0)
        return 0;
    // The first byte: how many bytes each read hands over, and the limit of a second, small reader
    // that checks the limit is counted across reads.
    const std::size_t piece = 1 + (data[0] & 0x3f) * 7;
    const std::size_t small_limit = 1 + (data[0] >> 4) * 5;
    std::string_view bytes = velm::fuzz::as_text(data + 1, size - 1);
    reset_store();

    std::vector<std::string> sent;
    Operations operations = mcp_operations(g_state);
    CancelToken server;
    // Tool calls run at once on this thread, as the blocking pool would run them.
    McpConnection connection([&sent](std::string line) { sent.push_back(std::move(line)); },
                             [&](std::string name, json arguments, CancelToken request,
                                 std::function<void(velm::Result<json>)> done) {
                                 done(mcp_blocking_call(name, arguments, request, server, operations));
                             },
                             server.child());

    LineReader reader;
    LineReader small(small_limit);
    bool ended = false;
    bool fits = true;
    std::size_t current = 0;
    std::size_t small_failed_at = std::string_view::npos; // offset where a line outgrew the small limit
    for (std::size_t at = 0; at < bytes.size() && !ended && fits; at += piece) {
        std::string_view chunk = bytes.substr(at, piece);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (chunk[i] == '\n') {
                current = 0;
                continue;
            }
            if (++current > small_limit && small_failed_at == std::string_view::npos)
                small_failed_at = at + i;
        }
        bool small_now = small.feed(chunk, [](std::string&& line) { (void)line; });
        VELM_FUZZ_CHECK(small.buffered() <= small_limit);
        VELM_FUZZ_CHECK(small_now == (small_failed_at == std::string_view::npos));
        fits = reader.feed(chunk, [&](std::string&& line) {
            if (ended)
                return; // the session stops handling lines once one was refused
            VELM_FUZZ_CHECK(line.size() <= k_max_line_bytes);
            Expected expected = classify(line);
            auto before = velm::fuzz::snapshot(g_root);
            std::size_t first = sent.size();
            bool accepted = connection.on_line(line);
            bool refused = !accepted;
            if (!accepted) {
                VELM_FUZZ_CHECK(sent.size() == first);
                ended = true;
            } else if (expected.request) {
                VELM_FUZZ_CHECK(sent.size() == first + 1);
                VELM_FUZZ_CHECK(json::parse(sent.back())["id"] == expected.id);
            } else {
                VELM_FUZZ_CHECK(sent.size() == first); // notifications and responses are never answered
            }
            for (std::size_t i = first; i < sent.size(); ++i)
                refused = check_answer(sent[i]) || refused;
            if (refused) {
                auto after = velm::fuzz::snapshot(g_root);
                // VELM_FUZZ_DEBUG=1 names the line and the files when this fails.
                if (after != before && std::getenv("VELM_FUZZ_DEBUG")) {
                    std::fprintf(stderr, "line: %.*s\n", static_cast<int>(line.size()), line.data());
                    for (auto& [k, v] : after)
                        if (!before.contains(k) || before[k] != v)
                            std::fprintf(stderr, "changed: %s = %.200s\n", k.c_str(), v.c_str());
                    for (auto& [k, v] : before)
                        if (!after.contains(k))
                            std::fprintf(stderr, "removed: %s\n", k.c_str());
                }
                VELM_FUZZ_CHECK(after == before);
            }
        });
    }
    return 0;
}
