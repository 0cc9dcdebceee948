#include "app/desktop_setup.hpp"
#include "app/document_commands.hpp"
#include "app/managed_states.hpp"
#include "app/note_commands.hpp"
#include "app/runtime.hpp"
#include "app/settings_commands.hpp"
#include "core/settings_file.hpp"
#include "mcp/operations.hpp"
#include "full_disk.hpp"
#include "notes/notes.hpp"
#include "notes/notes_fixture.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <set>
#include <sys/mount.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class RecordingHandle : public shell::AppHandle {
  public:
    bool emit(std::string_view event, const shell::AnswerValue& payload) override {
        std::lock_guard lock(m_lock);
        events.emplace_back(std::string(event), payload);
        order.emplace_back(event);
        return deliver;
    }
    void answered(std::string_view command) {
        std::lock_guard lock(m_lock);
        order.push_back("answer " + std::string(command));
    }
    bool emit_to(std::string_view, std::string_view, const shell::AnswerValue&) override { return deliver; }
    shell::Application& application() override { std::abort(); }

    std::vector<std::pair<std::string, json>> events;
    // The events and the calls' answers, as they went out.
    std::vector<std::string> order;
    bool deliver = true;

  private:
    std::mutex m_lock;
};

struct Outcome {
    bool answered = false;
    bool ok = false;
    json value;
};

// The note commands answer from the task pool; a call waits for its answer.
struct PendingOutcome {
    std::mutex lock;
    std::condition_variable cv;
    Outcome outcome;
};

class NoteCommands : public ::testing::Test {
  protected:
    test::NoteStoreFixture store;
    std::shared_ptr<RecordingHandle> handle = std::make_shared<RecordingHandle>();
    // The document import makes notes too, so its command is called beside the note commands.
    const std::vector<CommandEntry> table = [] {
        auto all = note_commands();
        for (auto& entry : document_commands())
            all.push_back(std::move(entry));
        return all;
    }();

    Outcome call(const std::string& name, shell::Payload payload, shell::Headers headers = {}) {
        auto pending = std::make_shared<PendingOutcome>();
        shell::CommandCall c{name,
                             std::move(payload),
                             std::move(headers),
                             {"main"},
                             handle,
                             shell::Responder([pending, handle = handle, name](bool ok, json value) {
                                 handle->answered(name);
                                 std::lock_guard guard(pending->lock);
                                 pending->outcome.answered = true;
                                 pending->outcome.ok = ok;
                                 pending->outcome.value = std::move(value);
                                 pending->cv.notify_all();
                             })};
        EXPECT_TRUE(invoke_from(table, std::move(c))) << name;
        std::unique_lock guard(pending->lock);
        EXPECT_TRUE(pending->cv.wait_for(guard, std::chrono::seconds(20), [&] { return pending->outcome.answered; }))
            << name;
        guard.unlock();
        drain_serial();
        return pending->outcome;
    }
    // The events a call sends after its answer are out once the serial line's next task runs.
    static void drain_serial() {
        auto done = std::make_shared<std::promise<void>>();
        auto ran = done->get_future();
        spawn_serial([done] { done->set_value(); });
        EXPECT_EQ(ran.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    Outcome call(const std::string& name, const char* args) {
        return call(name, shell::Payload(json::parse(args)));
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : handle->events)
            out.push_back(name);
        return out;
    }
};

TEST_F(NoteCommands, TableHoldsTheNoteLibraryCommandsOnce) {
    std::set<std::string_view> names;
    for (const auto& entry : table) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        // Off the main thread, except what only the desktop holds.
        EXPECT_EQ(entry.runs, entry.name == "take_startup_file" ? Runs::main_thread : Runs::async) << entry.name;
    }
    for (const char* name : {"notes_list",
                             "notes_get",
                             "notes_create",
                             "notes_update",
                             "notes_delete",
                             "notes_import_markdown",
                             "notes_export_markdown",
                             "notes_move_category",
                             "notes_move_position",
                             "notes_initialize_order",
                             "categories_list",
                             "categories_create",
                             "categories_rename",
                             "categories_delete",
                             "notes_last_category",
                             "notes_set_last_category",
                             "images_save",
                             "images_save_from_path",
                             "images_get_base_dir",
                             "images_clean_unused",
                             "copy_background_image",
                             "read_external_file",
                             "save_external_file",
                             "get_file_modified_time",
                             "take_startup_file"})
        EXPECT_TRUE(names.count(name)) << name;
}

TEST_F(NoteCommands, CreateGetAndUpdateAnswerRecordsAndAnnounceChanges) {
    auto created = call("notes_create", R"({"request":{"title":"Hello","content":"a b"}})");
    ASSERT_TRUE(created.ok) << created.value.dump();
    EXPECT_EQ(created.value["wordCount"], 2);
    EXPECT_EQ(created.value["category"], "");
    EXPECT_FALSE(created.value.contains("preview"));
    EXPECT_EQ(event_names(), std::vector<std::string>{"notes-changed"});
    EXPECT_TRUE(handle->events[0].second.is_null());
    const std::string id = created.value["id"];

    auto got = call("notes_get", shell::Payload(json{{"id", id}}));
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.value["content"], "a b");
    // A positional request reads too; a request without content is an argument error.
    auto updated =
        call("notes_update", shell::Payload(json{{"id", id}, {"request", json::array({"T", "new"})}}));
    ASSERT_TRUE(updated.ok) << updated.value.dump();
    EXPECT_EQ(updated.value["title"], "T");
    auto bad = call("notes_update", shell::Payload(json{{"id", id}, {"request", {{"title", "T"}}}}));
    ASSERT_FALSE(bad.ok);
    ASSERT_TRUE(bad.value.is_string());
    EXPECT_EQ(bad.value.get<std::string>(),
              "invalid args `request` for command `notes_update`: missing field `content`");
    EXPECT_EQ(event_names().size(), 2u);

    auto listed = call("notes_list", "{}");
    ASSERT_TRUE(listed.ok);
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0]["preview"], "new");
}

