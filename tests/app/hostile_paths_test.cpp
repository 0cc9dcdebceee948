// Names and paths that try to make a command reach outside the data folder: absolute paths, "..",
// both separators, links planted in the data folder, NUL, line feeds, overlong and reserved
// names, bytes that are not UTF-8, pipes and folders where files belong. Every command of the
// table that takes a path, a note id, a category or a file name is called through the table
// itself; each refusal must carry its own code and message, and after every call the tree
// around the data folder (its siblings, the link targets, the configuration folder) must be as
// it was, except the one path that a save to a chosen path is there to write.

#include "app/capture_commands.hpp"
#include "app/document_commands.hpp"
#include "app/managed_states.hpp"
#include "app/note_commands.hpp"
#include "app/settings_commands.hpp"
#include "capture/capture_fakes.hpp"
#include "core/deep_json.hpp"
#include "core/json_reader.hpp"
#include "core/note_index.hpp"
#include "core/settings_file.hpp"
#include "core/test_support.hpp"
#include "core/tree_checksum.hpp"
#include "core/unicode_text.hpp"
#include "desktop/window_spec.hpp"
#include "full_disk.hpp"
#include "notes/capture_notes.hpp"
#include "notes/note_operations.hpp"
#include "notes/note_order.hpp"
#include "notes/note_rules.hpp"
#include "notes/notes_fixture.hpp"
#include "shell/command_call.hpp"

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <tuple>

namespace velm::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class QuietHandle : public shell::AppHandle {
  public:
    bool emit(std::string_view, const shell::AnswerValue&) override { return true; }
    bool emit_to(std::string_view, std::string_view, const shell::AnswerValue&) override { return true; }
    shell::Application& application() override { std::abort(); }
};

// JSON text for messages, whatever bytes the strings hold.
std::string shown(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
std::string shown_text(std::string_view text) {
    return shown(json(std::string(text)));
}

using test::changed_paths;
using test::Tree;
using test::tree_of;

// ---- Names --------------------------------------------------------------------------------------

struct Hostile {
    std::string label;
    std::string text;
};

bool passes_note_id_rule(std::string_view id) {
    return notes::validate_note_id(id).has_value();
}

// A header value the raw-body commands can read: tab and printable ASCII only.
bool printable_header(std::string_view text) {
    for (unsigned char c : text)
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    return true;
}

std::string ascii_lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// ---- Expected answers ---------------------------------------------------------------------------

struct Want {
    enum class Kind { ok, error, text } kind = Kind::ok;
    std::string code;    // error
    std::string message; // error (empty: any) or the whole text rejection
    // Paths below the sandbox root that the call may change (a save to a chosen path).
    std::set<std::string> may_change = {};
};

Want ok(std::set<std::string> may_change = {}) {
    return Want{Want::Kind::ok, "", "", std::move(may_change)};
}
Want error(std::string code, std::string message) {
    return Want{Want::Kind::error, std::move(code), std::move(message)};
}
Want error(const AppError& e) {
    return error(e.code, e.message);
}
Want text(std::string message) {
    return Want{Want::Kind::text, "", std::move(message)};
}
Want errno_error(int err) {
    return error(app_error_from_errno(err));
}
Want errno_text(int err) {
    return text(app_error_from_errno(err).message);
}

Want not_found(std::string_view id) {
    return error("noteNotFound", "Note " + std::string(id) + " was not found");
}
const Want k_bad_id = error("unsafePath", "便签编号无效");
const Want k_bad_category = error("categoryNameInvalidChars", "分类名不能包含特殊字符");

struct Case {
    std::string what;
    std::string command;
    shell::Payload payload;
    shell::Headers headers;
    Want want;
};

struct Outcome {
    bool ok = false;
    json value;
};

// ---- The sandbox --------------------------------------------------------------------------------

class HostilePaths : public ::testing::Test {
  protected:
    test::NoteStoreFixture store;
    std::shared_ptr<QuietHandle> handle = std::make_shared<QuietHandle>();
    capture::test::FakeScreen screen;
    std::shared_ptr<CaptureRuntime> runtime = std::make_shared<CaptureRuntime>();
    std::vector<CommandEntry> table;
    std::string note_id;   // an uncategorised note with an attachment and a link planted beside it
    std::string linked_id; // a note whose attachment folder is a link out of the data folder
    std::string session_id;

    fs::path root() const { return store.root(); }
    fs::path at(std::string_view name) const { return store.root() / fs::path(std::string(name)); }

    void SetUp() override {
        auto fake = std::make_unique<capture::test::FakeHost>(root() / "local");
        screen.monitors = {{0, 0, 40, 30, 1}};
        fake->screen = &screen;
        runtime->state = std::make_shared<capture::CaptureState>();
        runtime->host = std::move(fake);
        for (auto family : {note_commands(), document_commands(),
                            capture_commands([this](const shell::CommandCall&) { return runtime; })})
            for (auto& entry : family)
                table.push_back(std::move(entry));

        // Outside the data folder: victims, link targets, a pipe and a folder for every kind of
        // file a command reads or writes.
        test::write_file(at("victim.md"), "# Victim\nkeep me");
        test::write_file(at("victim.png"), "victim picture");
        test::write_file(at("in.md"), "# In\nimport me");
        test::write_file(at("pic.png"), "dropped picture");
        test::write_file(at("outside/secret.md"), "secret");
        test::write_file(at("outside/a.png"), "outside picture");
        for (const char* ext : {"md", "png", "docx", "pdf", "html"}) {
            ASSERT_EQ(::mkfifo(at(std::string("pipe.") + ext).c_str(), 0600), 0);
            fs::create_directories(at(std::string("folder.") + ext));
        }
        fs::create_symlink(at("victim.md"), at("link.md"));
        fs::create_symlink(at("victim.png"), at("link.docx"));

        auto note = notes::insert_note(store.paths(), SaveNoteRequest{"Note", "note text", ""});
        ASSERT_TRUE(note);
        note_id = note->id;
        auto linked = notes::insert_note(store.paths(), SaveNoteRequest{"Linked", "linked text", ""});
        ASSERT_TRUE(linked);
        linked_id = linked->id;
        fs::create_directories(store.notes() / "Work");
        fs::create_symlink(at("outside"), store.notes() / "Linked");
        test::write_file(store.data() / "images" / note_id / "own.png", "own picture");
        fs::create_symlink(at("victim.png"), store.data() / "images" / note_id / "escape.png");
        fs::create_symlink(at("outside"), store.data() / "images" / linked_id);

        // A capture session with its picture staged, for the capture exports.
        ASSERT_TRUE(capture::start_capture_session(*runtime->state, *runtime->host));
        session_id = runtime->state
                         ->with_session([](std::optional<capture::CaptureSession>& s) -> Result<std::string> {
                             return s->id;
                         })
                         .value();
        platform::RgbaPicture picture{4, 3, std::vector<std::uint8_t>(4 * 3 * 4, 90)};
        auto png = capture::encode_capture_png(picture).value();
        auto staged = call("stage_capture_png", shell::Payload(shell::Bytes(png.begin(), png.end())),
                           shell::Headers{{"x-capture-session", session_id}});
        ASSERT_TRUE(staged.ok) << shown(staged.value);
    }

    Outcome call(const std::string& name, shell::Payload payload, shell::Headers headers = {}) {
        auto answered = std::make_shared<std::promise<Outcome>>();
        auto future = answered->get_future();
        shell::CommandCall c{name,
                             std::move(payload),
                             std::move(headers),
                             {"main"},
                             handle,
                             shell::Responder([answered](bool ok, json value) {
                                 answered->set_value(Outcome{ok, std::move(value)});
                             })};
        EXPECT_TRUE(invoke_from(table, std::move(c))) << name;
        // A guard against a hang only: a pipe that blocked a command would stop here.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
        return future.get();
    }

    // Runs each case and checks its answer and the tree around the data folder.
    void run(const std::vector<Case>& cases) {
        ASSERT_FALSE(cases.empty());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command + " / " + c.what);
            EXPECT_NE(find_command(command_table(), c.command), nullptr) << "not a command of the table";
            Tree before = tree_of(root(), store.data());
            auto outcome = call(c.command, c.payload, c.headers);
            switch (c.want.kind) {
            case Want::Kind::ok:
                EXPECT_TRUE(outcome.ok) << shown(outcome.value);
                break;
            case Want::Kind::error:
                // Every case runs, so that one run shows every command that let a name through.
                EXPECT_FALSE(outcome.ok) << shown(outcome.value);
                EXPECT_TRUE(outcome.value.is_object()) << shown(outcome.value);
                if (outcome.ok || !outcome.value.is_object())
                    break;
                EXPECT_EQ(outcome.value.value("code", ""), c.want.code) << shown(outcome.value);
                if (!c.want.message.empty()) {
                    EXPECT_EQ(outcome.value.value("message", ""), c.want.message) << shown(outcome.value);
                }
                break;
            case Want::Kind::text:
                EXPECT_FALSE(outcome.ok) << shown(outcome.value);
                EXPECT_EQ(outcome.value, json(c.want.message)) << shown(outcome.value);
                break;
            }
            std::set<std::string> changed = changed_paths(before, tree_of(root(), store.data()));
            for (const auto& path : changed)
                EXPECT_TRUE(c.want.may_change.contains(path)) << "changed outside the data folder: " << path;
        }
    }

    // The names every command that takes one is given.
    std::vector<Hostile> names() const {
        return {
            {"absolute", at("victim.md").string()},
            {"dot-dot", "../victim.md"},
            {"deep dot-dot", "../../../victim.md"},
            {"inner dot-dot", "a/../../victim"},
            {"dot", "."},
            {"dots", ".."},
            {"slash", "sub/name"},
            {"backslash", "sub\\name"},
            {"backslash dot-dot", "..\\..\\victim.md"},
            {"nul", std::string("victim\0.md", 10)},
            {"line feed", "line\nfeed"},
            {"300 bytes", std::string(300, 'a')},
            {"CON", "CON"},
            {"NUL", "NUL"},
            {"COM1", "COM1"},
            {"aux.txt", "aux.txt"},
            {"LPT1.md", "LPT1.md"},
            {"invalid UTF-8", "\xff\xfe"},
            {"encoded surrogate", "\xed\xa0\x80"},
        };
    }
    std::vector<Hostile> categories() const {
        auto out = names();
        out.push_back({"linked category folder", "Linked"});
        return out;
    }
};

