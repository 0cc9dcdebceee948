#include "core/atomic_file.hpp"
#include "core/data_dir_gate.hpp"
#include "core/data_dir_move.hpp"
#include "core/settings_file.hpp"
#include "core/test_support.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <optional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

class DataDirMove : public ::testing::Test {
  public:
    void SetUp() override {
        test::isolate_folders(m_env, m_root / "home");
        m_env.set("VELM_JOTLEAF_CONFIG_DIR", (m_root / "cfg").string());
        m_old = m_root / "old";
        AppConfig config = fresh_app_config("");
        config.background_image_path = (m_old / "backgrounds" / "bg.png").string();
        ASSERT_TRUE(save_config(AppPaths{m_root / "cfg", m_old}, config));
        write_text(m_old / "metadata.json", R"({"notes": []})");
        write_text(m_old / "notes" / "Work" / "a.md", "# a");
        write_text(m_old / "notes" / "b.md", "b");
        write_text(m_old / "images" / "n1" / "p.png", "png");
        write_text(m_old / "backgrounds" / "bg.png", "bg");
        write_text(m_old / "other.txt", "not moved");
        m_services.lock_note_store = [this]() -> Result<std::shared_ptr<void>> {
            ++m_store_locks;
            if (m_store_error)
                return fail(*m_store_error);
            m_store_held = true;
            return std::shared_ptr<void>(nullptr, [this](void*) { m_store_held = false; });
        };
        m_services.allow_asset_folder = [this](const fs::path& dir) { m_granted.push_back(dir); };
    }
    fs::path target() const { return m_root / "chosen" / "velm"; }
    nlohmann::json config_file() const { return nlohmann::json::parse(read_text(m_root / "cfg" / "config.json")); }

    test::TempDir m_root;
    test::ScopedEnv m_env;
    fs::path m_old;
    std::unique_ptr<OperationGate> m_gate_holder = std::make_unique<OperationGate>();
    OperationGate& gate() { return *m_gate_holder; }
    DataDirMoveServices m_services;
    int m_store_locks = 0;
    bool m_store_held = false;
    std::optional<AppError> m_store_error;
    std::vector<fs::path> m_granted;
};

TEST_F(DataDirMove, MovesItemsAndPointsTheSettingsAtThem) {
    fs::last_write_time(m_old / "notes" / "b.md", fs::file_time_type(std::chrono::hours(400000)));
    auto config = change_data_dir(gate(), (m_root / "chosen").string(), m_services);
    ASSERT_TRUE(config) << config.error().message;
    for (const char* item : {"metadata.json", "notes/Work/a.md", "notes/b.md", "images/n1/p.png", "backgrounds/bg.png"}) {
        EXPECT_TRUE(fs::exists(target() / item)) << item;
        EXPECT_FALSE(fs::exists(m_old / item)) << item;
    }
    EXPECT_EQ(fs::last_write_time(target() / "notes" / "b.md"), fs::file_time_type(std::chrono::hours(400000)));
    EXPECT_EQ(read_text(m_old / "other.txt"), "not moved");
    EXPECT_EQ(config->data_dir, target().string());
    EXPECT_EQ(config->background_image_path, (target() / "backgrounds" / "bg.png").string());
    EXPECT_EQ(config_file()["dataDir"], target().string());
    EXPECT_EQ(resolve_app_paths()->data_dir, target());
    EXPECT_EQ(m_store_locks, 1);
    EXPECT_FALSE(m_store_held);
    EXPECT_EQ(m_granted, (std::vector<fs::path>{target() / "images", target() / "backgrounds"}));
}

TEST_F(DataDirMove, MissingItemsAreSkippedAndExistingTargetFilesReplaced) {
    fs::remove_all(m_old / "images");
    fs::remove(m_old / "metadata.json");
    write_text(target() / "notes" / "b.md", "older copy");
    write_text(target() / "notes" / "theirs.md", "stays");
    auto config = change_data_dir(gate(), (m_root / "chosen").string(), m_services);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(read_text(target() / "notes" / "b.md"), "b");
    EXPECT_EQ(read_text(target() / "notes" / "theirs.md"), "stays");
    EXPECT_FALSE(fs::exists(target() / "images"));
    EXPECT_FALSE(fs::exists(target() / "metadata.json"));
    EXPECT_FALSE(fs::exists(m_old / "notes"));
}

