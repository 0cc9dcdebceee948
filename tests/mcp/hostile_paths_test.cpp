// The note tools of the MCP server, called by a client over the real socket with note ids,
// categories and titles that try to reach outside the data folder: each is refused with the note
// library's own error (or, for a filter and a title, harmless), no note window opens for a refused
// id, and the tree around the data folder stays as it was.

#include "core/deep_json.hpp"
#include "core/json_reader.hpp"
#include "core/test_support.hpp"
#include "core/tree_checksum.hpp"
#include "mcp/bridge.hpp"
#include "mcp/mcp_state.hpp"
#include "notes/note_operations.hpp"
#include "platform/mcp_socket.hpp"
#include "line_client.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velm::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string shown(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

using Client = LineClient;

struct Want {
    bool ok = false;
    std::string code;
    std::string message;
};

Want ok() {
    return Want{true, "", ""};
}
Want error(std::string code, std::string message) {
    return Want{false, std::move(code), std::move(message)};
}
Want not_found(std::string_view id) {
    return error("noteNotFound", "Note " + std::string(id) + " was not found");
}
const Want k_bad_category = error("categoryNameInvalidChars", "分类名不能包含特殊字符");

class McpHostilePaths : public ::testing::Test {
  protected:
    void SetUp() override {
        paths = AppPaths{dir / "config", dir / "data"};
        fs::create_directories(paths.data_dir / "notes");
        auto write = [&](const fs::path& file, std::string_view text) {
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << text;
        };
        write(dir / "victim.md", "# Victim\nkeep me");
        write(dir / "outside" / "secret.md", "secret");
        ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
        fs::create_symlink(dir / "outside", paths.data_dir / "notes" / "Linked");

        state = std::make_shared<McpState>();
        state->host.resolve_config_dir = [this]() -> Result<fs::path> { return paths.config_dir; };
        state->host.resolve_paths = [this]() -> Result<AppPaths> { return paths; };
        state->host.executable_path = []() -> Result<fs::path> { return fs::path("/usr/bin/velm-jotleaf"); };
        state->host.emit_notes_changed = [] { return true; };
        state->host.open_note_window = [this](const std::string& id) -> Result<std::string> {
            std::lock_guard lock(opened_lock);
            opened.push_back(id);
            return std::string("notepad-1");
        };
        state->host.post_blocking = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
        ASSERT_TRUE(mcp_set_enabled(state, true));
        auto socket_path = platform::mcp_socket_path(paths.config_dir);
        ASSERT_TRUE(socket_path);
        socket = *socket_path;

        auto note = notes::insert_note(paths, SaveNoteRequest{"Note", "note text", ""});
        ASSERT_TRUE(note);
        note_id = note->id;
    }
    void TearDown() override {
        if (state)
            (void)mcp_set_enabled(state, false);
    }

    // A fresh session, past the handshake.
    std::unique_ptr<Client> connect() {
        auto client = std::make_unique<Client>(socket);
        auto hello = client->request(0, "initialize", json{{"protocolVersion", "2025-11-25"}});
        EXPECT_TRUE(hello && hello->contains("result"));
        return client;
    }

    // Calls one tool and checks its answer and the tree around the data folder.
    void expect(Client& client, const std::string& what, const std::string& tool, json args,
                const Want& want) {
        SCOPED_TRACE(tool + " / " + what);
        test::Tree before = test::tree_of(dir.path(), paths.data_dir);
        auto answer =
            client.request(++next_id, "tools/call", json{{"name", tool}, {"arguments", std::move(args)}});
        ASSERT_TRUE(answer) << "the session ended";
        ASSERT_TRUE(answer->contains("result")) << shown(*answer);
        const json& result = (*answer)["result"];
        if (want.ok) {
            EXPECT_EQ(result["isError"], false) << shown(result);
        } else {
            EXPECT_EQ(result["isError"], true) << shown(result);
            const json& error = result["structuredContent"]["error"];
            EXPECT_EQ(error.value("code", ""), want.code) << shown(result);
            EXPECT_EQ(error.value("message", ""), want.message) << shown(result);
        }
        EXPECT_EQ(test::changed_paths(before, test::tree_of(dir.path(), paths.data_dir)),
                  std::set<std::string>{});
    }