// ---- Note ids -----------------------------------------------------------------------------------

TEST_F(HostilePaths, NoteIdsOnlyEverNameNotesOfTheIndex) {
    std::vector<Case> cases;
    const std::string export_target = at("export-target.md").string();
    for (const auto& h : names()) {
        const std::string& id = h.text;
        const Want by_rule = passes_note_id_rule(id) ? not_found(id) : k_bad_id;
        auto add = [&](std::string command, json args, Want want) {
            cases.push_back(
                {h.label, std::move(command), shell::Payload(std::move(args)), {}, std::move(want)});
        };
        add("notes_get", {{"id", id}}, not_found(id));
        add("notes_delete", {{"id", id}}, not_found(id));
        add("notes_update", {{"id", id}, {"request", {{"title", "T"}, {"content", "c"}}}}, by_rule);
        add("notes_export_markdown", {{"id", id}, {"path", export_target}}, not_found(id));
        add("notes_move_category", {{"id", id}, {"category", ""}}, not_found(id));
        add("notes_move_position", {{"id", id}, {"category", ""}, {"placement", "after"}}, not_found(id));
        add("notes_move_position",
            {{"id", note_id}, {"category", ""}, {"anchorId", id}, {"placement", "after"}}, not_found(id));
        add("images_save_from_path", {{"noteId", id}, {"filePath", at("pic.png").string()}}, not_found(id));
        add("images_clean_unused", {{"noteId", id}, {"content", ""}},
            passes_note_id_rule(id) ? ok() : k_bad_id);
        add("document_read_attachment", {{"noteId", id}, {"relativePath", "images/" + id + "/own.png"}},
            error("unsafePath", "便签标识无效"));
        add("load_note_capture", {{"noteId", id}}, by_rule);
        add("save_capture_regions", {{"noteId", id}, {"expectedRevision", 1}, {"regions", json::array()}},
            by_rule);
        cases.push_back(
            {h.label, "images_save", shell::Payload(shell::Bytes{1, 2, 3}),
             shell::Headers{{"x-note-id", id}, {"x-image-ext", "png"}},
             printable_header(id) ? not_found(id) : error("invalidPayload", "missing x-note-id header")});
    }
    run(cases);
    EXPECT_FALSE(fs::exists(export_target));
}

TEST_F(HostilePaths, AttachmentFoldersThatLeadOutOfTheDataFolderAreNeitherReadNorWritten) {
    const std::string own = "images/" + note_id + "/";
    std::vector<Case> cases = {
        {"link as the attachment folder", "images_save", shell::Payload(shell::Bytes{1, 2, 3}),
         shell::Headers{{"x-note-id", linked_id}, {"x-image-ext", "png"}},
         error("unsafePath", "附件目录不在数据目录内")},
        {"link as the attachment folder",
         "images_save_from_path",
         shell::Payload(json{{"noteId", linked_id}, {"filePath", at("pic.png").string()}}),
         {},
         error("unsafePath", "附件目录不在数据目录内")},
        {"link as the attachment folder",
         "images_clean_unused",
         shell::Payload(json{{"noteId", linked_id}, {"content", ""}}),
         {},
         error("unsafePath", "附件目录不在数据目录内")},
        {"link as the attachment folder",
         "document_read_attachment",
         shell::Payload(json{{"noteId", linked_id}, {"relativePath", "images/" + linked_id + "/secret.md"}}),
         {},
         error("unsafePath", "图片目录超出便签附件根")},
        {"link as the attachment folder",
         "load_note_capture",
         shell::Payload(json{{"noteId", linked_id}}),
         {},
         ok()},
        {"link as the attachment",
         "document_read_attachment",
         shell::Payload(json{{"noteId", note_id}, {"relativePath", own + "escape.png"}}),
         {},
         error("unsafePath", "图片路径超出便签目录")},
    };
    // The link planted beside the picture is not deleted through, and the picture kept.
    cases.push_back({"clean-up beside a planted link",
                     "images_clean_unused",
                     shell::Payload(json{{"noteId", note_id}, {"content", "![](" + own + "own.png)"}}),
                     {},
                     ok()});
    for (const auto& h : names()) {
        Want want = error("io", "");
        if (h.text.empty() || h.text == "." || h.text == ".." ||
            h.text.find_first_of(std::string("/\\:\0", 4)) != std::string::npos)
            want = error("unsafePath", "图片路径无效");
        else
            want = errno_error(h.text.size() > 255 ? ENAMETOOLONG : ENOENT);
        cases.push_back({h.label,
                         "document_read_attachment",
                         shell::Payload(json{{"noteId", note_id}, {"relativePath", own + h.text}}),
                         {},
                         want});
        cases.push_back({h.label + " without the prefix",
                         "document_read_attachment",
                         shell::Payload(json{{"noteId", note_id}, {"relativePath", h.text}}),
                         {},
                         error("unsafePath", "图片不属于此便签")});
    }
    run(cases);
    EXPECT_EQ(test::read_file(at("victim.png")), "victim picture");
}

// ---- Categories ---------------------------------------------------------------------------------

TEST_F(HostilePaths, CategoriesAreSingleFoldersInsideTheNotesFolder) {
    std::vector<Case> cases;
    for (const auto& h : categories()) {
        const std::string& name = h.text;
        auto add = [&](std::string command, json args, Want want) {
            cases.push_back(
                {h.label, std::move(command), shell::Payload(std::move(args)), {}, std::move(want)});
        };
        add("categories_create", {{"name", name}}, k_bad_category);
        add("categories_rename", {{"oldName", name}, {"newName", "Fresh"}}, k_bad_category);
        add("categories_rename", {{"oldName", "Work"}, {"newName", name}},
            name == "Linked" ? error("categoryAlreadyExists", "分类「Linked」已存在") : k_bad_category);
        add("categories_delete", {{"name", name}}, k_bad_category);
        add("notes_set_last_category", {{"name", name}}, k_bad_category);
        add("notes_create", {{"request", {{"title", "t"}, {"content", "c"}, {"category", name}}}},
            k_bad_category);
        add("notes_update",
            {{"id", note_id}, {"request", {{"title", "t"}, {"content", "c"}, {"category", name}}}},
            k_bad_category);
        add("notes_move_category", {{"id", note_id}, {"category", name}}, k_bad_category);
        add("notes_move_position", {{"id", note_id}, {"category", name}, {"placement", "after"}},
            k_bad_category);
        add("notes_import_markdown", {{"path", at("in.md").string()}, {"category", name}}, k_bad_category);
        add("document_import_note",
            {{"title", "t"}, {"content", "c"}, {"category", name}, {"images", json::array()}},
            k_bad_category);
    }
    run(cases);
    EXPECT_TRUE(fs::is_directory(store.notes() / "Work"));
    EXPECT_TRUE(fs::is_symlink(store.notes() / "Linked"));
}