// Every window's page handles a change's events; the page that made the change is answered first,
// so its answer does not wait behind that handling, and the events keep their own order.
TEST_F(NoteCommands, EachChangeIsAnsweredBeforeItsEventsGoOut) {
    auto created = call("notes_create", R"({"request":{"title":"One","content":"a"}})");
    ASSERT_TRUE(created.ok) << created.value.dump();
    const std::string id = created.value["id"];
    fs::create_directories(store.notes() / "Work");
    struct Step {
        std::string command;
        json args;
        std::vector<std::string> events;
    };
    const std::vector<Step> steps = {
        {"notes_update", {{"id", id}, {"request", {{"title", "One"}, {"content", "b"}}}}, {"notes-changed"}},
        {"notes_create", {{"request", {{"title", "Two"}, {"content", "c"}}}}, {"notes-changed"}},
        {"notes_move_category", {{"id", id}, {"category", "Work"}}, {"notes-changed"}},
        {"categories_create", {{"name", "Home"}}, {"notes-changed"}},
        {"categories_rename", {{"oldName", "Home"}, {"newName", "House"}}, {"categories-renamed", "notes-changed"}},
        {"notes_delete", {{"id", id}}, {"notes-changed"}},
    };
    for (const auto& step : steps) {
        handle->order.clear();
        auto outcome = call(step.command, shell::Payload(step.args));
        ASSERT_TRUE(outcome.ok) << step.command << ": " << outcome.value.dump();
        std::vector<std::string> expected{"answer " + step.command};
        expected.insert(expected.end(), step.events.begin(), step.events.end());
        EXPECT_EQ(handle->order, expected) << step.command;
    }
    // A failed call sends nothing after its answer either.
    handle->order.clear();
    auto missing = call("notes_delete", R"({"id":"00000000-0000-4000-8000-000000000000"})");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(handle->order, std::vector<std::string>{"answer notes_delete"});
}

// The note files of the trash, by their text.
std::multiset<std::string> trashed_texts() {
    std::multiset<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(test::PrivateTrash::instance().files(), ec), end; !ec && it != end;
         it.increment(ec))
        if (it->is_regular_file())
            out.insert(test::read_file(it->path()));
    return out;
}