    // The file of the note made at set-up.
    std::string note_id_file() const {
        for (const auto& entry : fs::directory_iterator(paths.data_dir / "notes"))
            if (entry.path().filename().string().starts_with(note_id))
                return entry.path().filename().string();
        return {};
    }

    test::TempDir dir;
    AppPaths paths;
    std::shared_ptr<McpState> state;
    fs::path socket;
    std::string note_id;
    std::mutex opened_lock;
    std::vector<std::string> opened;
    int next_id = 0;
};

// The names that can travel in JSON text; the two that cannot are the transport's own case below.
std::vector<std::pair<std::string, std::string>> text_names(const fs::path& dir) {
    return {
        {"absolute", (dir / "victim.md").string()},
        {"dot-dot", "../victim.md"},
        {"deep dot-dot", "../../../victim.md"},
        {"inner dot-dot", "a/../../victim"},
        {"backslash dot-dot", "..\\..\\victim.md"},
        {"dot", "."},
        {"dots", ".."},
        {"slash", "sub/name"},
        {"backslash", "sub\\name"},
        {"nul", std::string("victim\0.md", 10)},
        {"line feed", "line\nfeed"},
        {"300 bytes", std::string(300, 'a')},
        {"CON", "CON"},
        {"NUL", "NUL"},
        {"COM1", "COM1"},
        {"aux.txt", "aux.txt"},
        {"LPT1.md", "LPT1.md"},
        {"a pipe", (dir / "pipe.md").string()},
    };
}

TEST_F(McpHostilePaths, NoteIdsCategoriesAndTitlesStayInTheDataFolder) {
    auto client = connect();
    auto names = text_names(dir.path());
    for (const auto& [what, name] : names) {
        expect(*client, what, "get_note", {{"noteId", name}}, not_found(name));
        expect(*client, what, "open_note", {{"noteId", name}}, not_found(name));
        expect(*client, what, "create_note", {{"title", "t"}, {"content", "c"}, {"category", name}},
               k_bad_category);
        expect(*client, what, "create_category", {{"name", name}}, k_bad_category);
        // A filter names no file; a title only ever gives a file name's slug.
        expect(*client, what, "list_notes", {{"category", name}}, ok());
        expect(*client, what + " as title", "create_note", {{"title", name}, {"content", "c"}}, ok());
    }
    expect(*client, "linked category folder", "create_note",
           {{"title", "t"}, {"content", "c"}, {"category", "Linked"}}, k_bad_category);
    expect(*client, "linked category folder", "create_category", {{"name", "Linked"}}, k_bad_category);
    auto listed = client->request(++next_id, "tools/call",
                                  json{{"name", "list_notes"}, {"arguments", {{"category", "Linked"}}}});
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)["result"]["structuredContent"]["total"], 0);
    EXPECT_TRUE(opened.empty()) << "a window opened for a refused id";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(paths.data_dir / "notes", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) {
            EXPECT_EQ(it->path().parent_path(), paths.data_dir / "notes") << it->path();
        }
}

// An index entry written elsewhere that names a file outside the notes folder is not read out to
// the client, and no window opens for it.
TEST_F(McpHostilePaths, IndexEntriesThatLeadOutAreNotReadOut) {
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> planted = {
        {"11111111-1111-4111-8111-111111111111", {"../../victim.md", ""}},
        {"22222222-2222-4222-8222-222222222222", {"victim.md", "../.."}},
        {"33333333-3333-4333-8333-333333333333", {"secret.md", "Linked"}},
    };
    std::ifstream in(paths.data_dir / "metadata.json");
    json index = json::parse(in);
    for (const auto& [id, where] : planted)
        index["notes"].push_back({{"id", id},
                                  {"title", "planted"},
                                  {"fileName", where.first},
                                  {"category", where.second},
                                  {"createdAt", "2024-01-01T00:00:00Z"},
                                  {"updatedAt", "2024-01-01T00:00:00Z"},
                                  {"wordCount", 1},
                                  {"preview", "planted"}});
    std::ofstream(paths.data_dir / "metadata.json", std::ios::trunc) << index.dump(2) << "\n";
    auto client = connect();
    const Want refused = error("unsafePath", "便签文件不在数据目录内");
    for (const auto& [id, where] : planted) {
        expect(*client, where.first, "get_note", {{"noteId", id}}, refused);
        expect(*client, where.first, "open_note", {{"noteId", id}}, refused);
    }
    auto listed =
        client->request(++next_id, "tools/call", json{{"name", "list_notes"}, {"arguments", json::object()}});
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)["result"]["structuredContent"]["total"], 1) << "only the real note is listed";
    EXPECT_TRUE(opened.empty());
}