// ---- File names ---------------------------------------------------------------------------------

TEST_F(HostilePaths, FileNamesNeverBecomePaths) {
    std::vector<Case> cases;
    for (const auto& h : names()) {
        const std::string& name = h.text;
        cases.push_back({h.label, "images_save", shell::Payload(shell::Bytes{1, 2, 3}),
                         shell::Headers{{"x-note-id", note_id}, {"x-image-ext", name}},
                         printable_header(name)
                             ? error("unsupportedImageFormat", "不支持的图片格式: " + ascii_lowered(name))
                             : error("invalidPayload", "missing x-image-ext header")});
        cases.push_back({h.label,
                         "document_convert_legacy_doc",
                         shell::Payload(json{{"bytes", json::array({1, 2, 3})}, {"name", name}}),
                         {},
                         error("unsupportedFile", "不是有效的旧版Word文档")});
        cases.push_back({h.label + " ending in .doc",
                         "document_convert_legacy_doc",
                         shell::Payload(json{{"bytes", json::array({1, 2, 3})}, {"name", name + ".doc"}}),
                         {},
                         error("unsupportedFile", "不是有效的旧版Word文档")});
        cases.push_back(
            {h.label + " as image key",
             "document_import_note",
             shell::Payload(json{
                 {"title", "t"},
                 {"content", "c"},
                 {"category", ""},
                 {"images",
                  json::array({json{{"key", name}, {"bytes", json::array({1})}, {"extension", "png"}}})}}),
             {},
             name.size() <= 80 && name.find_first_not_of(
                                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
                                      std::string::npos
                 ? ok()
                 : error("invalidInput", "文档图片标识或格式无效")});
        cases.push_back(
            {h.label + " as image extension",
             "document_import_note",
             shell::Payload(
                 json{{"title", "t"},
                      {"content", "c"},
                      {"category", ""},
                      {"images",
                       json::array({json{{"key", "k"}, {"bytes", json::array({1})}, {"extension", name}}})}}),
             {},
             error("invalidInput", "文档图片标识或格式无效")});
        // A title only ever gives the slug of a file name directly in the notes folder. A title that
        // is not UTF-8 never comes through the bridge (its reader refuses the call); handed in
        // directly, the index refuses to store it.
        const Want title_want = is_valid_utf8(name) ? ok() : error("json", "invalid UTF-8 in a string");
        cases.push_back({h.label + " as title",
                         "notes_create",
                         shell::Payload(json{{"request", {{"title", name}, {"content", "c"}}}}),
                         {},
                         title_want});
        cases.push_back(
            {h.label + " as title",
             "notes_update",
             shell::Payload(json{{"id", note_id}, {"request", {{"title", name}, {"content", "c"}}}}),
             {},
             title_want});
    }
    run(cases);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(store.notes(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) {
            EXPECT_EQ(it->path().parent_path(), store.notes()) << it->path();
        }
}

// ---- Paths the user chose -----------------------------------------------------------------------

TEST_F(HostilePaths, ChosenPathsRefuseNulPipesAndFoldersWithoutBlocking) {
    auto nul_in = [&](std::string_view file, std::string_view tail) {
        return at(file).string() + std::string(1, '\0') + std::string(tail);
    };
    const json bytes = json::array({1, 2, 3});
    const std::string html = "<!doctype html><p>x</p>";
    auto with = [](std::string command, json args, Want want, std::string what) {
        return Case{
            std::move(what), std::move(command), shell::Payload(std::move(args)), {}, std::move(want)};
    };
    std::vector<Case> cases = {
        // Outside files: opened without waiting for a pipe's other end, refused unless regular.
        with("read_external_file", {{"path", nul_in("victim.md", ".txt")}}, errno_text(EINVAL), "nul"),
        with("read_external_file", {{"path", at("pipe.md").string()}}, errno_text(EINVAL), "pipe"),
        with("read_external_file", {{"path", at("folder.md").string()}}, errno_text(EISDIR), "folder"),
        with("save_external_file", {{"path", nul_in("victim.md", ".txt")}, {"content", "x"}},
             errno_text(EINVAL), "nul"),
        with("save_external_file", {{"path", at("pipe.md").string()}, {"content", "x"}}, errno_text(EINVAL),
             "pipe"),
        with("save_external_file", {{"path", at("folder.md").string()}, {"content", "x"}}, errno_text(EISDIR),
             "folder"),
        with("get_file_modified_time", {{"path", nul_in("victim.md", ".txt")}}, errno_text(EINVAL), "nul"),
        with("get_file_modified_time", {{"path", at("pipe.md").string()}}, ok(),
             "pipe: its time, never opened"),
        with("notes_import_markdown", {{"path", nul_in("in.md", ".md")}}, errno_error(EINVAL), "nul"),
        with("notes_import_markdown", {{"path", at("pipe.md").string()}}, errno_error(EINVAL), "pipe"),
        with("notes_import_markdown", {{"path", at("folder.md").string()}}, errno_error(EISDIR), "folder"),
        with("notes_import_markdown", {{"path", at("victim.png").string()}},
             error("unsupportedFile", "只支持导入 .md 文件"), "not markdown"),
        with("notes_export_markdown", {{"id", note_id}, {"path", nul_in("victim.md", ".md")}},
             errno_error(EINVAL), "nul"),
        with("notes_export_markdown", {{"id", note_id}, {"path", at("pipe.md").string()}},
             errno_error(EINVAL), "pipe"),
        with("notes_export_markdown", {{"id", note_id}, {"path", at("folder.md").string()}},
             errno_error(EISDIR), "folder"),
        with("images_save_from_path", {{"noteId", note_id}, {"filePath", nul_in("pic.png", ".png")}},
             errno_error(EINVAL), "nul"),
        with("images_save_from_path", {{"noteId", note_id}, {"filePath", at("pipe.png").string()}},
             errno_error(EINVAL), "pipe"),
        with("images_save_from_path", {{"noteId", note_id}, {"filePath", at("folder.png").string()}},
             errno_error(EISDIR), "folder"),
        with("copy_background_image", {{"sourcePath", nul_in("pic.png", ".png")}},
             error("invalidSource", "background image source not found"), "nul"),
        with("copy_background_image", {{"sourcePath", at("pipe.png").string()}},
             error("invalidSource", "background image source not found"), "pipe"),
        with("copy_background_image", {{"sourcePath", at("folder.png").string()}},
             error("invalidSource", "background image source not found"), "folder"),
        // Documents.
        with("document_read_file", {{"path", nul_in("victim.md", ".docx")}},
             error("invalidInput", "文件路径无效"), "nul"),
        with("document_read_file", {{"path", at("pipe.docx").string()}}, error("invalidInput", "请选择文件"),
             "pipe"),
        with("document_read_file", {{"path", at("folder.docx").string()}},
             error("invalidInput", "请选择文件"), "folder"),
        with("document_read_file", {{"path", (root() / "..").string()}},
             error("invalidInput", "文件路径无效"), "dot-dot"),
        with("document_read_file", {{"path", "/"}}, error("invalidInput", "文件路径无效"), "root"),
        with("document_read_file", {{"path", (root() / "..").string() + "/"}},
             error("invalidInput", "文件路径无效"), "dot-dot and a separator"),
        with("document_read_file", {{"path", at("folder.docx").string() + "/"}},
             error("invalidInput", "请选择文件"), "folder and a separator"),
        with("document_read_file", {{"path", at("folder.docx").string() + "/."}},
             error("invalidInput", "请选择文件"), "folder and a dot"),
        with("document_read_file", {{"path", at("victim.md").string() + "/"}}, errno_error(ENOTDIR),
             "file and a separator"),
        with("document_read_file", {{"path", at("victim.md").string() + "/."}}, errno_error(ENOTDIR),
             "file and a dot"),
        with("document_write_file", {{"path", nul_in("victim.md", ".md")}, {"bytes", bytes}},
             error("invalidInput", "导出路径或格式无效"), "nul"),
        with("document_write_file", {{"path", at("pipe.md").string()}, {"bytes", bytes}},
             error("invalidInput", "导出路径或格式无效"), "pipe"),
        with("document_write_file", {{"path", at("folder.md").string()}, {"bytes", bytes}},
             errno_error(EISDIR), "folder"),
        with("document_write_file", {{"path", "victim.md"}, {"bytes", bytes}},
             error("invalidInput", "导出路径或格式无效"), "relative"),
        with("document_write_file", {{"path", "../victim.md"}, {"bytes", bytes}},
             error("invalidInput", "导出路径或格式无效"), "dot-dot"),
        with("document_write_file", {{"path", (at("victim.md") / "x.md").string()}, {"bytes", bytes}},
             error("invalidInput", "导出目录不存在"), "a file as the folder"),
        with("document_export_pdf", {{"path", nul_in("victim.md", ".pdf")}, {"html", html}},
             error("invalidInput", "导出路径或格式无效"), "nul"),
        with("document_export_pdf", {{"path", at("pipe.pdf").string()}, {"html", html}},
             error("invalidInput", "导出路径或格式无效"), "pipe"),
        with("document_export_pdf", {{"path", "victim.pdf"}, {"html", html}},
             error("invalidInput", "导出路径或格式无效"), "relative"),
        with("document_export_pdf", {{"path", (at("nowhere") / "x.pdf").string()}, {"html", html}},
             error("invalidInput", "导出目录不存在"), "missing folder"),
        // Capture exports.
        with("export_capture_png", {{"sessionId", session_id}, {"filePath", nul_in("victim.png", ".png")}},
             error("unsafePath", "请选择 PNG 文件的完整保存路径"), "nul"),
        with("export_capture_png", {{"sessionId", session_id}, {"filePath", at("pipe.png").string()}},
             error("unsafePath", "请选择 PNG 文件的完整保存路径"), "pipe"),
        with("export_capture_png", {{"sessionId", session_id}, {"filePath", at("folder.png").string()}},
             errno_error(EISDIR), "folder"),
        with("export_capture_png", {{"sessionId", session_id}, {"filePath", "victim.png"}},
             error("unsafePath", "请选择 PNG 文件的完整保存路径"), "relative"),
        with("export_capture_html", {{"filePath", nul_in("victim.md", ".html")}, {"html", html}},
             error("unsafePath", "请选择 HTML 文件的完整保存路径"), "nul"),
        with("export_capture_html", {{"filePath", at("pipe.html").string()}, {"html", html}},
             error("unsafePath", "请选择 HTML 文件的完整保存路径"), "pipe"),
        with("export_capture_html", {{"filePath", at("folder.html").string()}, {"html", html}},
             errno_error(EISDIR), "folder"),
        with("export_capture_html", {{"filePath", "../victim.html"}, {"html", html}},
             error("unsafePath", "请选择 HTML 文件的完整保存路径"), "dot-dot"),
    };
    for (const auto& h : names())
        for (const char* command : {"export_capture_png", "load_capture_session", "cancel_capture",
                                    "capture_ready", "capture_failed", "save_capture_note"})
            cases.push_back(with(command,
                                 {{"sessionId", h.text},
                                  {"filePath", at("chosen.png").string()},
                                  {"message", "m"},
                                  {"title", "t"},
                                  {"body", "b"},
                                  {"regions", json::array()}},
                                 error("invalidCaptureSession", "截图会话编号无效"),
                                 h.label + " as session"));
    run(cases);
    struct stat st {};
    for (const char* ext : {"md", "png", "docx", "pdf", "html"}) {
        ASSERT_EQ(::lstat(at(std::string("pipe.") + ext).c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << ext;
    }
}

TEST_F(HostilePaths, ASaveToAChosenPathChangesThatPathAlone) {
    const json bytes = json::array({1, 2, 3});
    const std::string html = "<!doctype html><p>x</p>";
    std::vector<Case> cases = {
        {"new file",
         "save_external_file",
         shell::Payload(json{{"path", at("chosen.md").string()}, {"content", "x"}}),
         {},
         ok({"chosen.md"})},
        // A link keeps being a link: the file it names takes the text.
        {"through a link",
         "save_external_file",
         shell::Payload(json{{"path", at("link.md").string()}, {"content", "x"}}),
         {},
         ok({"victim.md"})},
        {"new file",
         "notes_export_markdown",
         shell::Payload(json{{"id", note_id}, {"path", at("chosen-export.md").string()}}),
         {},
         ok({"chosen-export.md"})},
        {"new file",
         "document_write_file",
         shell::Payload(json{{"path", at("chosen.docx").string()}, {"bytes", bytes}}),
         {},
         ok({"chosen.docx"})},
        // The document writer replaces the link itself; the file it named stays as it was.
        {"over a link",
         "document_write_file",
         shell::Payload(json{{"path", at("link.docx").string()}, {"bytes", bytes}}),
         {},
         ok({"link.docx"})},
        {"new file",
         "export_capture_png",
         shell::Payload(json{{"sessionId", session_id}, {"filePath", at("chosen.png").string()}}),
         {},
         ok({"chosen.png"})},
        {"new file",
         "export_capture_html",
         shell::Payload(json{{"filePath", at("chosen.html").string()}, {"html", html}}),
         {},
         ok({"chosen.html"})},
    };
    run(cases);
    EXPECT_EQ(test::read_file(at("victim.png")), "victim picture");
    EXPECT_FALSE(fs::is_symlink(at("link.docx")));
}

// ---- Stored names -------------------------------------------------------------------------------

// An index written by another program, a sync tool or a hand: entries whose file name or category
// lead out of the notes folder, or into a category folder that is a link, are never read, written,
// moved or sent to the trash through.
TEST_F(HostilePaths, IndexEntriesThatLeadOutOfTheNotesFolderAreNotFollowed) {
    struct Planted {
        std::string id;
        std::string file_name;
        std::string category;
    };
    const std::vector<Planted> planted = {
        {"11111111-1111-4111-8111-111111111111", "../../victim.md", ""},
        {"22222222-2222-4222-8222-222222222222", at("victim.md").string(), ""},
        {"33333333-3333-4333-8333-333333333333", "victim.md", "../.."},
        {"44444444-4444-4444-8444-444444444444", "secret.md", "Linked"},
        {"55555555-5555-4555-8555-555555555555", "../../../victim.md", "Work"},
        {"66666666-6666-4666-8666-666666666666", "..", ""},
    };
    auto index = json::parse(test::read_file(store.metadata()));
    for (const auto& p : planted)
        index["notes"].push_back({{"id", p.id},
                                  {"title", "planted"},
                                  {"fileName", p.file_name},
                                  {"category", p.category},
                                  {"createdAt", "2024-01-01T00:00:00Z"},
                                  {"updatedAt", "2024-01-01T00:00:00Z"},
                                  {"wordCount", 1},
                                  {"preview", "planted"}});
    test::write_file(store.metadata(), index.dump(2) + "\n");

    const Want refused = error("unsafePath", "便签文件不在数据目录内");
    std::vector<Case> cases;
    for (const auto& p : planted) {
        auto add = [&](std::string command, json args, Want want) {
            cases.push_back({p.file_name + " in " + p.category,
                             std::move(command),
                             shell::Payload(std::move(args)),
                             {},
                             std::move(want)});
        };
        add("notes_get", {{"id", p.id}}, refused);
        add("notes_update", {{"id", p.id}, {"request", {{"title", "planted"}, {"content", "overwritten"}}}},
            refused);
        add("notes_export_markdown", {{"id", p.id}, {"path", at("export-target.md").string()}}, refused);
        add("notes_move_category", {{"id", p.id}, {"category", "Work"}}, not_found(p.id));
        // Deleting drops the entry and leaves the file it named alone.
        add("notes_delete", {{"id", p.id}}, ok());
    }
    // A category whose entries lead elsewhere is still deleted: those entries lose their category
    // and their files stay where they are.
    cases.push_back({"category of a planted entry",
                     "categories_delete",
                     shell::Payload(json{{"name", "Work"}}),
                     {},
                     ok()});
    auto listed = call("notes_list", shell::Payload(json::object()));
    ASSERT_TRUE(listed.ok);
    for (const auto& entry : listed.value)
        for (const auto& p : planted)
            EXPECT_NE(entry["id"], p.id) << "a planted entry is listed";
    run(cases);
    EXPECT_EQ(test::read_file(at("victim.md")), "# Victim\nkeep me");
    EXPECT_EQ(test::read_file(at("outside/secret.md")), "secret");
}

// A pipe or a folder standing where an indexed note's file belongs (a sync tool's doing, or a
// hand's): reading it is refused at once as not a file, never waited on; a save puts a file in the
// pipe's place and leaves a folder and what it holds alone.
TEST_F(HostilePaths, NoteFilesThatAreNoFilesAreRefusedWithoutWaiting) {
    auto piped = notes::insert_note(store.paths(), SaveNoteRequest{"Piped", "piped text", ""});
    auto foldered = notes::insert_note(store.paths(), SaveNoteRequest{"Foldered", "foldered text", ""});
    ASSERT_TRUE(piped && foldered);
    const fs::path pipe = store.notes() / piped->file_name;
    const fs::path folder = store.notes() / foldered->file_name;
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::remove(folder);
    test::write_file(folder / "kept.md", "kept");
    const std::string target = at("export-target.md").string();
    const json request = {{"title", "Piped"}, {"content", "new text"}};
    run({
        {"pipe", "notes_get", shell::Payload(json{{"id", piped->id}}), {}, errno_error(EINVAL)},
        {"folder", "notes_get", shell::Payload(json{{"id", foldered->id}}), {}, errno_error(EISDIR)},
        {"pipe", "notes_export_markdown", shell::Payload(json{{"id", piped->id}, {"path", target}}), {},
         errno_error(EINVAL)},
        {"folder", "notes_export_markdown", shell::Payload(json{{"id", foldered->id}, {"path", target}}), {},
         errno_error(EISDIR)},
        {"folder", "notes_update",
         shell::Payload(json{{"id", foldered->id}, {"request", {{"title", "Foldered"}, {"content", "x"}}}}), {},
         errno_error(EISDIR)},
        {"pipe", "notes_update", shell::Payload(json{{"id", piped->id}, {"request", request}}), {}, ok()},
    });
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(test::read_file(folder / "kept.md"), "kept");
    EXPECT_EQ(test::read_file(pipe), "new text");
    auto read = call("notes_get", shell::Payload(json{{"id", piped->id}}));
    ASSERT_TRUE(read.ok) << shown(read.value);
    EXPECT_EQ(read.value["content"], "new text");

    // The index itself a pipe: every note command fails at once, and nothing is written meanwhile.
    fs::remove(store.metadata());
    ASSERT_EQ(::mkfifo(store.metadata().c_str(), 0600), 0);
    std::size_t files = std::distance(fs::directory_iterator(store.notes()), fs::directory_iterator());
    run({
        {"index a pipe", "notes_list", shell::Payload(json::object()), {}, errno_error(EINVAL)},
        {"index a pipe", "notes_create", shell::Payload(json{{"request", {{"title", "t"}, {"content", "c"}}}}), {},
         errno_error(EINVAL)},
    });
    EXPECT_EQ(std::distance(fs::directory_iterator(store.notes()), fs::directory_iterator()), files);
    EXPECT_TRUE(fs::is_fifo(store.metadata()));
}

// A note file that is itself a link (a synced or cloned notes folder can carry one): followed only
// to a file inside the notes folder. One that leads out reads as a missing file, so its target is
// never handed on; a save puts a file of our own in the link's place.
TEST_F(HostilePaths, NoteFilesThatAreLinksOutOfTheNotesFolderAreNotRead) {
    auto out = notes::insert_note(store.paths(), SaveNoteRequest{"Out", "out text", ""});
    auto dangling = notes::insert_note(store.paths(), SaveNoteRequest{"Dangling", "dangling text", ""});
    auto in = notes::insert_note(store.paths(), SaveNoteRequest{"In", "in text", ""});
    auto categorised = notes::insert_note(store.paths(), SaveNoteRequest{"Deep", "deep text", "Work"});
    ASSERT_TRUE(out && dangling && in && categorised);
    const fs::path out_file = store.notes() / out->file_name;
    fs::remove(out_file);
    fs::create_symlink(at("victim.md"), out_file);
    const fs::path dangling_file = store.notes() / dangling->file_name;
    fs::remove(dangling_file);
    fs::create_symlink(at("missing.md"), dangling_file);
    // Inside: a link to a file of the notes folder itself reads as that file.
    const fs::path in_file = store.notes() / in->file_name;
    test::write_file(store.notes() / "Work" / "shared.md", "shared text");
    fs::remove(in_file);
    fs::create_symlink(store.notes() / "Work" / "shared.md", in_file);
    // In a category folder, through "..": out again.
    const fs::path deep_file = store.notes() / "Work" / categorised->file_name;
    fs::remove(deep_file);
    fs::create_symlink(fs::path("..") / ".." / ".." / "victim.md", deep_file);
    ASSERT_EQ(test::read_file(deep_file), "# Victim\nkeep me");

    const std::string target = at("export-target.md").string();
    const Want missing = errno_error(ENOENT);
    run({
        {"link out", "notes_get", shell::Payload(json{{"id", out->id}}), {}, missing},
        {"dangling link out", "notes_get", shell::Payload(json{{"id", dangling->id}}), {}, missing},
        {"relative link out of a category",
         "notes_get",
         shell::Payload(json{{"id", categorised->id}}),
         {},
         missing},
        {"link out",
         "notes_export_markdown",
         shell::Payload(json{{"id", out->id}, {"path", target}}),
         {},
         missing},
        {"relative link out of a category",
         "notes_export_markdown",
         shell::Payload(json{{"id", categorised->id}, {"path", target}}),
         {},
         missing},
        {"link inside",
         "notes_export_markdown",
         shell::Payload(json{{"id", in->id}, {"path", target}}),
         {},
         ok({"export-target.md"})},
    });
    EXPECT_EQ(test::read_file(target), "shared text");
    auto read_in = call("notes_get", shell::Payload(json{{"id", in->id}}));
    ASSERT_TRUE(read_in.ok) << shown(read_in.value);
    EXPECT_EQ(read_in.value["content"], "shared text");

    // A save replaces the link and leaves its target alone.
    run({{"link out",
          "notes_update",
          shell::Payload(json{{"id", out->id}, {"request", {{"title", "Out"}, {"content", "saved"}}}}),
          {},
          ok()}});
    EXPECT_FALSE(fs::is_symlink(out_file));
    EXPECT_EQ(test::read_file(out_file), "saved");
    EXPECT_EQ(test::read_file(at("victim.md")), "# Victim\nkeep me");

    // A rebuild lists no note for a link that leads out, and keeps the one that stays inside.
    fs::remove(store.metadata());
    auto listed = call("notes_list", shell::Payload(json::object()));
    ASSERT_TRUE(listed.ok) << shown(listed.value);
    std::set<std::string> files;
    for (const auto& entry : listed.value)
        files.insert(entry.value("fileName", ""));
    EXPECT_FALSE(files.contains(dangling->file_name));
    EXPECT_FALSE(files.contains(categorised->file_name));
    EXPECT_TRUE(files.contains(in->file_name));
    EXPECT_TRUE(files.contains(out->file_name));
    EXPECT_EQ(test::read_file(at("victim.md")), "# Victim\nkeep me");
}

// ---- Pictures -----------------------------------------------------------------------------------

// A few hundred bytes that declare a picture of 20000 x 20000 (a page would decode 1.6 GB for it):
// every store of pictures reads the size from the header and refuses it before writing anything.
TEST_F(HostilePaths, PicturesThatDeclareTooManyPixelsAreNeverStored) {
    auto png = [](std::uint32_t w, std::uint32_t h, std::size_t size = 235) {
        shell::Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        for (std::uint32_t v : {w, h})
            for (int shift = 24; shift >= 0; shift -= 8)
                b.push_back(static_cast<std::uint8_t>(v >> shift));
        b.insert(b.end(), {8, 6, 0, 0, 0});
        b.resize(size, 0);
        return b;
    };
    const shell::Bytes huge = png(20000, 20000);
    const shell::Bytes at_limit = png(8000, 5000);
    const shell::Bytes truncated(huge.begin(), huge.begin() + 20);
    test::write_file(at("huge.png"), std::string(huge.begin(), huge.end()));
    test::write_file(at("huge.jpg"), std::string(huge.begin(), huge.end())); // the bytes tell, not the name
    test::write_file(at("fits.png"), std::string(at_limit.begin(), at_limit.end()));
    const Want refused = error("invalidImage", "图片尺寸无效或过大");
    auto image_item = [](const shell::Bytes& bytes) {
        return json::array({json{{"key", "k"}, {"bytes", bytes}, {"extension", "png"}}});
    };
    auto import = [&](const shell::Bytes& bytes) {
        return shell::Payload(json{{"title", "Imported"},
                                   {"content", "![](document-image:k)"},
                                   {"category", ""},
                                   {"images", image_item(bytes)}});
    };
    auto save = [&](const shell::Bytes& bytes, std::string ext = "png") {
        return std::pair{shell::Payload(bytes), shell::Headers{{"x-note-id", note_id}, {"x-image-ext", ext}}};
    };
    std::size_t notes_before = notes::read_note_list(store.paths())->size();
    const fs::path attachments = store.data() / "images" / note_id;
    std::size_t attachments_before =
        std::distance(fs::directory_iterator(attachments), fs::directory_iterator());
    std::vector<Case> cases;
    for (const auto& [what, bytes, ext] : std::vector<std::tuple<std::string, shell::Bytes, std::string>>{
             {"20000 x 20000", huge, "png"},
             {"20000 x 20000 named as a JPEG", huge, "jpg"},
             {"header cut short", truncated, "png"},
             {"no pixels", png(0, 100), "webp"}}) {
        auto [payload, headers] = save(bytes, ext);
        cases.push_back({what, "images_save", payload, headers, refused});
    }
    cases.push_back({"20000 x 20000",
                     "images_save_from_path",
                     shell::Payload(json{{"noteId", note_id}, {"filePath", at("huge.png").string()}}),
                     {},
                     refused});
    cases.push_back({"20000 x 20000 named as a JPEG",
                     "images_save_from_path",
                     shell::Payload(json{{"noteId", note_id}, {"filePath", at("huge.jpg").string()}}),
                     {},
                     refused});
    cases.push_back({"20000 x 20000",
                     "copy_background_image",
                     shell::Payload(json{{"sourcePath", at("huge.png").string()}}),
                     {},
                     refused});
    cases.push_back({"20000 x 20000",
                     "document_import_note",
                     import(huge),
                     {},
                     error("invalidInput", "文档图片标识或格式无效")});
    cases.push_back({"header cut short",
                     "document_import_note",
                     import(truncated),
                     {},
                     error("invalidInput", "文档图片标识或格式无效")});
    cases.push_back({"20000 x 20000", "stage_capture_png", shell::Payload(huge),
                     shell::Headers{{"x-capture-session", session_id}}, error("invalidCaptureImage", "")});
    run(cases);
    EXPECT_EQ(notes::read_note_list(store.paths())->size(), notes_before);
    EXPECT_EQ(std::distance(fs::directory_iterator(attachments), fs::directory_iterator()),
              attachments_before);
    EXPECT_FALSE(fs::exists(store.data() / "backgrounds") &&
                 fs::directory_iterator(store.data() / "backgrounds") != fs::directory_iterator());

    // At the limit, and what the header does not tell (a picture of another kind), all pass.
    auto [payload, headers] = save(at_limit);
    auto [svg_payload, svg_headers] = save(shell::Bytes{'<', 's', 'v', 'g', '/', '>'}, "svg");
    run({
        {"8000 x 5000", "images_save", payload, headers, ok()},
        {"svg", "images_save", svg_payload, svg_headers, ok()},
        {"8000 x 5000",
         "images_save_from_path",
         shell::Payload(json{{"noteId", note_id}, {"filePath", at("fits.png").string()}}),
         {},
         ok()},
        {"8000 x 5000",
         "copy_background_image",
         shell::Payload(json{{"sourcePath", at("fits.png").string()}}),
         {},
         ok()},
        {"8000 x 5000", "document_import_note", import(at_limit), {}, ok()},
    });
}

// ---- Backgrounds --------------------------------------------------------------------------------

TEST_F(HostilePaths, BackgroundsAreNeverCopiedOrDeletedThroughALink) {
    // The previous background named by the settings lies outside, reached by "..".
    test::write_file(at("old-bg.png"), "old background");
    auto paths = store.paths();
    auto config = load_config(paths);
    ASSERT_TRUE(config);
    config->background_image_path = (store.data() / "backgrounds" / ".." / ".." / "old-bg.png").string();
    ASSERT_TRUE(save_config(paths, *config));
    fs::create_directories(store.data() / "backgrounds");
    run({{"previous background reached by dot-dot",
          "copy_background_image",
          shell::Payload(json{{"sourcePath", at("pic.png").string()}}),
          {},
          ok()}});
    EXPECT_EQ(test::read_file(at("old-bg.png")), "old background");

    // The backgrounds folder itself is a link out of the data folder.
    fs::remove_all(store.data() / "backgrounds");
    fs::create_directories(at("elsewhere"));
    test::write_file(at("elsewhere/bg-old.png"), "outside background");
    fs::create_symlink(at("elsewhere"), store.data() / "backgrounds");
    config = load_config(paths);
    config->background_image_path = (store.data() / "backgrounds" / "bg-old.png").string();
    ASSERT_TRUE(save_config(paths, *config));
    run({{"linked backgrounds folder",
          "copy_background_image",
          shell::Payload(json{{"sourcePath", at("pic.png").string()}}),
          {},
          error("unsafePath", "背景图片目录不在数据目录内")}});
    EXPECT_EQ(test::read_file(at("elsewhere/bg-old.png")), "outside background");
}

// ---- The data-folder move -----------------------------------------------------------------------

TEST_F(HostilePaths, TheDataFolderMovesOnlyIntoTheChosenFolder) {
    // The move refuses while the environment names the data folder; the settings name it instead.
    ASSERT_EQ(fs::path(load_config(store.paths())->data_dir.value_or("")), store.data());
    ::unsetenv("VELM_JOTLEAF_DATA_DIR");
    McpState mcp;
    auto move = [&](const std::string& target) {
        return config_migrate_data_dir(*handle, &mcp, target, [](const fs::path&) {});
    };
    fs::create_symlink(store.data(), at("to-data"));
    struct Refusal {
        std::string what;
        std::string target;
        Want want;
    };
    const std::vector<Refusal> refusals = {
        {"nul", at("newhome").string() + std::string("\0x", 2),
         error("unsafePath", "数据目录路径不合法，请选择一个具体的文件夹")},
        {"inside the data folder", (store.data() / "sub").string(),
         error("unsafePath", "新数据目录不能位于当前数据目录内部，请选择其他位置")},
        {"link into the data folder", at("to-data").string(),
         error("unsafePath", "新数据目录不能位于当前数据目录内部，请选择其他位置")},
        {"dot-dot into the data folder", (at("outside") / ".." / "data").string(),
         error("unsafePath", "新数据目录不能位于当前数据目录内部，请选择其他位置")},
        {"a pipe", at("pipe.md").string(), errno_error(ENOTDIR)},
        {"a file", at("victim.md").string(), errno_error(ENOTDIR)},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        Tree before = tree_of(root(), fs::path());
        auto moved = move(r.target);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().code, r.want.code);
        EXPECT_EQ(moved.error().message, r.want.message);
        EXPECT_EQ(changed_paths(before, tree_of(root(), fs::path())), std::set<std::string>{});
    }
    // Chosen well: the data arrive in "velm" below it, and nothing else outside changes.
    Tree before = tree_of(root(), store.data());
    auto moved = move(at("newhome").string());
    ASSERT_TRUE(moved) << to_string(moved.error());
    for (const auto& path : changed_paths(before, tree_of(root(), store.data())))
        EXPECT_TRUE(path.starts_with("newhome") || path == "config/config.json") << path;
    EXPECT_TRUE(fs::exists(at("newhome/velm/metadata.json")));
    EXPECT_EQ(test::read_file(at("outside/secret.md")), "secret");
}

// ---- A full disk --------------------------------------------------------------------------------

// Every writer of the data and configuration folders on a disk that is really full (a tmpfs of our
// own, filled but for a few pages): each fails with "No space left", and none leaves a file it made
// (a note file the index does not name would come back as a second note at the next rebuild, a
// temporary file would take space on a full disk). Needs root for the mount; skipped otherwise.
TEST_F(HostilePaths, AFullDiskAtEveryWriterLeavesNoFileItMade) {
    const fs::path full = at("full");
    test::FullDisk disk(full, "512k");
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (not root)";
    test::ScopedEnv env;
    env.set("VELM_JOTLEAF_DATA_DIR", (full / "data").string())
        .set("VELM_JOTLEAF_CONFIG_DIR", (full / "config").string());
    const AppPaths paths{full / "config", full / "data"};
    // With room: an index of several pages (so that one page holds a note's file and not the
    // index), notes to change and a capture note.
    std::vector<std::string> ids;
    for (int i = 0; i < 24; ++i) {
        auto made =
            notes::insert_note(paths, SaveNoteRequest{"note " + std::to_string(i) + std::string(80, 't'),
                                                      std::string(300, 'c'), ""});
        ASSERT_TRUE(made) << made.error().message;
        ids.push_back(made->id);
    }
    auto shot = notes::insert_capture_note(
        paths, SaveNoteRequest{"Shot", "", ""},
        capture::encode_capture_png({2, 2, std::vector<std::uint8_t>(16, 7)}).value(), {});
    ASSERT_TRUE(shot) << shot.error().message;
    ASSERT_TRUE(call("categories_create", shell::Payload(json{{"name", "Work"}})).ok);
    ASSERT_TRUE(call("notes_set_last_category", shell::Payload(json{{"name", ""}})).ok);
    const auto png = capture::encode_capture_png({2, 2, std::vector<std::uint8_t>(16, 9)}).value();
    test::write_file(at("small.png"), std::string(png.begin(), png.end()));
    const shell::Bytes picture(png.begin(), png.end());
    const std::string no_space = app_error_from_errno(ENOSPC).message;
    auto import =
        json{{"title", "Imported"},
             {"content", "![](document-image:k)"},
             {"category", ""},
             {"images", json::array({json{{"key", "k"}, {"bytes", picture}, {"extension", "png"}}})}};
    struct Row {
        std::string what;
        std::size_t free_pages;
        std::string command;
        shell::Payload payload;
        shell::Headers headers = {};
    };
    const std::vector<Row> rows = {
        {"a note whose file fits and whose index does not", 2, "notes_create",
         shell::Payload(json{{"request", {{"title", "Fresh"}, {"content", "fresh"}}}})},
        {"a note", 0, "notes_create",
         shell::Payload(json{{"request", {{"title", "Fresh"}, {"content", "fresh"}}}})},
        {"a new title whose file fits and whose index does not", 2, "notes_update",
         shell::Payload(json{{"id", ids[0]}, {"request", {{"title", "Retitled"}, {"content", "new"}}}})},
        {"a new title", 0, "notes_update",
         shell::Payload(json{{"id", ids[0]}, {"request", {{"title", "Retitled"}, {"content", "new"}}}})},
        {"an import whose picture and file fit and whose index does not", 3, "document_import_note",
         shell::Payload(import)},
        {"an import", 0, "document_import_note", shell::Payload(import)},
        {"a capture note whose files fit and whose index does not", 4, "save_capture_note",
         shell::Payload(json{
             {"sessionId", session_id}, {"title", "Captured"}, {"body", "b"}, {"regions", json::array()}})},
        {"the capture regions", 0, "save_capture_regions",
         shell::Payload(json{
             {"noteId", shot->id},
             {"expectedRevision", 1},
             {"regions",
              json::array(
                  {json{{"id", "r1"}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"text", "t"}}})}})},
        {"the note preferences", 0, "notes_set_last_category", shell::Payload(json{{"name", "Work"}})},
        {"a picture", 0, "images_save", shell::Payload(picture),
         shell::Headers{{"x-note-id", ids[1]}, {"x-image-ext", "png"}}},
        {"a dropped picture", 0, "images_save_from_path",
         shell::Payload(json{{"noteId", ids[1]}, {"filePath", at("small.png").string()}})},
        {"a background", 0, "copy_background_image",
         shell::Payload(json{{"sourcePath", at("small.png").string()}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command + " / " + row.what);
        disk.leave_free(row.free_pages);
        auto before = test::files_of(full);
        auto outcome = call(row.command, row.payload, row.headers);
        ASSERT_FALSE(outcome.ok) << shown(outcome.value);
        EXPECT_NE(shown(outcome.value).find(no_space), std::string::npos) << shown(outcome.value);
        EXPECT_EQ(test::files_of(full), before) << "a failed write left a file, or changed one";
    }

    // With room again, a rebuild finds every note once.
    disk.leave_free(96);
    fs::remove(full / ".filler");
    fs::remove(paths.data_dir / "metadata.json");
    auto listed = call("notes_list", shell::Payload(json::object()));
    ASSERT_TRUE(listed.ok) << shown(listed.value);
    std::set<std::string> listed_ids;
    for (const auto& entry : listed.value)
        EXPECT_TRUE(listed_ids.insert(entry["id"]).second) << "listed twice: " << entry["id"];
    EXPECT_EQ(listed_ids.size(), ids.size() + 1);
}

// ---- Temporary names ----------------------------------------------------------------------------

// The JSON stores write through a fixed sibling name ("<target>.tmp") in folders that sync tools
// and other programs write to as well. Whatever was planted there (a link out of the folder, a
// second name of an outside file, a pipe) the command succeeds, the store is whole, and nothing
// outside changes: the planted entry is replaced, never written through or waited on.
TEST_F(HostilePaths, PlantedTemporaryNamesAreReplacedNotWrittenThrough) {
    auto capture = notes::insert_capture_note(store.paths(), SaveNoteRequest{"Shot", "", ""},
                                              capture::encode_capture_png({2, 2, std::vector<std::uint8_t>(16, 7)}).value(),
                                              {});
    ASSERT_TRUE(capture) << capture.error().message;
    const fs::path config = store.paths().config_dir;
    struct Store {
        std::string what;
        fs::path temp;
        std::string command;
        std::function<json()> args;
        std::set<std::string> may_change; // below the sandbox root, besides the temporary itself
    };
    auto revision = [&] {
        auto loaded = call("load_note_capture", shell::Payload(json{{"noteId", capture->id}}));
        EXPECT_TRUE(loaded.ok) << shown(loaded.value);
        return loaded.ok ? loaded.value.value("revision", 0) : 0;
    };
    const std::vector<Store> stores = {
        {"notes index", store.metadata().string() + ".tmp", "notes_create",
         [] { return json{{"request", {{"title", "t"}, {"content", "c"}}}}; }, {}},
        {"capture document", store.data() / "images" / capture->id / "capture.json.tmp", "save_capture_regions",
         [&] {
             return json{{"noteId", capture->id},
                         {"expectedRevision", revision()},
                         {"regions", json::array({json{{"id", "r1"}, {"x", 0}, {"y", 0}, {"width", 1},
                                                       {"height", 1}, {"text", "t"}}})}};
         },
         {}},
        {"note preferences", config / "note-preferences.json.tmp", "notes_set_last_category",
         [] { return json{{"name", "Work"}}; }, {"config/note-preferences.json"}},
    };
    struct Plant {
        std::string what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Plant> plants = {
        {"link out of the folder", [&](const fs::path& temp) { fs::create_symlink(at("victim.md"), temp); }},
        {"link to a missing outside file",
         [&](const fs::path& temp) { fs::create_symlink(at("made-through-a-link.md"), temp); }},
        {"second name of an outside file", [&](const fs::path& temp) { fs::create_hard_link(at("victim.md"), temp); }},
        {"pipe", [](const fs::path& temp) { ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); }},
    };
    for (const auto& s : stores)
        for (const auto& plant : plants) {
            plant.make(s.temp);
            // The checksum leaves the data folder out; a temporary outside it is expected to go.
            std::set<std::string> may_change = s.may_change;
            if (s.temp.lexically_relative(store.data()).begin()->string() == "..")
                may_change.insert(s.temp.lexically_relative(root()).string());
            run({{s.what + " / " + plant.what, s.command, shell::Payload(s.args()), {}, ok(may_change)}});
            EXPECT_FALSE(fs::exists(fs::symlink_status(s.temp))) << s.what << " / " << plant.what;
        }
    EXPECT_EQ(test::read_file(at("victim.md")), "# Victim\nkeep me");
    EXPECT_FALSE(fs::exists(at("made-through-a-link.md")));
    auto index = read_metadata_text(test::read_file(store.metadata()));
    ASSERT_TRUE(index) << index.error().message;
    auto document = call("load_note_capture", shell::Payload(json{{"noteId", capture->id}}));
    ASSERT_TRUE(document.ok) << shown(document.value);
    EXPECT_EQ(document.value["regions"].size(), 1u) << shown(document.value);
}

// ---- Window labels ------------------------------------------------------------------------------

// The note-window commands need the running shell; what they make of a note id is its window label
// and page address, which never carry a separator, a parent step or a query of their own.
TEST_F(HostilePaths, NoteWindowsTakeOnlyIdsThatPassTheRule) {
    for (const auto& h : names()) {
        SCOPED_TRACE(h.label);
        auto label = desktop::window_label_suffix(h.text);
        if (!passes_note_id_rule(h.text)) {
            ASSERT_FALSE(label);
            EXPECT_EQ(label.error().code, "unsafePath");
            EXPECT_EQ(label.error().message, "便签编号无效");
            continue;
        }
        ASSERT_TRUE(label);
        EXPECT_EQ(
            label->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"),
            std::string::npos);
        std::string url = desktop::note_page_url("tile", h.text);
        std::string query = url.substr(url.find("&noteId=") + 8);
        EXPECT_EQ(query.find_first_of("/\\&?#="), std::string::npos) << url;
    }
}

// ---- Bytes that are not text --------------------------------------------------------------------

// A call's body that is not UTF-8, or escapes a lone surrogate, never reaches a command: the
// bridge's reader refuses the whole call.
TEST(HostileBodies, CallsThatAreNotUnicodeAreRefusedByTheBridge) {
    const std::vector<std::string> bodies = {
        "{\"path\":\"/tmp/\xff\xfe.md\"}", "{\"id\":\"\xed\xa0\x80\"}",
        R"({"path":"/tmp/\ud800.md"})",    R"({"name":"\udc00"})",
        R"({"name":"a\ud800\u0041"})",
    };
    for (const auto& body : bodies) {
        std::size_t at = 0;
        auto read = [&](std::uint8_t* dst, std::size_t n) {
            std::size_t take = std::min(n, body.size() - at);
            std::memcpy(dst, body.data() + at, take);
            at += take;
            return take;
        };
        auto call = shell::read_body_call(std::to_string(body.size()), read);
        ASSERT_FALSE(call) << shown_text(body);
        EXPECT_EQ(call.error(), "malformed command call: arguments are not an object") << shown_text(body);
    }
    // An escaped NUL is text and reaches the commands, which refuse it as the table shows.
    std::string body = R"({"path":"/tmp/a\u0000.md"})";
    std::size_t at = 0;
    auto call = shell::read_body_call(std::to_string(body.size()), [&](std::uint8_t* dst, std::size_t n) {
        std::size_t take = std::min(n, body.size() - at);
        std::memcpy(dst, body.data() + at, take);
        at += take;
        return take;
    });
    ASSERT_TRUE(call);
    EXPECT_EQ(call->args["path"], std::string("/tmp/a\0.md", 10));
}

// A call's arguments nested up to the readers' depth limit reach the command, which refuses what is
// not its argument's type; one container more and the bridge's reader refuses the whole call. A tree
// far deeper that reached the table some other way is refused by the argument reader, unwalked.
TEST_F(HostilePaths, CallsNestedPastTheDepthLimitNeverReachACommand) {
    using test::Nest;
    auto read_body = [](const std::string& body) {
        std::size_t at = 0;
        return shell::read_body_call(std::to_string(body.size()), [&](std::uint8_t* dst, std::size_t n) {
            std::size_t take = std::min(n, body.size() - at);
            std::memcpy(dst, body.data() + at, take);
            at += take;
            return take;
        });
    };
    const std::string p = "invalid args `id` for command `notes_get`: ";
    for (Nest kind : {Nest::arrays, Nest::objects}) {
        SCOPED_TRACE(test::nest_name(kind));
        // The arguments object is one container of the limit.
        auto at_limit = read_body(R"({"id":)" + test::nested_json(velm::json::kMaxJsonDepth - 1, kind) + "}");
        ASSERT_TRUE(at_limit) << at_limit.error();
        std::string found = kind == Nest::arrays ? "sequence" : "map";
        std::vector<Case> served;
        served.push_back(Case{"at the limit", "notes_get", shell::Payload(std::move(at_limit->args)), {},
                              text(p + "invalid type: " + found + ", expected a string")});
        run(served);
        for (std::size_t depth : {velm::json::kMaxJsonDepth, std::size_t{150000}}) {
            auto over = read_body(R"({"id":)" + test::nested_json(depth, kind) + "}");
            ASSERT_FALSE(over) << depth;
            EXPECT_EQ(over.error(), "malformed command call: arguments nested too deeply") << depth;
        }
    }
    nlohmann::json deep = nlohmann::json::array();
    for (int i = 0; i < 200000; ++i) {
        nlohmann::json outer = nlohmann::json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    nlohmann::json args = nlohmann::json::object();
    args["id"] = std::move(deep);
    // Handed over as it is (a copy of the case would walk it).
    Tree before = tree_of(root(), store.data());
    auto refused = call("notes_get", shell::Payload(std::move(args)));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, json(p + "recursion limit exceeded"));
    EXPECT_EQ(changed_paths(before, tree_of(root(), store.data())), std::set<std::string>{});
}

// ---- Coverage of the table ----------------------------------------------------------------------

// Every command of the table is either driven above or takes nothing that names a file, a note or
// a category; a new command has to be placed on one side.
TEST(HostileCoverage, EveryCommandOfTheTableIsPlaced) {
    const std::set<std::string_view> driven = {
        "notes_get",
        "notes_create",
        "notes_update",
        "notes_delete",
        "notes_import_markdown",
        "notes_export_markdown",
        "notes_move_category",
        "notes_move_position",
        "categories_create",
        "categories_rename",
        "categories_delete",
        "notes_set_last_category",
        "images_save",
        "images_save_from_path",
        "images_clean_unused",
        "copy_background_image",
        "read_external_file",
        "save_external_file",
        "get_file_modified_time",
        "document_read_file",
        "document_write_file",
        "document_read_attachment",
        "document_convert_legacy_doc",
        "document_import_note",
        "document_export_pdf",
        "export_capture_png",
        "export_capture_html",
        "load_note_capture",
        "save_capture_regions",
        "load_capture_session",
        "cancel_capture",
        "capture_ready",
        "capture_failed",
        "save_capture_note",
        "stage_capture_png",
        "config_migrate_data_dir",
        // Their ids become window labels and page addresses (NoteWindowsTakeOnlyIdsThatPassTheRule).
        "open_notepad_window",
        "open_tile_window",
        "toggle_tile_window",
        "open_note_in_editor",
    };
    const std::set<std::string_view> nameless = {
        "notes_list",
        "notes_initialize_order",
        "categories_list",
        "notes_last_category",
        "images_get_base_dir",
        "take_startup_file",
        "config_get",
        // Its dataDir is never taken (the resolved folder is saved; settings_commands_test), and the
        // background path it stores is only ever used by copy_background_image, driven above.
        "config_save",
        "app_name",
        "recycle_notepad_window",
        "set_notepad_editing",
        "close_latest_notepad",
        "finish_notepad_close",
        "start_window_drag_with_offset",
        "finish_exit_save",
        "global_shortcut_check",
        "start_shortcut_recording",
        "stop_shortcut_recording",
        "format_markdown",
        "get_llm_config",
        "save_llm_config",
        "clear_llm_config",
        "open_capture",
        "mcp_get_status",
        "mcp_set_enabled",
        "dictation_start",
        "dictation_audio",
        "dictation_end",
        "dictation_cancel",
        "get_dictation_config",
        "save_dictation_config",
        "clear_dictation_config",
    };
    for (const auto& entry : command_table())
        EXPECT_TRUE(driven.contains(entry.name) || nameless.contains(entry.name))
            << entry.name << " is neither driven by the hostile table nor known to take no name";
}

} // namespace
} // namespace velm::app