// A sync tool rewrites the open note's file (a new file renamed over it); the page, which never saw
// that text, saves its own: the outside text goes to the trash first and the page hears of the
// change. A file only this store wrote, read or moved is never taken for an outside one.
TEST_F(NoteCommands, AnOutsideRewriteOfTheOpenNoteGoesToTheTrashBeforeTheSave) {
    struct Step {
        std::string what;
        std::function<void(const fs::path& file)> outside; // null: nobody else touches the file
        std::string category = "";
        bool trashed;
    };
    auto rewrite = [](std::string text) {
        return [text](const fs::path& file) {
            fs::path fresh = file.parent_path() / ".sync-tool.tmp";
            test::write_file(fresh, text);
            fs::rename(fresh, file);
        };
    };
    const std::vector<Step> steps = {
        {"a save after the page read the note", nullptr, "", false},
        {"a new file renamed over it", rewrite("outside paragraph 1"), "", true},
        {"the store's own save just before", nullptr, "", false},
        {"the same file written in place",
         [](const fs::path& file) { std::ofstream(file, std::ios::app) << "\noutside paragraph 2"; }, "",
         true},
        {"a move to another category in between", nullptr, "Work", false},
        {"a new file in the new category", rewrite("outside paragraph 3"), "Work", true},
    };
    ASSERT_TRUE(call("categories_create", R"({"name":"Work"})").ok);
    auto created = call("notes_create", R"({"request":{"title":"Open","content":"page text"}})");
    ASSERT_TRUE(created.ok) << created.value.dump();
    const std::string id = created.value["id"];
    ASSERT_TRUE(call("notes_get", shell::Payload(json{{"id", id}})).ok);
    std::string category;
    int saves = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.category != category) {
            ASSERT_TRUE(
                call("notes_move_category", shell::Payload(json{{"id", id}, {"category", step.category}}))
                    .ok);
            category = step.category;
        }
        const fs::path file =
            notes::note_file_path(store.data(), notes::note_file_name(id, "Open"), category);
        std::string outside_text;
        if (step.outside) {
            step.outside(file);
            outside_text = test::read_file(file);
        }
        auto before = trashed_texts();
        handle->events.clear();
        const std::string text = "page text " + std::to_string(++saves);
        auto saved = call(
            "notes_update",
            shell::Payload(json{
                {"id", id}, {"request", {{"title", "Open"}, {"content", text}, {"category", category}}}}));
        ASSERT_TRUE(saved.ok) << saved.value.dump();
        EXPECT_EQ(test::read_file(file), text);
        EXPECT_EQ(event_names(), std::vector<std::string>{"notes-changed"});
        auto after = trashed_texts();
        if (step.trashed) {
            EXPECT_EQ(after.size(), before.size() + 1);
            EXPECT_EQ(after.count(outside_text), before.count(outside_text) + 1)
                << "the outside text is not in the trash";
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

// A disk of a few pages (a tmpfs of our own, so the disk is really full): every note writer that
// fails for want of space answers "No space left" and leaves no file it made, so that a later
// rebuild finds each note once. Needs root for the mount; skipped otherwise.
TEST_F(NoteCommands, AFullDiskLeavesNoFileAFailedWriteMade) {
    test::FullDisk disk(store.data());
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (not root)";
    ASSERT_TRUE(call("categories_create", R"({"name":"Work"})").ok);
    // An index of several pages, so that a note's file of one page fits where the index does not.
    std::vector<std::string> ids;
    for (int i = 0; i < 24; ++i) {
        auto made = call("notes_create",
                         shell::Payload(json{{"request",
                                              {{"title", "note " + std::to_string(i) + std::string(80, 't')},
                                               {"content", std::string(300, 'c')}}}}));
        ASSERT_TRUE(made.ok) << made.value.dump();
        ids.push_back(made.value["id"]);
    }
    test::write_file(store.root() / "pic.png",
                     std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x02\x08\x06\0\0\0", 29));
    ASSERT_GT(fs::file_size(store.metadata()), 3u * 4096);
    const std::string no_space = app_error_from_errno(ENOSPC).message;

    struct Row {
        std::string what;
        std::size_t free_pages;
        std::string command;
        json args;
        shell::Headers headers = {};
    };
    const std::string& first = ids[0];
    const std::vector<Row> rows = {
        {"a new note whose file fits and whose index does not",
         2,
         "notes_create",
         {{"request", {{"title", "Fresh"}, {"content", "fresh"}}}}},
        {"a new note that does not fit at all",
         0,
         "notes_create",
         {{"request", {{"title", "Fresh"}, {"content", "fresh"}}}}},
        {"a new title whose file fits and whose index does not",
         2,
         "notes_update",
         {{"id", first}, {"request", {{"title", "Retitled"}, {"content", "retitled"}}}}},
        {"a new title that does not fit at all",
         0,
         "notes_update",
         {{"id", first}, {"request", {{"title", "Retitled"}, {"content", "retitled"}}}}},
        {"a move whose index does not fit", 0, "notes_move_category", {{"id", first}, {"category", "Work"}}},
        {"a picture", 0, "images_save", nullptr, {{"x-note-id", first}, {"x-image-ext", "png"}}},
        {"a dropped picture",
         0,
         "images_save_from_path",
         {{"noteId", first}, {"filePath", (store.root() / "pic.png").string()}}},
        {"a background", 0, "copy_background_image", {{"sourcePath", (store.root() / "pic.png").string()}}},
    };
    const std::string picture = test::read_file(store.root() / "pic.png");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        disk.leave_free(row.free_pages);
        auto before = test::files_of(store.data());
        shell::Payload payload = row.command == "images_save"
                                     ? shell::Payload(shell::Bytes(picture.begin(), picture.end()))
                                     : shell::Payload(row.args);
        auto outcome = call(row.command, std::move(payload), row.headers);
        ASSERT_FALSE(outcome.ok) << outcome.value.dump();
        EXPECT_EQ(outcome.value.value("code", ""), "io") << outcome.value.dump();
        EXPECT_EQ(outcome.value.value("message", ""), no_space) << outcome.value.dump();
        EXPECT_EQ(test::files_of(store.data()), before) << "a failed write left a file";
    }

    // A save over an outside rewrite with no room for the new text: the outside text stays in place.
    auto opened = call("notes_get", shell::Payload(json{{"id", ids[1]}}));
    ASSERT_TRUE(opened.ok) << opened.value.dump();
    const fs::path file = store.notes() / opened.value["fileName"].get<std::string>();
    disk.leave_free(8);
    test::write_file(store.notes() / ".sync.tmp", "outside text");
    fs::rename(store.notes() / ".sync.tmp", file);
    disk.leave_free(0);
    auto before = test::files_of(store.data());
    auto saved =
        call("notes_update",
             shell::Payload(json{{"id", ids[1]},
                                 {"request", {{"title", opened.value["title"]}, {"content", "page text"}}}}));
    ASSERT_FALSE(saved.ok);
    EXPECT_EQ(saved.value.value("message", ""), no_space) << saved.value.dump();
    EXPECT_EQ(test::read_file(file), "outside text");
    EXPECT_EQ(test::files_of(store.data()), before);

    // With room again, a rebuild finds every note once, under its own id.
    disk.leave_free(64);
    fs::remove(store.data() / ".filler");
    fs::remove(store.metadata());
    auto listed = call("notes_list", "{}");
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    std::set<std::string> listed_ids;
    for (const auto& entry : listed.value)
        EXPECT_TRUE(listed_ids.insert(entry["id"]).second) << "listed twice: " << entry["id"];
    EXPECT_EQ(listed_ids, std::set<std::string>(ids.begin(), ids.end()));
}

TEST_F(NoteCommands, FailuresAndArgumentErrorsSendNothing) {
    struct Case {
        const char* name;
        const char* args;
        const char* code; // nullptr: an argument error (a text)
    };
    const std::vector<Case> cases = {
        {"notes_delete", R"({"id":"nope"})", "noteNotFound"},
        {"notes_move_category", R"({"id":"x"})", nullptr},
        {"notes_move_category", R"({"id":"x","category":null})", nullptr},
        {"notes_move_position", R"({"id":"x","category":""})", nullptr},
        {"notes_move_position", R"({"id":"x","category":"","placement":"after"})", "noteNotFound"},
        {"categories_create", R"({"name":"a:b"})", "categoryNameInvalidChars"},
        {"categories_rename", R"({"oldName":"Gone","newName":"New"})", "categoryNotFound"},
        {"notes_import_markdown", R"({"path":"/nowhere/x.txt"})", "unsupportedFile"},
    };
    for (const auto& c : cases) {
        auto outcome = call(c.name, c.args);
        ASSERT_FALSE(outcome.ok) << c.name << " " << c.args;
        if (c.code == nullptr) {
            EXPECT_TRUE(outcome.value.is_string()) << outcome.value.dump();
        } else {
            EXPECT_EQ(outcome.value["code"], c.code) << c.name << " " << outcome.value.dump();
        }
    }
    EXPECT_TRUE(handle->events.empty());
}

TEST_F(NoteCommands, RenameAnnouncesTheTrimmedNewNameThenTheChange) {
    fs::create_directories(store.notes() / "Work");
    auto renamed = call("categories_rename", R"({"oldName":"Work","newName":"  Home  "})");
    ASSERT_TRUE(renamed.ok) << renamed.value.dump();
    EXPECT_TRUE(renamed.value.is_null());
    ASSERT_EQ(event_names(), (std::vector<std::string>{"categories-renamed", "notes-changed"}));
    EXPECT_EQ(handle->events[0].second, (json{{"oldName", "Work"}, {"newName", "Home"}}));
    // The same name again: nothing changes, both events are still sent, even when sending fails.
    handle->deliver = false;
    auto same = call("categories_rename", R"({"oldName":"Home","newName":"Home"})");
    EXPECT_TRUE(same.ok);
    EXPECT_EQ(event_names().size(), 4u);
    fs::create_directories(store.notes() / "Other");
    auto taken = call("categories_rename", R"({"oldName":"Home","newName":"Other"})");
    EXPECT_EQ(taken.value["code"], "categoryAlreadyExists");
    EXPECT_EQ(event_names().size(), 4u);
}

TEST_F(NoteCommands, ImportWithoutCategoryIsUncategorised) {
    test::write_file(store.root() / "in.md", "# Imported\ntext");
    auto imported =
        call("notes_import_markdown",
             shell::Payload(json{{"path", (store.root() / "in.md").string()}, {"category", nullptr}}));
    ASSERT_TRUE(imported.ok) << imported.value.dump();
    EXPECT_EQ(imported.value["title"], "Imported");
    EXPECT_EQ(imported.value["category"], "");
    EXPECT_EQ(event_names(), std::vector<std::string>{"notes-changed"});
}

TEST_F(NoteCommands, RawImageUploadChecksPayloadThenHeadersInOrder) {
    auto note = call("notes_create", R"({"request":{"title":"n","content":""}})");
    const std::string id = note.value["id"];
    handle->events.clear();
    auto as_json =
        call("images_save", shell::Payload(json::object()), {{"x-note-id", id}, {"x-image-ext", "png"}});
    EXPECT_EQ(as_json.value["message"], "images_save expects a raw binary payload");
    shell::Bytes bytes{1, 2, 3};
    EXPECT_EQ(call("images_save", shell::Payload(bytes)).value["message"], "missing x-note-id header");
    EXPECT_EQ(call("images_save", shell::Payload(bytes), {{"x-note-id", id}}).value["message"],
              "missing x-image-ext header");
    EXPECT_EQ(call("images_save", shell::Payload(bytes), {{"x-note-id", "字"}, {"x-image-ext", "png"}})
                  .value["message"],
              "missing x-note-id header");
    auto saved = call("images_save", shell::Payload(bytes), {{"X-Note-Id", id}, {"x-image-ext", "PNG"}});
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    const std::string link = saved.value;
    EXPECT_TRUE(link.starts_with("images/" + id + "/") && link.ends_with(".png")) << link;
    EXPECT_EQ(test::read_file(store.data() / link), std::string("\x01\x02\x03"));

    test::write_file(store.root() / "drop.JPEG", "jpeg bytes");
    auto dropped =
        call("images_save_from_path",
             shell::Payload(json{{"noteId", id}, {"filePath", (store.root() / "drop.JPEG").string()}}));
    ASSERT_TRUE(dropped.ok) << dropped.value.dump();
    EXPECT_TRUE(dropped.value.get<std::string>().ends_with(".jpeg"));
    auto unreadable =
        call("images_save_from_path", shell::Payload(json{{"noteId", id}, {"filePath", "/nowhere/x.png"}}));
    EXPECT_EQ(unreadable.value["code"], "io");
    EXPECT_EQ(call("images_get_base_dir", "{}").value, store.data().string());
    EXPECT_TRUE(handle->events.empty());
}

TEST_F(NoteCommands, OutsideFilesRejectWithThePlainErrorText) {
    fs::path file = store.root() / "outside.txt";
    ASSERT_TRUE(
        call("save_external_file", shell::Payload(json{{"path", file.string()}, {"content", "x\r\n"}})).ok);
    EXPECT_EQ(call("read_external_file", shell::Payload(json{{"path", file.string()}})).value, "x\r\n");
    EXPECT_TRUE(
        call("get_file_modified_time", shell::Payload(json{{"path", file.string()}})).value.is_number());
    test::write_file(file, std::string("\xff", 1));
    auto bad = call("read_external_file", shell::Payload(json{{"path", file.string()}}));
    ASSERT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "stream did not contain valid UTF-8");
    auto missing = call("get_file_modified_time", shell::Payload(json{{"path", "/nowhere/x"}}));
    ASSERT_FALSE(missing.ok);
    EXPECT_TRUE(missing.value.is_string());
    EXPECT_TRUE(handle->events.empty());
}

