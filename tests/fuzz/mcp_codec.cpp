// What an MCP client writes to the socket: the bytes go through the line reader as the session
// reads them (in pieces of a size the input picks), and every line goes to a real connection whose
// tool calls go through the real blocking-pool body to the six tools over a note store in memory
// (the tools' own argument readers, a list of notes and categories that only a successful create
// changes). Every answer must be one line of JSON-RPC, a request with an id gets exactly one
// answer, and a line that is refused (the session ends, a JSON-RPC error, a tool failure) leaves
// the store as it was.

#include "core/unicode_text.hpp"
#include "fuzz_support.hpp"
#include "mcp/operations.hpp"
#include "mcp/protocol.hpp"
#include "mcp/server.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// The note store the tools see, in memory; `changes` counts every write.
struct Store {
    struct Note {
        std::string id, title, content, category;
    };
    std::vector<Note> notes;
    std::set<std::string> categories;
    std::size_t changes = 0;
};
Store* g_store = nullptr; // this input's store, which ends with the input

json note_value(const Store::Note& note) {
    return json{{"id", note.id}, {"title", note.title}, {"content", note.content}, {"category", note.category}};
}

velm::Result<json> not_found(const std::string& id) {
    return velm::fail(velm::with_detail(velm::new_app_error("notFound", "便签不存在"), "noteId", id));
}

// The six tools with the arguments read as the real tools read them.
velm::Result<json> run_tool(const std::string& name, const json& args) {
    using namespace velm::mcp;
    static const std::vector<std::pair<std::string, std::vector<std::string>>> shapes{
        {"list_notes", {"category", "limit", "offset", "query"}},
        {"get_note", {"noteId"}},
        {"create_note", {"category", "content", "title"}},
        {"list_categories", {}},
        {"create_category", {"name"}},
        {"open_note", {"noteId"}},
    };
    auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const auto& s) { return s.first == name; });
    if (shape == shapes.end())
        return velm::fail(velm::with_detail(velm::new_app_error("mcpToolNotFound", "MCP 工具不存在"), "tool", name));
    if (!args.is_object())
        return velm::fail(invalid_input_error("arguments", "工具参数必须为对象"));
    for (const auto& [key, value] : args.items())
        if (std::find(shape->second.begin(), shape->second.end(), key) == shape->second.end())
            return velm::fail(invalid_input_error(key, "工具参数包含未知字段"));
    if (name == "list_notes") {
        std::string query;
        if (auto it = args.find("query"); it != args.end()) {
            if (!it->is_string())
                return velm::fail(invalid_input_error("query", "参数必须为字符串"));
            query = it->get<std::string>();
        }
        VELM_TRY(check_max_chars(query, "query", k_max_query_chars));
        std::string prepared = unicode_lower(velm::trim_white_space(query));
        auto category = VELM_TRY(optional_category_arg(args));
        auto offset = VELM_TRY(optional_uint_arg(args, "offset")).value_or(0);
        auto limit = VELM_TRY(optional_uint_arg(args, "limit")).value_or(k_default_limit);
        if (limit == 0 || limit > k_max_limit)
            return velm::fail(invalid_input_error("limit", "limit 必须为 1 到 100 的整数"));
        json page = json::array();
        std::uint64_t total = 0;
        for (const auto& note : g_store->notes) {
            if ((category && note.category != *category) || unicode_lower(note.title).find(prepared) == std::string::npos)
                continue;
            if (total >= offset && total - offset < limit)
                page.push_back(json{{"id", note.id}, {"title", note.title}, {"category", note.category}});
            ++total;
        }
        return json{{"notes", std::move(page)}, {"total", total}, {"offset", offset}, {"limit", limit}};
    }
    if (name == "get_note" || name == "open_note") {
        auto id = VELM_TRY(required_string_arg(args, "noteId"));
        for (const auto& note : g_store->notes)
            if (note.id == id)
                return name == "get_note" ? json{{"note", note_value(note)}}
                                          : json{{"noteId", id}, {"windowLabel", "quick-note-1"}};
        return not_found(id);
    }
    if (name == "create_note") {
        auto title = VELM_TRY(required_string_arg(args, "title"));
        VELM_TRY(check_max_chars(title, "title", k_max_title_chars));
        auto content = VELM_TRY(required_string_arg(args, "content"));
        if (content.size() > k_max_content_bytes)
            return velm::fail(invalid_input_error("content", "正文最多 512 KiB UTF-8"));
        auto category = VELM_TRY(optional_category_arg(args)).value_or("");
        if (!category.empty() && !g_store->categories.contains(category))
            return velm::fail(velm::with_detail(velm::new_app_error("categoryNotFound", "分类不存在"), "category", category));
        if (!velm::is_valid_utf8(title) || !velm::is_valid_utf8(content))
            return velm::fail(velm::new_app_error("json", "invalid UTF-8"));
        g_store->notes.push_back({std::to_string(g_store->notes.size() + 1), title, content, category});
        ++g_store->changes;
        return json{{"note", note_value(g_store->notes.back())}};
    }
    if (name == "list_categories")
        return json{{"categories", std::vector<std::string>(g_store->categories.begin(), g_store->categories.end())}};
    // create_category
    auto requested = VELM_TRY(required_string_arg(args, "name"));
    std::string name_text(velm::trim_white_space(requested));
    if (name_text.empty() || name_text.find('/') != std::string::npos || !velm::is_valid_utf8(name_text))
        return velm::fail(invalid_input_error("name", "分类名称无效"));
    if (g_store->categories.insert(name_text).second)
        ++g_store->changes;
    return json{{"name", name_text}};
}