// A pipe or a folder where an indexed note's file belongs is refused as not a file, at once: the
// tool call never waits on the pipe, so the client and every other session are still served.
TEST_F(McpHostilePaths, NoteFilesThatAreNoFilesAreRefusedAtOnce) {
    auto piped = notes::insert_note(paths, SaveNoteRequest{"Piped", "piped", ""});
    auto foldered = notes::insert_note(paths, SaveNoteRequest{"Foldered", "foldered", ""});
    ASSERT_TRUE(piped && foldered);
    fs::path pipe = paths.data_dir / "notes" / piped->file_name;
    fs::path folder = paths.data_dir / "notes" / foldered->file_name;
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::remove(folder);
    fs::create_directories(folder);
    auto client = connect();
    for (const char* tool : {"get_note", "open_note"}) {
        expect(*client, "pipe", tool, {{"noteId", piped->id}}, error("io", "Invalid argument (os error 22)"));
        expect(*client, "folder", tool, {{"noteId", foldered->id}}, error("io", "Is a directory (os error 21)"));
    }
    EXPECT_TRUE(opened.empty()) << "a window opened for a note that cannot be read";
    expect(*client, "after", "get_note", {{"noteId", note_id}}, ok());
}

// A note file that is a link out of the notes folder (a synced or cloned folder can carry one) reads
// as a missing file: its target never reaches the client. A link to a file inside stays readable.
TEST_F(McpHostilePaths, NoteFilesThatAreLinksOutAreNotReadOut) {
    auto out = notes::insert_note(paths, SaveNoteRequest{"Out", "out", ""});
    auto in = notes::insert_note(paths, SaveNoteRequest{"In", "in", ""});
    ASSERT_TRUE(out && in);
    const fs::path notes_dir = paths.data_dir / "notes";
    fs::remove(notes_dir / out->file_name);
    fs::create_symlink(dir / "victim.md", notes_dir / out->file_name);
    fs::remove(notes_dir / in->file_name);
    fs::create_symlink(notes_dir / note_id_file(), notes_dir / in->file_name);
    auto client = connect();
    for (const char* tool : {"get_note", "open_note"})
        expect(*client, "link out", tool, {{"noteId", out->id}},
               error("io", "No such file or directory (os error 2)"));
    EXPECT_TRUE(opened.empty()) << "a window opened for a note that cannot be read";
    auto answer = client->request(++next_id, "tools/call",
                                  json{{"name", "get_note"}, {"arguments", {{"noteId", in->id}}}});
    ASSERT_TRUE(answer && answer->contains("result"));
    EXPECT_EQ((*answer)["result"]["isError"], false) << shown(*answer);
    EXPECT_EQ(shown(*answer).find("keep me"), std::string::npos);
    EXPECT_NE(shown(*answer).find("note text"), std::string::npos) << shown(*answer);
}

// Bytes that are not UTF-8, raw or as an escaped lone surrogate, end the session unanswered before
// any tool runs; the server goes on serving the next one.
TEST_F(McpHostilePaths, LinesThatAreNotUnicodeEndTheSessionBeforeAnyToolRuns) {
    const std::vector<std::string> lines = {
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"create_category\","
        "\"arguments\":{\"name\":\"\xff\xfe\"}}}",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"create_category\","
        "\"arguments\":{\"name\":\"\xed\xa0\x80\"}}}",
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_category","arguments":{"name":"\ud800"}}})",
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_note","arguments":{"noteId":"\udc00x"}}})",
    };
    for (const auto& line : lines) {
        test::Tree before = test::tree_of(dir.path());
        auto client = connect();
        ASSERT_TRUE(client->send_line(line));
        EXPECT_EQ(client->read(), std::nullopt) << "answered: " << shown(json(line));
        EXPECT_EQ(test::changed_paths(before, test::tree_of(dir.path())), std::set<std::string>{});
    }
    auto client = connect();
    expect(*client, "after", "get_note", {{"noteId", note_id}}, ok());
}