// One size for a note's file both ways: every way a text becomes a file is refused past it before
// anything is written, and every way a file is read opens it within it. The bytes counted are the
// file's own (UTF-8, line ends as written), never characters.
TEST_F(NoteCommands, OneSizeLimitForEveryWayInAndOut) {
    const std::size_t limit = notes::kMaxNoteFileBytes;
    const auto ascii = [](std::size_t bytes) { return std::string(bytes, 'a'); };
    // Characters of three bytes each: fewer characters than the limit, more bytes.
    const auto wide = [](std::size_t bytes) {
        std::string text;
        text.reserve(bytes + 3);
        while (text.size() + 3 <= bytes)
            text += "\xE4\xB8\xAD";
        text.append(bytes - text.size(), 'a');
        return text;
    };
    // Line ends as written: CRLF counts two bytes.
    const auto crlf = [](std::size_t bytes) {
        std::string text;
        text.reserve(bytes);
        while (text.size() + 2 <= bytes)
            text += "\r\n";
        text.append(bytes - text.size(), 'a');
        return text;
    };
    struct Case {
        std::string what;
        std::string text;
        bool fits;
    };
    const std::vector<Case> cases = {
        {"one byte below", ascii(limit - 1), true},
        {"exactly the limit", ascii(limit), true},
        {"one byte past", ascii(limit + 1), false},
        {"wide characters at the limit", wide(limit), true},
        {"wide characters one byte past", wide(limit + 1), false},
        {"CRLF line ends at the limit", crlf(limit), true},
        {"CRLF line ends one byte past", crlf(limit + 1), false},
    };
    auto small = call("notes_create", R"({"request":{"title":"Small","content":"small text"}})");
    ASSERT_TRUE(small.ok) << small.value.dump();
    const std::string small_id = small.value["id"];
    const fs::path small_file = store.notes() / std::string(small.value["fileName"]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.text.size() <= limit, c.fits);
        const auto notes_before = notes::load_metadata(store.data())->notes.size();
        handle->events.clear();

        auto created = call("notes_create", shell::Payload(json{{"request", {{"title", "Big"}, {"content", c.text}}}}));
        auto updated = call("notes_update", shell::Payload(json{{"id", small_id},
                                                                {"request", {{"title", "Small"}, {"content", c.text}}}}));
        const fs::path outside = store.root() / "outside" / "big.md";
        auto saved_outside =
            call("save_external_file", shell::Payload(json{{"path", outside.string()}, {"content", c.text}}));
        EXPECT_EQ(created.ok, c.fits) << created.value.dump().substr(0, 200);
        EXPECT_EQ(updated.ok, c.fits) << updated.value.dump().substr(0, 200);
        EXPECT_EQ(saved_outside.ok, c.fits) << saved_outside.value.dump().substr(0, 200);
        if (!c.fits) {
            // Refused before anything was written: no new note, the old text, no file, no event.
            EXPECT_EQ(created.value["code"], "noteTooLarge");
            EXPECT_EQ(created.value["message"], "笔记超过 16 MiB，无法保存");
            EXPECT_EQ(updated.value["message"], "笔记超过 16 MiB，无法保存");
            EXPECT_EQ(saved_outside.value, "文件超过 16 MiB，无法保存");
            EXPECT_EQ(notes::load_metadata(store.data())->notes.size(), notes_before);
            EXPECT_EQ(test::read_file(small_file), "small text");
            EXPECT_FALSE(fs::exists(outside));
            EXPECT_TRUE(handle->events.empty());
            // Put on disk by another program, such a file is refused unread.
            test::write_file(outside, c.text);
            auto read = call("read_external_file", shell::Payload(json{{"path", outside.string()}}));
            EXPECT_FALSE(read.ok);
            EXPECT_EQ(read.value, "文件超过 16 MiB，无法打开");
            fs::remove(outside);
            continue;
        }
        // Everything saved opens again, whole, every way out.
        const std::string id = created.value["id"];
        for (const std::string& which : {id, small_id}) {
            auto got = call("notes_get", shell::Payload(json{{"id", which}}));
            ASSERT_TRUE(got.ok) << got.value.dump().substr(0, 200);
            EXPECT_TRUE(got.value["content"] == c.text);
        }
        const fs::path exported = store.root() / "exported.md";
        ASSERT_TRUE(call("notes_export_markdown", shell::Payload(json{{"id", id}, {"path", exported.string()}})).ok);
        EXPECT_EQ(fs::file_size(exported), c.text.size());
        auto read = call("read_external_file", shell::Payload(json{{"path", outside.string()}}));
        ASSERT_TRUE(read.ok) << read.value.dump().substr(0, 200);
        EXPECT_TRUE(read.value == c.text);
        // A note of this size is past what MCP hands a client: it says so, and never fails to read.
        auto mcp_read = mcp::run_mcp_tool(store.paths(), "get_note", json{{"noteId", id}});
        ASSERT_FALSE(mcp_read.has_value());
        EXPECT_EQ(mcp_read.error().code, "mcpNoteTooLarge");
        ASSERT_TRUE(call("notes_delete", shell::Payload(json{{"id", id}})).ok);
        ASSERT_TRUE(call("notes_update", shell::Payload(json{{"id", small_id},
                                                            {"request", {{"title", "Small"}, {"content", "small text"}}}}))
                        .ok);
        fs::remove(outside);
    }
}