// What a line is by the JSON-RPC rules alone: a request expects one answer with its id.
struct Expected {
    bool request = false;
    json id;
};
Expected classify(std::string_view line) {
    // Only the top level matters here; what is deeper is dropped as it is read.
    json message = json::parse(line, [](int depth, json::parse_event_t, json&) { return depth <= 1; }, false);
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

// Checks one answer line (with the id it must carry, where it answers a request) and tells whether
// it reports a refusal.
bool check_answer(const std::string& line, const json* id) {
    VELM_FUZZ_CHECK(line.find('\n') == std::string::npos);
    VELM_FUZZ_CHECK(line.find('\r') == std::string::npos);
    json answer = json::parse(line, nullptr, false);
    VELM_FUZZ_CHECK(!answer.is_discarded() && answer.is_object());
    VELM_FUZZ_CHECK(answer.value("jsonrpc", "") == "2.0");
    VELM_FUZZ_CHECK(answer.contains("id"));
    if (id != nullptr)
        VELM_FUZZ_CHECK(answer["id"] == *id);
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

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace velm::mcp;
    if (size == 0)
        return 0;
    // The first byte: how many bytes each read hands over, and the limit of a second, small reader
    // that checks the limit is counted across reads.
    const std::size_t piece = 1 + (data[0] & 0x3f) * 7;
    const std::size_t small_limit = 1 + (data[0] >> 4) * 5;
    std::string_view bytes = velm::fuzz::as_text(data + 1, size - 1);
    Store store;
    g_store = &store;
    g_store->notes.push_back({"1", "Plan", "# Plan\n\n- one\n", "Work"});
    g_store->categories.insert("Work");

    std::vector<std::string> sent;
    Operations operations = [](const std::string& name, const json& arguments, const CancelToken&,
                               const CancelToken&) { return run_tool(name, arguments); };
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
            std::size_t before = g_store->changes;
            std::size_t first = sent.size();
            bool accepted = connection.on_line(line);
            bool refused = !accepted;
            if (!accepted) {
                VELM_FUZZ_CHECK(sent.size() == first);
                ended = true;
            } else if (expected.request) {
                VELM_FUZZ_CHECK(sent.size() == first + 1);
            } else {
                VELM_FUZZ_CHECK(sent.size() == first); // notifications and responses are never answered
            }
            for (std::size_t i = first; i < sent.size(); ++i)
                refused = check_answer(sent[i], expected.request ? &expected.id : nullptr) || refused;
            if (refused)
                VELM_FUZZ_CHECK(g_store->changes == before);
        });
    }
    return 0;
}

VELM_FUZZ_JSON_MUTATOR()
