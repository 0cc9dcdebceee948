// The JSON-RPC framing and what one connection answers, without a socket.
#include "core/deep_json.hpp"
#include "core/json_reader.hpp"
#include "mcp/protocol.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace velm::mcp {
namespace {

using nlohmann::json;

TEST(McpLineReader, SplitsLinesDropsCarriageReturnsAndRefusesOverlongLines) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        bool ok;
    };
    std::vector<Case> cases = {
        {{"a\nb\r\n", "c"}, {"a", "b"}, true},
        {{"a\r", "\nb\n"}, {"a", "b"}, true},
        {{"\n\r\n"}, {"", ""}, true},
        {{"x\ry\n"}, {"x\ry"}, true}, // only a carriage return right before the line feed goes
        {{"12345678\n"}, {"12345678"}, true},
        {{"1234", "56789\n"}, {}, false}, // counted across reads, before the line feed arrives
        {{"ok\n123456789"}, {"ok"}, false},
    };
    for (const auto& c : cases) {
        LineReader reader(8);
        std::vector<std::string> lines;
        bool ok = true;
        for (const auto& chunk : c.chunks)
            ok = reader.feed(chunk, [&](std::string&& line) { lines.push_back(std::move(line)); }) && ok;
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(ok, c.ok);
        EXPECT_LE(reader.buffered(), 8u);
    }
    LineReader full;
    std::string exact(k_max_line_bytes, 'x');
    std::size_t seen = 0;
    EXPECT_TRUE(full.feed(exact + "\n", [&](std::string&& line) { seen = line.size(); }));
    EXPECT_EQ(seen, 4194304u);
    LineReader over;
    EXPECT_FALSE(over.feed(exact + "x", [](std::string&&) {}));
}

// A connection whose tools answer at once with what the test gives them.
struct Harness {
    std::vector<json> sent;
    std::vector<std::pair<std::string, json>> calls;
    std::vector<CancelToken> tokens;
    CancelToken session;
    Result<json> tool_answer = json{{"ok", true}};
    bool hold = false;
    std::vector<std::function<void()>> held;
    McpConnection connection{[this](std::string line) { sent.push_back(json::parse(line)); },
                             [this](std::string name, json args, CancelToken request,
                                    std::function<void(Result<json>)> done) {
                                 calls.emplace_back(name, args);
                                 tokens.push_back(request);
                                 auto answer = tool_answer;
                                 if (hold)
                                     held.push_back([done, answer] { done(answer); });
                                 else
                                     done(answer);
                             },
                             session};

    json request(const json& message) {
        std::size_t before = sent.size();
        EXPECT_TRUE(connection.on_line(message.dump()));
        return sent.size() > before ? sent.back() : json();
    }
    json request(json id, std::string method, json params = nullptr) {
        json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
        if (!params.is_null())
            message["params"] = params;
        return request(message);
    }
    json meta() const { return json{{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}}; }
};

TEST(McpConnection, UndecodableLinesEndTheSessionUnanswered) {
    for (std::string line : {"garbage", "[]", "{}", R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
                             R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
                             R"({"jsonrpc":"2.0","id":true,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"method":7})",
                             R"({"jsonrpc":"2.0","id":1,"method":"ping","params":3})"}) {
        Harness h;
        EXPECT_FALSE(h.connection.on_line(line)) << line;
        EXPECT_TRUE(h.sent.empty()) << line;
    }
}

// A line nested up to the readers' limit, counting the message itself, is served; one container
// more ends the session like any line that does not decode, before any tool runs.
TEST(McpConnection, LinesNestedPastTheDepthLimitEndTheSessionUnanswered) {
    using test::Nest;
    using test::nested_json;
    const std::size_t limit = velm::json::kMaxJsonDepth;
    auto ping = [](std::string inner) {
        return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)" + inner + "}}";
    };
    auto call = [](std::string inner) {
        return R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_note","arguments":{"x":)" +
               inner + "}}}";
    };
    auto meta = [](std::string inner) {
        return R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":)" +
               inner + "}}}";
    };
    struct Case {
        std::string what;
        std::string line;
        bool served;
    };
    std::vector<Case> cases;
    for (Nest kind : {Nest::arrays, Nest::objects}) {
        std::string k = test::nest_name(kind);
        cases.push_back({"ping params, " + k + " at the limit", ping(nested_json(limit - 2, kind)), true});
        cases.push_back({"ping params, " + k + " one over", ping(nested_json(limit - 1, kind)), false});
        cases.push_back({"ping params, " + k + " 150,000 deep", ping(nested_json(150000, kind)), false});
        cases.push_back({"arguments, " + k + " at the limit", call(nested_json(limit - 3, kind)), true});
        cases.push_back({"arguments, " + k + " one over", call(nested_json(limit - 2, kind)), false});
        cases.push_back({"protocol version, " + k + " one over", meta(nested_json(limit - 2, kind)), false});
    }
    cases.push_back({"a bare array 150,000 deep", nested_json(150000, Nest::arrays), false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.request(0, "initialize", json{{"protocolVersion", "2025-11-25"}});
        std::size_t before = h.sent.size();
        EXPECT_EQ(h.connection.on_line(c.line), c.served);
        EXPECT_EQ(h.sent.size() > before, c.served);
        EXPECT_EQ(h.calls.size(), c.served && c.line.find("tools/call") != std::string::npos ? 1u : 0u);
    }
}