// An outside file with a second name is written over in place. A write that stops part way (here a
// file-size limit of the process, as a quota or a full disk would stop it) leaves the old text
// whole, never the new text's start followed by the old text's rest; the kept copy is then gone.
TEST_F(NoteCommands, AnOutsideSaveThatFailsPartWayLeavesTheOldTextWhole) {
    const fs::path file = store.root() / "outside" / "linked.md";
    const fs::path other = store.root() / "outside" / "other-name.md";
    const std::string old_text(4096, 'o');
    test::write_file(file, old_text);
    fs::create_hard_link(file, other);
    pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {16384, 16384};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
        auto saved = notes::save_external_file(file, std::string(65536, 'n'));
        ::_exit(saved ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the save did not fail";
    EXPECT_TRUE(test::read_file(file) == old_text) << "old text not whole: " << fs::file_size(file) << " bytes";
    EXPECT_TRUE(test::read_file(other) == old_text);
    const fs::path copies = fs::path(std::getenv("XDG_DATA_HOME")) / "com.velm.jotleaf" / "outside-saves";
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(copies, ec) || fs::is_empty(copies, ec)) << "a copy was left while the file is whole";
}

// The main window saved the note; a pad that still held the version before saves over it. The
// window whose text was replaced is told first (with the version it holds, so it knows it is the
// one), then the list changes; the replaced text is in the trash under a visible name that says
// what it is, in the interface language, whether the pad kept the title or changed it.
TEST_F(NoteCommands, AReplacedVersionIsAnnouncedAndKeptUnderAVisibleName) {
    struct Case {
        std::string locale;
        std::string pad_title;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"zh-CN", "Git cheat sheet", "Git_cheat_sheet（被替换的版本 "},
        {"en-US", "Git cheat sheet", "Git_cheat_sheet (replaced version, "},
        {"zh-HK", "Git cheat sheet", "Git_cheat_sheet（被取代的版本 "},
        {"en-US", "Renamed in the pad", "Git_cheat_sheet (replaced version, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale + " / " + c.pad_title);
        AppConfig config = load_config(store.paths()).value();
        config.locale = c.locale;
        ASSERT_TRUE(save_config(store.paths(), config).has_value());
        auto created = call("notes_create", R"({"request":{"title":"Git cheat sheet","content":"first"}})");
        ASSERT_TRUE(created.ok);
        const std::string id = created.value["id"];
        const std::string loaded = created.value["updatedAt"];
        // Each case's text is its own: two copies of one name in the trash would be renamed by it.
        const std::string main_text = "main text " + c.locale + " " + c.pad_title;
        auto main_save = call("notes_update",
                              shell::Payload(json{{"id", id},
                                                  {"expectedUpdatedAt", loaded},
                                                  {"request", {{"title", "Git cheat sheet"}, {"content", main_text}}}}));
        ASSERT_TRUE(main_save.ok);
        EXPECT_FALSE(main_save.value.contains("otherVersionKept"));
        const std::string main_version = main_save.value["updatedAt"];
        handle->events.clear();
        auto pad_save = call("notes_update",
                             shell::Payload(json{{"id", id},
                                                 {"expectedUpdatedAt", loaded},
                                                 {"request", {{"title", c.pad_title}, {"content", "pad text"}}}}));
        ASSERT_TRUE(pad_save.ok) << pad_save.value.dump();
        EXPECT_EQ(pad_save.value["otherVersionKept"], true);
        const std::string kept_as = pad_save.value["keptAs"];
        EXPECT_TRUE(kept_as.starts_with(c.says)) << kept_as;
        EXPECT_TRUE(kept_as.ends_with(".md")) << kept_as;
        ASSERT_EQ(event_names(), (std::vector<std::string>{"note-version-replaced", "notes-changed"}));
        const json& told = handle->events[0].second;
        EXPECT_EQ(told["id"], id);
        EXPECT_EQ(told["replacedUpdatedAt"], main_version);
        EXPECT_EQ(told["keptAs"], kept_as);
        const fs::path in_trash = test::PrivateTrash::instance().files() / kept_as;
        ASSERT_TRUE(fs::exists(in_trash)) << kept_as;
        EXPECT_EQ(test::read_file(in_trash), main_text);
        // Nothing is left beside the note: no hidden name, no second name.
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(store.notes()))
            if (e.path().filename().string().starts_with(id) || e.path().filename().string().find("version") != std::string::npos ||
                e.path().filename().string().find("版本") != std::string::npos || e.path().filename().string().starts_with("."))
                ++files;
        EXPECT_EQ(files, 1u);
        ASSERT_TRUE(call("notes_delete", shell::Payload(json{{"id", id}})).ok);
    }
}