TEST_F(DataDirMove, BackgroundOutsideTheDataFolderKeepsItsPath) {
    auto paths = *resolve_app_paths();
    auto loaded = *load_config(paths);
    loaded.background_image_path = "/pictures/wall.png";
    ASSERT_TRUE(save_config(paths, loaded));
    auto config = change_data_dir(gate(), (m_root / "chosen").string(), m_services);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->background_image_path, "/pictures/wall.png");
}

TEST_F(DataDirMove, SameFolderTouchesNothing) {
    // The current folder is already "<chosen>/velm".
    fs::path chosen = m_root / "here";
    fs::create_directories(chosen);
    fs::rename(m_old, chosen / "velm");
    m_old = chosen / "velm";
    auto paths = AppPaths{m_root / "cfg", m_old};
    ASSERT_TRUE(save_config(paths, *load_config(paths)));
    auto config = change_data_dir(gate(), (chosen.string() + "/"), m_services);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(m_store_locks, 0);
    EXPECT_TRUE(fs::exists(m_old / "notes" / "b.md"));
    EXPECT_EQ(config->data_dir, m_old.string());
}

TEST_F(DataDirMove, Refusals) {
    struct Case {
        const char* name;
        std::function<void(DataDirMove&)> prepare;
        std::string chosen; // relative to the root
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"inside the current folder", [](DataDirMove&) {}, "old", "unsafePath",
         "新数据目录不能位于当前数据目录内部，请选择其他位置"},
        {"environment override", [](DataDirMove& t) { t.m_env.set("VELM_JOTLEAF_DATA_DIR", t.m_old.string()); },
         "chosen", "dataDirOverridden", nullptr},
        {"gate damaged", [](DataDirMove& t) { t.gate().poison(); }, "chosen", "mcpState", "MCP 状态不可用"},
        {"store lock damaged",
         [](DataDirMove& t) { t.m_store_error = new_app_error("storageBusy", "便签保存锁不可用"); }, "chosen",
         "storageBusy", "便签保存锁不可用"},
    };
    for (const auto& c : cases) {
        m_env.unset("VELM_JOTLEAF_DATA_DIR");
        m_gate_holder = std::make_unique<OperationGate>();
        m_store_error.reset();
        c.prepare(*this);
        std::string before = read_text(m_root / "cfg" / "config.json");
        auto config = change_data_dir(gate(), (m_root / c.chosen).string(), m_services);
        ASSERT_FALSE(config) << c.name;
        EXPECT_EQ(config.error().code, c.code) << c.name;
        if (c.message) {
            EXPECT_EQ(config.error().message, c.message) << c.name;
        }
        EXPECT_EQ(read_text(m_root / "cfg" / "config.json"), before) << c.name;
        EXPECT_TRUE(fs::exists(m_old / "notes" / "b.md")) << c.name;
        EXPECT_FALSE(fs::exists(target())) << c.name;
    }
}

TEST_F(DataDirMove, TargetsThatAreNotAbsoluteOrHoldAnIndexAreRefusedWithNothingChanged) {
    struct Case {
        const char* name;
        std::string chosen;
        const char* code;
    };
    write_text(m_root / "synced" / "velm" / "metadata.json", R"({"notes": [{"id": "theirs"}]})");
    write_text(m_root / "synced" / "velm" / "notes" / "theirs.md", "their note");
    const Case cases[] = {
        {"empty", "", "dataDirNotAbsolute"},
        {"relative", "chosen", "dataDirNotAbsolute"},
        {"dot", ".", "dataDirNotAbsolute"},
        {"holds a notes index", (m_root / "synced").string(), "dataDirOccupied"},
    };
    for (const auto& c : cases) {
        std::string before = read_text(m_root / "cfg" / "config.json");
        auto config = change_data_dir(gate(), c.chosen, m_services);
        ASSERT_FALSE(config) << c.name;
        EXPECT_EQ(config.error().code, c.code) << c.name;
        EXPECT_FALSE(config.error().message.empty()) << c.name;
        EXPECT_EQ(read_text(m_root / "cfg" / "config.json"), before) << c.name;
        EXPECT_TRUE(fs::exists(m_old / "notes" / "b.md")) << c.name;
        EXPECT_EQ(read_text(m_old / "metadata.json"), R"({"notes": []})") << c.name;
        EXPECT_EQ(m_store_locks, 0) << c.name;
    }
    EXPECT_EQ(read_text(m_root / "synced" / "velm" / "metadata.json"), R"({"notes": [{"id": "theirs"}]})");
    EXPECT_EQ(read_text(m_root / "synced" / "velm" / "notes" / "theirs.md"), "their note");
    EXPECT_FALSE(fs::exists(m_root / "synced" / "velm" / "notes" / "b.md"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "velm" / "notes" / "b.md"));
}