// Arguments nested past the readers' depth limit end the session unanswered before any tool runs,
// and so do ones 150,000 deep; at the limit the tool has them and refuses them as it refuses any
// value that is not a string. No file changes either way, and the next session is served.
TEST_F(McpHostilePaths, ArgumentsNestedPastTheDepthLimitEndTheSessionBeforeAnyToolRuns) {
    using test::Nest;
    using test::nested_json;
    // The message, its params and the arguments are three containers around the value's own.
    const std::size_t allowed = velm::json::kMaxJsonDepth - 3;
    auto call_line = [](const std::string& tool, const std::string& arguments) {
        return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
               R"(","arguments":)" + arguments + "}}";
    };
    const Want not_text = error("invalidInput", "参数必须为字符串");
    for (Nest kind : {Nest::arrays, Nest::objects}) {
        SCOPED_TRACE(test::nest_name(kind));
        auto client = connect();
        json at_limit = json::parse(nested_json(allowed, kind));
        expect(*client, "at the limit", "create_category", {{"name", at_limit}}, not_text);
        expect(*client, "at the limit", "create_note", {{"title", "t"}, {"content", at_limit}}, not_text);
        expect(*client, "at the limit", "get_note", {{"noteId", at_limit}}, error("invalidInput", "参数必须为字符串"));
        for (std::size_t depth : {allowed + 1, std::size_t{150000}}) {
            std::string deep = nested_json(depth, kind);
            for (const auto& line : {call_line("create_category", R"({"name":)" + deep + "}"),
                                     call_line("create_note", R"({"title":"t","content":)" + deep + "}"),
                                     call_line("create_note", R"({"title":"t","content":"c","extra":)" + deep + "}"),
                                     call_line("get_note", R"({"noteId":)" + deep + "}")}) {
                test::Tree before = test::tree_of(dir.path());
                auto session = connect();
                ASSERT_TRUE(session->send_line(line));
                EXPECT_EQ(session->read(), std::nullopt) << depth << " deep was answered: " << line.substr(0, 120);
                EXPECT_EQ(test::changed_paths(before, test::tree_of(dir.path())), std::set<std::string>{});
            }
        }
        expect(*client, "after", "get_note", {{"noteId", note_id}}, ok());
    }
}

// The same through the stdio bridge's relay, as an AI client sends it: after the line the session
// ends, and with it that bridge, as any end of the connection ends it (the reason goes to the
// application's log, not to the client); the server serves the next client.
TEST_F(McpHostilePaths, ADeepLineThroughTheBridgeEndsThatBridgeOnly) {
    int to_bridge[2], from_bridge[2];
    ASSERT_EQ(::pipe(to_bridge), 0);
    ASSERT_EQ(::pipe(from_bridge), 0);
    auto fd = platform::open_mcp_client(socket);
    ASSERT_TRUE(fd);
    Result<> relayed;
    std::thread bridge([&, fd = *fd] {
        relayed = relay(to_bridge[0], from_bridge[1], fd);
        ::close(fd);
        ::close(from_bridge[1]);
    });
    std::string lines = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"
                        "\n"
                        R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" +
                        test::nested_json(150000, test::Nest::arrays) + "}\n";
    std::string_view rest = lines;
    while (!rest.empty()) {
        ssize_t n = ::write(to_bridge[1], rest.data(), rest.size());
        ASSERT_GT(n, 0);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string out;
    for (;;) {
        pollfd ready{from_bridge[0], POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "the bridge is still running";
        char buf[4096];
        ssize_t n = ::read(from_bridge[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    bridge.join();
    EXPECT_TRUE(relayed) << to_string(relayed.error());
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(json::parse(out)["id"], 0);
    for (int end : {to_bridge[0], to_bridge[1], from_bridge[0]})
        ::close(end);
    auto client = connect();
    expect(*client, "after", "get_note", {{"noteId", note_id}}, ok());
}

} // namespace
} // namespace velm::mcp