TEST_F(NoteCommands, StartupFileIsHandedOutOnce) {
    keep_startup_file(std::string("/home/u/readme.md"));
    EXPECT_EQ(call("take_startup_file", "{}").value, "/home/u/readme.md");
    EXPECT_TRUE(call("take_startup_file", "{}").value.is_null());
}

// A list past the bridge's large-answer size reaches a raw sink as the text the store keeps: the
// same text object for every call while the library is unchanged, so no call copies it on the way.
TEST_F(NoteCommands, ALargeListAnswersWithTheKeptTextUntilTheLibraryChanges) {
    MetadataFile index;
    for (int i = 0; i < 400; ++i) {
        std::string id = "note-" + std::to_string(i);
        std::string text = "# Note " + std::to_string(i) + "\n" + std::string(120, 'x');
        test::write_file(store.notes() / (id + ".md"), text);
        index.notes.push_back(NoteMetadata{id,
                                           "Note " + std::to_string(i),
                                           id + ".md",
                                           "",
                                           {},
                                           {},
                                           notes::count_words(text),
                                           notes::note_preview(text)});
    }
    ASSERT_TRUE(notes::save_metadata(store.data(), index));

    auto raw_call = [&](const std::string& name, json args) {
        auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto seen = std::make_shared<std::optional<shell::RawAnswer>>();
        auto plain = std::make_shared<bool>(false);
        shell::CommandCall c{name,
                             shell::Payload(std::move(args)),
                             {},
                             {"main"},
                             handle,
                             shell::Responder(
                                 [done, plain](bool, json) {
                                     std::lock_guard guard(done->first);
                                     *plain = true;
                                     done->second.notify_all();
                                 },
                                 [done, seen](shell::RawAnswer answer) {
                                     std::lock_guard guard(done->first);
                                     *seen = std::move(answer);
                                     done->second.notify_all();
                                 })};
        EXPECT_TRUE(invoke_from(table, std::move(c)));
        std::unique_lock guard(done->first);
        EXPECT_TRUE(done->second.wait_for(guard, std::chrono::seconds(20),
                                          [&] { return seen->has_value() || *plain; }));
        return *seen;
    };
    auto first = raw_call("notes_list", json::object());
    auto second = raw_call("notes_list", json::object());
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->shared_text && second->shared_text);
    EXPECT_GE(first->json_text().size(), 64u * 1024);
    EXPECT_EQ(first->shared_text.get(), second->shared_text.get());
    EXPECT_EQ(shell::answer_text_of(*first), first->json_text());
    auto listed = shell::answer_value_of(*first);
    ASSERT_EQ(listed.size(), 400u);
    EXPECT_EQ(json::parse(first->json_text()), call("notes_list", "{}").value)
        << "the JSON form is the same list";

    auto updated =
        call("notes_update",
             shell::Payload(json{{"id", "note-7"}, {"request", {{"title", "Seven"}, {"content", "seven"}}}}));
    ASSERT_TRUE(updated.ok) << updated.value.dump();
    auto third = raw_call("notes_list", json::object());
    ASSERT_TRUE(third && third->shared_text);
    EXPECT_NE(third->shared_text.get(), first->shared_text.get());
    auto relisted = shell::answer_value_of(*third);
    ASSERT_EQ(relisted.size(), 400u);
    EXPECT_EQ(relisted[0]["title"], "Seven") << "the newest change comes first";
    EXPECT_EQ(first->json_text().size(), second->json_text().size()) << "an answer given is never changed";
}