// A note command as the application runs one: it resolves the folders, takes the note store's
// lock, loads the settings (which relocates data when they name another folder) and writes a note
// file, a save every 15 ms as typing makes them, while the data folder moves under it.
TEST_F(DataDirMove, SavesDuringTheMoveLandWhollyBeforeOrAfterItAndNothingMovesBack) {
    std::mutex store;
    m_services.lock_note_store = [&]() -> Result<std::shared_ptr<void>> {
        ++m_store_locks;
        store.lock();
        return std::shared_ptr<void>(nullptr, [&](void*) { store.unlock(); });
    };
    // Enough to copy that the saves pile up behind the move.
    for (int i = 0; i < 400; ++i)
        write_text(m_old / "notes" / ("filler-" + std::to_string(i) + ".md"), std::string(4096, 'x'));
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::atomic<int> after_move{0};
    std::vector<std::string> failures;
    std::string last_text;
    std::atomic<bool> saver_ended{false};
    std::thread saver([&] {
        for (int i = 0; !stop.load(); ++i) {
            auto saved = with_data_dir([&](const AppPaths& paths) -> Result<> {
                std::lock_guard held(store);
                if (auto loaded = refresh_config(paths); !loaded)
                    failures.push_back("load: " + loaded.error().message);
                std::string text = "save " + std::to_string(i);
                if (auto written = write_file_atomic(paths.data_dir / "notes" / "b.md", text); !written)
                    failures.push_back("save in " + paths.data_dir.string() + ": " + written.error().message);
                else
                    last_text = text;
                if (paths.data_dir == target())
                    ++after_move;
                ++saves;
                return {};
            });
            if (!saved) {
                failures.push_back(saved.error().message);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        saver_ended = true;
    });
    while (saves.load() < 3 && !saver_ended.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto config = change_data_dir(gate(), (m_root / "chosen").string(), m_services);
    while (after_move.load() < 3 && !saver_ended.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    saver.join();

    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(config_file()["dataDir"], target().string());
    EXPECT_EQ(resolve_app_paths()->data_dir, target());
    for (const char* item : {"metadata.json", "notes", "images", "backgrounds"})
        EXPECT_FALSE(fs::exists(m_old / item)) << item;
    EXPECT_EQ(read_text(target() / "notes" / "b.md"), last_text);
    EXPECT_TRUE(fs::exists(target() / "notes" / "filler-399.md"));
    for (const auto& entry : fs::recursive_directory_iterator(target()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(DataDirMove, UnsafeTargetIsRefusedBeforeAnythingHappens) {
    auto moved = move_data_dir(*resolve_app_paths(), "/usr", m_services.lock_note_store);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message, "不能将系统目录「/usr」设为数据目录");
    EXPECT_EQ(m_store_locks, 0);
}

TEST_F(DataDirMove, FailedCopyLeavesTheOldFolderWholeAndInUse) {
    // A named pipe cannot be copied as a file: the copy of "backgrounds" fails after "notes"
    // and "images" were copied.
    ASSERT_EQ(::mkfifo((m_old / "backgrounds" / "pipe").c_str(), 0600), 0);
    write_text(target() / "notes" / "theirs.md", "stays");
    std::string before = read_text(m_root / "cfg" / "config.json");
    auto config = change_data_dir(gate(), (m_root / "chosen").string(), m_services);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().code, "io");
    // What the move created is gone again; what was there before stays.
    EXPECT_FALSE(fs::exists(target() / "metadata.json"));
    EXPECT_FALSE(fs::exists(target() / "notes" / "b.md"));
    EXPECT_FALSE(fs::exists(target() / "notes" / "Work"));
    EXPECT_FALSE(fs::exists(target() / "images"));
    EXPECT_FALSE(fs::exists(target() / "backgrounds"));
    EXPECT_EQ(read_text(target() / "notes" / "theirs.md"), "stays");
    for (const char* item : {"metadata.json", "notes/Work/a.md", "notes/b.md", "images/n1/p.png", "backgrounds/bg.png"})
        EXPECT_TRUE(fs::exists(m_old / item)) << item;
    EXPECT_EQ(read_text(m_root / "cfg" / "config.json"), before);
    EXPECT_EQ(resolve_app_paths()->data_dir, m_old);
    EXPECT_FALSE(m_store_held);
}

// What a move killed part way leaves in the target: its mark, written before the copy, and some of
// the items. The same move made again clears that copy and starts over; a copy another folder's
// move left is not ours to clear.
TEST_F(DataDirMove, AMoveKilledPartWayIsRecognisedAndMadeAgain) {
    struct Case {
        const char* name;
        bool from_current;
        bool notes_there_before;
        bool moved;
    };
    const Case cases[] = {
        {"the same move, killed after copying the index and some notes", true, false, true},
        {"the same move into a folder that had notes of its own", true, true, true},
        {"a move from another folder, killed", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_root / "chosen");
        ASSERT_TRUE(save_config(AppPaths{m_root / "cfg", m_old}, fresh_app_config("")));
        nlohmann::json mark = {{"from", (c.from_current ? m_old : m_root / "elsewhere").string()},
                               {"presentBefore", c.notes_there_before ? nlohmann::json{"notes"} : nlohmann::json::array()}};
        if (c.notes_there_before)
            write_text(target() / "notes" / "theirs.md", "stays");
        write_text(target() / ".velm-move-unfinished.json", mark.dump());
        write_text(target() / "metadata.json", R"({"notes": [)"); // cut short by the kill
        write_text(target() / "notes" / "Work" / "a.md", "# a");
        write_text(target() / "notes" / "since-deleted.md", "copied before the user deleted it");

        auto moved = change_data_dir(gate(), (m_root / "chosen").string(), m_services);
        if (!c.moved) {
            ASSERT_FALSE(moved);
            EXPECT_EQ(moved.error().code, "dataDirOccupied");
            EXPECT_TRUE(fs::exists(target() / "notes" / "since-deleted.md")) << "another move's copy is left to it";
            EXPECT_EQ(resolve_app_paths()->data_dir, m_old);
            continue;
        }
        ASSERT_TRUE(moved) << moved.error().message;
        EXPECT_EQ(resolve_app_paths()->data_dir, target());
        EXPECT_EQ(read_text(target() / "metadata.json"), R"({"notes": []})");
        EXPECT_EQ(read_text(target() / "notes" / "b.md"), "b");
        EXPECT_EQ(read_text(target() / "backgrounds" / "bg.png"), "bg");
        EXPECT_FALSE(fs::exists(target() / ".velm-move-unfinished.json"));
        EXPECT_EQ(fs::exists(target() / "notes" / "since-deleted.md"), c.notes_there_before)
            << "only a folder that was there before keeps what the killed copy put in it";
        if (c.notes_there_before) {
            EXPECT_EQ(read_text(target() / "notes" / "theirs.md"), "stays");
        }
        // Back to the old place for the next case, with the old folder as the fixture made it.
        fs::remove_all(m_old);
        fs::rename(target(), m_old);
        fs::remove_all(m_old / "notes" / "theirs.md");
        fs::remove_all(m_old / "notes" / "since-deleted.md");
    }
}

// A mark is a few hundred bytes: one far past its bound is no mark, and is not read whole to
// find that out.
TEST_F(DataDirMove, AMarkFarPastItsBoundIsNoMarkAndIsNotReadWhole) {
    nlohmann::json mark = {{"from", m_old.string()}, {"presentBefore", nlohmann::json::array()}};
    write_text(target() / ".velm-move-unfinished.json", mark.dump());
    fs::resize_file(target() / ".velm-move-unfinished.json", std::uintmax_t(4) << 30);
    write_text(target() / "metadata.json", R"({"notes": []})");
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    auto moved = change_data_dir(gate(), (m_root / "chosen").string(), m_services);
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, "dataDirOccupied");
    EXPECT_EQ(resolve_app_paths()->data_dir, m_old);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB more at the peak";
}

// A finished move leaves no mark behind, and a failed one takes its mark away with its copy.
TEST_F(DataDirMove, OnlyAnUnfinishedMoveLeavesItsMark) {
    ASSERT_TRUE(change_data_dir(gate(), (m_root / "chosen").string(), m_services));
    EXPECT_FALSE(fs::exists(target() / ".velm-move-unfinished.json"));
    write_text(target() / "backgrounds" / "x" / "keep", "x");
    ASSERT_EQ(::mkfifo((target() / "backgrounds" / "pipe").c_str(), 0600), 0);
    auto failed = change_data_dir(gate(), (m_root / "second").string(), m_services);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(fs::exists(m_root / "second" / "velm" / ".velm-move-unfinished.json"));
}

// Marks a file immutable (so even its owner cannot delete it) for as long as it lives.
class Immutable {
  public:
    explicit Immutable(const fs::path& file) : m_file(file) { m_ok = set(true); }
    ~Immutable() {
        if (m_ok)
            set(false);
    }
    bool ok() const { return m_ok; }

  private:
    bool set(bool on) {
        int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    fs::path m_file;
    bool m_ok = false;
};

TEST_F(DataDirMove, AnOldFileThatCannotBeDeletedStaysAndTheMoveSucceeds) {
    Immutable stuck(m_old / "notes" / "Work" / "a.md");
    if (!stuck.ok())
        GTEST_SKIP() << "needs a file system with immutable files and the right to set them";
    testing::internal::CaptureStderr();
    auto config = change_data_dir(gate(), (m_root / "chosen").string(), m_services);
    std::string diagnostics = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_TRUE(fs::exists(m_old / "notes" / "Work" / "a.md"));
    EXPECT_TRUE(fs::exists(target() / "notes" / "Work" / "a.md"));
    EXPECT_FALSE(fs::exists(m_old / "images"));
    EXPECT_EQ(diagnostics.rfind("data migrated, but failed to clean up old directory " + (m_old / "notes").string() +
                                    ": Operation not permitted (os error 1)",
                                0),
              0u)
        << diagnostics;
}

// A use is a scope and nothing else: it cannot be handed to another thread (by a copy, a move, a
// pointer to the heap or an object that owns it), so no thread holds a use it did not take.
static_assert(!std::is_copy_constructible_v<DataDirUse>);
static_assert(!std::is_move_constructible_v<DataDirUse>);
static_assert(!std::is_copy_assignable_v<DataDirUse> && !std::is_move_assignable_v<DataDirUse>);
static_assert(!std::is_default_constructible_v<DataDirUse>);
static_assert(!std::is_destructible_v<DataDirUse>); // so no optional, member or unique_ptr holds one
template <typename T> concept MadeOnTheHeap = requires { new T; };
static_assert(!MadeOnTheHeap<DataDirUse>);

// A move waits for the use held, keeps new uses of other threads out while it waits (so that a
// stream of saves cannot hold it off), lets the holding thread ask again at once, and lets the
// waiting uses in after it has ended.
TEST(DataDirGate, AMoveWaitsForTheUseAndKeepsOthersOutUntilItEnds) {
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    std::thread mover;
    std::thread other;
    with_data_dir_held([&] {
        mover = std::thread([&] {
            auto change = change_data_dir_exclusively();
            note("move");
        });
        while (test_hooks::data_dir_changes_waiting() == 0)
            std::this_thread::yield();
        other = std::thread([&] { with_data_dir_held([&] { note("other"); }); });
        while (test_hooks::data_dir_uses_waiting() == 0)
            std::this_thread::yield();
        with_data_dir_held([&] { note("again"); }); // this thread holds the folder: no wait
        note("held ends");
    });
    mover.join();
    other.join();
    EXPECT_EQ(order, (std::vector<std::string>{"again", "held ends", "move", "other"}));
    EXPECT_EQ(test_hooks::data_dir_changes_waiting(), 0);
    EXPECT_EQ(test_hooks::data_dir_uses_waiting(), 0);
}

// The move's own thread uses the folder inside the move at once; after it, nothing is left
// held or waiting (a later move passes at once), and a use answers what its work answers.
TEST(DataDirGate, TheMoveUsesTheFolderItselfAndLeavesNothingHeld) {
    {
        auto change = change_data_dir_exclusively();
        EXPECT_EQ(with_data_dir_held([] { return 7; }), 7);
    }
    std::thread([] { with_data_dir_held([] {}); }).join();
    test::TempDir root;
    test::ScopedEnv env;
    test::isolate_folders(env, root / "home");
    auto answered = with_data_dir([](const AppPaths&) -> Result<int> { return fail("x", "the work's own failure"); });
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().message, "the work's own failure");
    auto change = change_data_dir_exclusively(); // no use left behind to wait for
}

} // namespace
} // namespace velm