TEST(McpConnection, HandshakeEraEchoesIdsAndNegotiatesTheVersion) {
    struct Case {
        json requested;
        std::string answered;
    };
    std::vector<Case> cases = {{"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"},
                               {"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"},
                               {"2026-07-28", "2025-11-25"}, {"1999-01-01", "2025-11-25"},
                               {7, "2025-11-25"}};
    for (const auto& c : cases) {
        Harness h;
        json answer = h.request("init-1", "initialize", json{{"protocolVersion", c.requested}, {"capabilities", json::object()}});
        EXPECT_EQ(answer["id"], "init-1");
        EXPECT_EQ(answer["result"]["protocolVersion"], c.answered);
        EXPECT_EQ(answer["result"]["capabilities"], (json{{"tools", json::object()}}));
        EXPECT_EQ(answer["result"]["serverInfo"], (json{{"name", "velm-jotleaf"}, {"version", "1.2.0"}}));
        EXPECT_EQ(h.connection.era(), McpConnection::Era::handshake);
    }
    Harness h;
    h.request(1, "initialize", json{{"protocolVersion", "2025-06-18"}});
    EXPECT_TRUE(h.connection.on_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_EQ(h.sent.size(), 1u); // notifications are never answered
    EXPECT_EQ(h.request(42, "ping")["result"], json::object());
    EXPECT_EQ(h.request(42, "ping")["id"], 42);
    EXPECT_EQ(h.request(2, "initialize")["result"]["protocolVersion"], "2025-11-25"); // answered again, harmlessly
    EXPECT_EQ(h.request(3, "server/discover")["error"]["code"], -32601);
    EXPECT_EQ(h.request(4, "prompts/list")["error"], (json{{"code", -32601}, {"message", "Method not found"}}));
    auto listed = h.request(5, "tools/list");
    EXPECT_EQ(listed["result"]["tools"].size(), 6u);
    EXPECT_FALSE(listed["result"].contains("resultType"));
    // A response from the client has nothing to match and is passed over.
    EXPECT_TRUE(h.connection.on_line(R"({"jsonrpc":"2.0","id":9,"result":{}})"));
}

TEST(McpConnection, BeforeAnyEraOnlyPingIsServed) {
    Harness h;
    EXPECT_EQ(h.request(1, "ping")["result"], json::object());
    EXPECT_EQ(h.connection.era(), McpConnection::Era::none);
    EXPECT_EQ(h.request(2, "tools/list")["error"]["code"], -32600);
    EXPECT_TRUE(h.connection.on_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_EQ(h.connection.era(), McpConnection::Era::none);
}

TEST(McpConnection, ModernEraDiscoversAndStampsResults) {
    Harness h;
    json discovered = h.request("d", "server/discover", h.meta());
    EXPECT_EQ(h.connection.era(), McpConnection::Era::modern);
    EXPECT_EQ(discovered["result"]["resultType"], "complete");
    EXPECT_EQ(discovered["result"]["supportedVersions"], (json{"2026-07-28"}));
    EXPECT_EQ(discovered["result"]["serverInfo"]["name"], "velm-jotleaf");
    EXPECT_EQ(discovered["result"]["instructions"], k_server_instructions);

    json listed = h.request(2, "tools/list", h.meta());
    EXPECT_EQ(listed["result"]["resultType"], "complete");
    EXPECT_EQ(listed["result"]["cacheScope"], "private");
    EXPECT_TRUE(listed["result"]["ttlMs"].is_number_integer());
    json called = h.request(3, "tools/call", json{{"name", "list_categories"}, {"_meta", h.meta()["_meta"]}});
    EXPECT_EQ(called["result"]["resultType"], "complete");
    EXPECT_EQ(called["result"]["isError"], false);

    json old = h.request(4, "tools/list", json{{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2025-11-25"}}}});
    EXPECT_EQ(old["error"]["code"], -32022);
    EXPECT_EQ(old["error"]["data"]["supported"], (json{"2026-07-28"}));
    EXPECT_EQ(h.request(5, "tools/list")["error"]["code"], -32022);
    EXPECT_EQ(h.request(6, "initialize", h.meta())["error"]["code"], -32601);

    // A request naming the modern revision in its _meta fixes the era without a discovery.
    Harness inline_first;
    EXPECT_EQ(inline_first.request(1, "tools/list", inline_first.meta())["result"]["tools"].size(), 6u);
    EXPECT_EQ(inline_first.connection.era(), McpConnection::Era::modern);
}

TEST(McpConnection, ToolListAndToolCallRules) {
    Harness h;
    h.request(1, "initialize", json{{"protocolVersion", "2025-11-25"}});
    struct Case {
        std::string method;
        json params;
        int code;
        std::string message;
    };
    std::vector<Case> errors = {
        {"tools/list", {{"cursor", ""}}, -32602, "This tool list has no cursor"},
        {"tools/list", {{"cursor", "abc"}}, -32602, "This tool list has no cursor"},
        {"tools/call", {{"name", "List_notes"}}, -32602, "Unknown tool"},
        {"tools/call", {{"name", "delete_note"}, {"arguments", json::object()}}, -32602, "Unknown tool"},
        {"tools/call", json::object(), -32602, "Invalid params"},
        {"tools/call", json::array(), -32602, "Invalid params"},
    };
    for (const auto& c : errors) {
        json answer = h.request(7, c.method, c.params);
        EXPECT_EQ(answer["error"], (json{{"code", c.code}, {"message", c.message}})) << c.params.dump();
    }
    EXPECT_TRUE(h.calls.empty());
    EXPECT_EQ(h.request(8, "tools/list", json{{"_meta", {{"progressToken", 1}}}})["result"]["tools"].size(), 6u);
    EXPECT_EQ(h.request(8, "tools/list", json{{"cursor", nullptr}})["result"]["tools"].size(), 6u);

    h.request(9, "tools/call", json{{"name", "list_categories"}});
    ASSERT_EQ(h.calls.size(), 1u);
    EXPECT_EQ(h.calls[0].second, json::object()); // no arguments: an empty object
    h.request(9, "tools/call", json{{"name", "get_note"}, {"arguments", nullptr}});
    EXPECT_EQ(h.calls[1].second, json::object());
}

TEST(McpConnection, ToolResultsCarryTheValueAsTextAndAsStructuredContent) {
    Harness h;
    h.request(1, "initialize", json{{"protocolVersion", "2025-11-25"}});
    h.tool_answer = json{{"name", "便签"}, {"b", 1}, {"a", json::array()}};
    json ok = h.request("s", "tools/call", json{{"name", "create_category"}, {"arguments", {{"name", "x"}}}});
    EXPECT_EQ(ok["id"], "s");
    const json& result = ok["result"];
    EXPECT_EQ(result["isError"], false);
    ASSERT_EQ(result["content"].size(), 1u);
    EXPECT_EQ(result["content"][0]["type"], "text");
    EXPECT_EQ(result["content"][0]["text"], R"({"a":[],"b":1,"name":"便签"})");
    EXPECT_EQ(json::parse(result["content"][0]["text"].get<std::string>()), result["structuredContent"]);

    h.tool_answer = std::unexpected(new_app_error("mcpDisabled", "MCP 已关闭，请在便签设置中启用"));
    json plain_error = h.request(2, "tools/call", json{{"name", "list_notes"}});
    EXPECT_EQ(plain_error["result"]["isError"], true);
    EXPECT_EQ(plain_error["result"]["structuredContent"],
              (json{{"error", {{"code", "mcpDisabled"}, {"message", "MCP 已关闭，请在便签设置中启用"}}}}));
    h.tool_answer = std::unexpected(with_detail(new_app_error("invalidInput", "缺少必填参数"), "field", "noteId"));
    json detailed = h.request(3, "tools/call", json{{"name", "get_note"}});
    EXPECT_EQ(detailed["result"]["structuredContent"]["error"]["details"], (json{{"field", "noteId"}}));
}

TEST(McpConnection, CancelledNotificationCancelsItsRequestOnly) {
    Harness h;
    h.hold = true;
    h.request(1, "initialize", json{{"protocolVersion", "2025-11-25"}});
    h.request("a", "tools/call", json{{"name", "list_notes"}});
    h.request(2, "tools/call", json{{"name", "list_notes"}});
    ASSERT_EQ(h.tokens.size(), 2u);
    EXPECT_TRUE(h.connection.on_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a"}})"));
    EXPECT_TRUE(h.tokens[0].cancelled());
    EXPECT_FALSE(h.tokens[1].cancelled());
    for (auto& answer : h.held)
        answer();
    EXPECT_EQ(h.sent.back()["id"], 2); // a cancelled call that ran still answers; ids in order here
    h.session.cancel();
    EXPECT_TRUE(h.tokens[1].cancelled()); // the session's end reaches every request
}

} // namespace
} // namespace velm::mcp