// The main window saving as typing makes it (a save every 15 ms) while the data folder moves: every
// save answers success and lands in the folder current at its time, the move answers success
// with the data and config.json both in the new folder, and nothing moves back afterwards.
TEST_F(NoteCommands, AMoveOfTheDataFolderUnderAutosaveLosesNoSaveAndNothingMovesBack) {
    // The data folder comes from the settings file, as in the application (an override would
    // refuse the move).
    ::unsetenv("VELM_JOTLEAF_DATA_DIR");
    ASSERT_TRUE(save_config(store.paths(), fresh_app_config(store.data().string())));
    auto created = call("notes_create", R"({"request":{"title":"Typing","content":"start"}})");
    ASSERT_TRUE(created.ok) << created.value.dump();
    const std::string id = created.value["id"];
    for (int i = 0; i < 300; ++i) {
        auto filler = call("notes_create", shell::Payload(json{{"request", {{"title", "filler " + std::to_string(i)},
                                                                             {"content", std::string(2048, 'x')}}}}));
        ASSERT_TRUE(filler.ok);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::vector<std::string> failures;
    std::string last;
    std::thread typist([&] {
        for (int i = 0; !stop.load(); ++i) {
            std::string text = "typed " + std::to_string(i);
            auto saved = call("notes_update", shell::Payload(json{{"id", id}, {"request", {{"title", "Typing"}, {"content", text}}}}));
            if (saved.ok)
                last = text;
            else
                failures.push_back(saved.value.dump());
            ++saves;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    while (saves.load() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    McpState mcp;
    const fs::path target = store.root() / "moved" / "velm";
    auto moved = config_migrate_data_dir(*handle, &mcp, (store.root() / "moved").string(), {});
    int at_move = saves.load();
    while (saves.load() < at_move + 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    typist.join();

    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(nlohmann::json::parse(test::read_file(store.root() / "config" / "config.json"))["dataDir"],
              target.string());
    for (const char* item : {"metadata.json", "notes"})
        EXPECT_FALSE(fs::exists(store.data() / item)) << item;
    // The page's own follow-up after the move: the list, then the note, from the new folder.
    auto list = call("notes_list", shell::Payload(json::object()));
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(list.value.size(), 301u);
    auto got = call("notes_get", shell::Payload(json{{"id", id}}));
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.value["content"], last);
    EXPECT_FALSE(fs::exists(store.data() / "notes"));
    std::vector<std::string> stray;
    for (const auto& entry : fs::recursive_directory_iterator(target))
        if (entry.path().filename().string().find(".tmp") != std::string::npos)
            stray.push_back(entry.path().string());
    EXPECT_EQ(stray, std::vector<std::string>{});
}


// What a page does with "notes-changed": the change applied to the list it holds; nullopt when the
// payload says to read the list again (null) or does not apply to the list.
std::optional<json> applied_change(json list, const json& payload) {
    if (payload.is_null())
        return std::nullopt;
    auto at = [&](const json& id) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i]["id"] == id)
                return static_cast<std::ptrdiff_t>(i);
        return std::ptrdiff_t{-1};
    };
    for (const auto& id : payload["removed"])
        if (auto i = at(id); i >= 0)
            list.erase(static_cast<std::size_t>(i));
    for (const auto& item : payload["changed"]) {
        const json& note = item["note"];
        auto i = at(note["id"]);
        if (item["place"] == "same") {
            if (i < 0)
                return std::nullopt;
            list[static_cast<std::size_t>(i)] = note;
            continue;
        }
        if (i >= 0)
            list.erase(static_cast<std::size_t>(i));
        if (item["place"] == "first") {
            list.insert(list.begin(), note);
            continue;
        }
        auto before = at(item["after"]);
        if (before < 0)
            return std::nullopt;
        list.insert(list.begin() + before + 1, note);
    }
    return list;
}

// Every change this window or another makes says what it did to the list; applied to the list
// read before, it gives the list read whole after, with and without a manual order. A change of
// the index from outside makes the next one say nothing, so that every page reads the list again.
TEST_F(NoteCommands, ChangeEventsApplyToTheListAsReadingItWholeWould) {
    fs::create_directories(store.notes() / "Work");
    test::write_file(store.root() / "in.md", "# Imported\ntext");
    auto save = [&](const std::string& id, const char* title, const char* content, const char* category) {
        return [=, this] {
            return call("notes_update", shell::Payload(json{{"id", id}, {"request", {{"title", title}, {"content", content}, {"category", category}}}}));
        };
    };
    struct Step {
        const char* what;
        std::function<Outcome()> run;
    };
    std::vector<std::string> ids;
    auto steps_for = [&](const std::vector<std::string>& ids) {
        return std::vector<Step>{
            {"text saved", save(ids[0], "Alpha", "new text", "")},
            {"retitled (the file renamed)", save(ids[1], "Beta two", "Beta", "")},
            {"moved to a category by its save", save(ids[2], "Gamma", "Gamma", "Work")},
            {"saved again in its category", save(ids[2], "Gamma", "Gamma!", "Work")},
            {"created", [&] { return call("notes_create", R"({"request":{"title":"New","content":"n"}})"); }},
            {"imported", [&] { return call("notes_import_markdown", shell::Payload(json{{"path", (store.root() / "in.md").string()}, {"category", "Work"}})); }},
            {"a document imported", [&] { return call("document_import_note", shell::Payload(json{{"title", "Doc"}, {"content", "# Doc\ntext"}, {"category", ""}, {"images", json::array()}})); }},
            {"saved after the document import", save(ids[0], "Alpha", "after the document", "")},
            {"deleted", [&] { return call("notes_delete", shell::Payload(json{{"id", ids[3]}})); }},
            {"moved between categories", [&] { return call("notes_move_category", shell::Payload(json{{"id", ids[4]}, {"category", "Work"}})); }},
            {"moved into its own category", [&] { return call("notes_move_category", shell::Payload(json{{"id", ids[4]}, {"category", "Work"}})); }},
            {"put before another", [&] { return call("notes_move_position", shell::Payload(json{{"id", ids[5]}, {"category", "Work"}, {"anchorId", ids[2]}, {"placement", "before"}})); }},
            {"put after another", [&] { return call("notes_move_position", shell::Payload(json{{"id", ids[0]}, {"category", "Work"}, {"anchorId", ids[4]}, {"placement", "after"}})); }},
            {"put at the end of the uncategorised", [&] { return call("notes_move_position", shell::Payload(json{{"id", ids[2]}, {"category", ""}, {"anchorId", nullptr}, {"placement", "after"}})); }},
            {"a category made", [&] { return call("categories_create", R"({"name":"Later"})"); }},
            {"saved after the moves", save(ids[1], "Beta three", "b", "")},
        };
    };
    auto run_steps = [&](const char* order) {
        ids.clear();
        for (const char* title : {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta"}) {
            auto made = call("notes_create", shell::Payload(json{{"request", {{"title", title}, {"content", title}}}}));
            ASSERT_TRUE(made.ok) << made.value.dump();
            ids.push_back(made.value["id"]);
        }
        for (const auto& step : steps_for(ids)) {
            auto before = call("notes_list", "{}");
            ASSERT_TRUE(before.ok);
            handle->events.clear();
            auto done = step.run();
            ASSERT_TRUE(done.ok) << order << ", " << step.what << ": " << done.value.dump();
            ASSERT_EQ(event_names().back(), "notes-changed") << order << ", " << step.what;
            const json& payload = handle->events.back().second;
            auto applied = applied_change(before.value, payload);
            ASSERT_TRUE(applied) << order << ", " << step.what << ": the change did not say what it did: " << payload.dump();
            EXPECT_EQ(*applied, call("notes_list", "{}").value) << order << ", " << step.what << ": " << payload.dump();
        }
    };
    run_steps("no manual order");
    // Moves wrote noteOrder; a library without one again, then with the manual order from the start.
    {
        auto index = notes::load_metadata(store.data());
        ASSERT_TRUE(index);
        index->note_order.reset();
        ASSERT_TRUE(notes::save_metadata(store.data(), *index));
    }
    run_steps("no manual order again");
    ASSERT_TRUE(call("notes_initialize_order", "{}").ok);
    run_steps("manual order");

    // Another program rewrites metadata.json: the next change says nothing, the one after does again.
    std::string text = test::read_file(store.data() / "metadata.json");
    auto at = text.rfind("\"Zeta\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 6, "\"Outer\"");
    test::write_file(store.data() / "metadata.json", text);
    ASSERT_TRUE(save(ids[0], "Alpha", "after outside", "")().ok);
    EXPECT_TRUE(handle->events.back().second.is_null()) << handle->events.back().second.dump();
    ASSERT_TRUE(save(ids[0], "Alpha", "after outside again", "")().ok);
    EXPECT_FALSE(handle->events.back().second.is_null());
}

} // namespace
} // namespace velm::app
