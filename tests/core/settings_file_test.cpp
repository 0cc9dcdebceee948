#include "core/settings_file.hpp"
#include "core/unicode_text.hpp"
#include "core/test_support.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velm {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

constexpr const char* kRequired =
    R"("globalShortcut": "Ctrl+Space", "closeToTray": true, "autostart": false, "defaultViewMode": "edit")";

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        test::isolate_folders(m_env, m_root / "home");
        m_env.set("VELM_JOTLEAF_CONFIG_DIR", (m_root / "cfg").string());
    }
    // A file that does not read whole is given time to finish being written; the waits take none.
    test::FakeSettleClock m_clock;
    fs::path config_file() const { return m_root / "cfg" / "config.json"; }
    AppPaths paths() const {
        auto p = resolve_app_paths();
        EXPECT_TRUE(p);
        return *p;
    }
    void write_config(const std::string& members) { write_text(config_file(), "{" + std::string(kRequired) + members + "}"); }
    nlohmann::json file_json() const { return nlohmann::json::parse(read_text(config_file())); }

    test::TempDir m_root;
    test::ScopedEnv m_env;
};

TEST_F(SettingsFile, FreshStartWritesTheFreshRecord) {
    m_env.set("VELM_JOTLEAF_DATA_DIR", (m_root / "data").string());
    auto config = load_config(paths());
    ASSERT_TRUE(config) << config.error().message;
    std::string expected = serialize_app_config(fresh_app_config((m_root / "data").string()), ConfigLayout::pretty);
    EXPECT_EQ(read_text(config_file()), expected + "\n");
    EXPECT_TRUE(fs::is_directory(m_root / "data" / "notes"));
    EXPECT_EQ(config->data_dir, (m_root / "data").string());
    EXPECT_FALSE(fs::exists(m_root / "cfg" / "config.json.tmp"));
}

TEST_F(SettingsFile, FreshStartWithUnsafeDataFolderFailsEveryTime) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "不能将磁盘根目录设为数据目录，请选择一个子文件夹"},
        {"/usr/", "不能将系统目录「/usr/」设为数据目录"},
    };
    for (const auto& [dir, message] : cases) {
        m_env.set("VELM_JOTLEAF_DATA_DIR", dir);
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto config = load_config(paths());
            ASSERT_FALSE(config);
            EXPECT_EQ(config.error().code, "unsafePath");
            EXPECT_EQ(config.error().message, message);
        }
        EXPECT_TRUE(fs::is_directory(m_root / "cfg"));
        EXPECT_FALSE(fs::exists(config_file()));
    }
}

TEST_F(SettingsFile, LoadRepairsAndRewrites) {
    struct Case {
        std::string members;
        const char* key;
        nlohmann::json expected; // null: the key must be gone
    };
    const Case cases[] = {
        {R"(, "tabIndentSize": 0)", "tabIndentSize", 1},
        {R"(, "tabIndentSize": 9)", "tabIndentSize", 8},
        {R"(, "tabIndentSize": 4294967295)", "tabIndentSize", 8},
        {R"(, "tabIndentSize": 4)", "tabIndentSize", 4},
        {R"(, "captureShortcut": " Alt+Q\u3000")", "captureShortcut", "Alt+Q"},
        {R"(, "closeNotepadShortcut": "\tCtrl+X ")", "closeNotepadShortcut", "Ctrl+X"},
        {R"(, "toggleVisibilityShortcut": " Alt+V ")", "toggleVisibilityShortcut", " Alt+V "},
        {R"(, "unknownKey": {"a": [1]})", "unknownKey", nullptr},
        {R"(, "notesDir": "/old/notes")", "notesDir", nullptr},
        {R"(, "lastKnownBaseDir": "/old")", "lastKnownBaseDir", nullptr},
        {R"(, "fontSize": 20)", "backgroundDim", 0.25},
    };
    m_env.set("VELM_JOTLEAF_DATA_DIR", (m_root / "data").string());
    for (const auto& c : cases) {
        write_text(config_file(), std::string("{\"globalShortcut\": \" G \", \"closeToTray\": true, \"autostart\": false, "
                                              "\"defaultViewMode\": \"edit\"") + c.members + "}");
        auto config = load_config(paths());
        ASSERT_TRUE(config) << c.members << ": " << config.error().message;
        auto file = file_json();
        if (c.expected.is_null())
            EXPECT_FALSE(file.contains(c.key)) << c.members;
        else
            EXPECT_EQ(file[c.key], c.expected) << c.members;
        EXPECT_EQ(file["globalShortcut"], " G ");
        EXPECT_EQ(file["dataDir"], (m_root / "data").string());
        EXPECT_EQ(app_config_to_value(*config).dump(), nlohmann::ordered_json::parse(read_text(config_file())).dump());
    }
}

std::vector<fs::path> set_aside_files(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("config.corrupt-"))
            found.push_back(entry.path());
    return found;
}

TEST_F(SettingsFile, DamagedFileIsSetAsideWholeAndTheRestTakesDefaults) {
    const std::string long_dir = "/" + std::string(200'000, 'd');
    struct Case {
        const char* name;
        std::string text;
        bool set_aside;
        nlohmann::json expected; // members the loaded record must hold
    };
    const nlohmann::json fresh = {{"globalShortcut", "Ctrl+Space"}, {"closeToTray", true},
                                  {"autostart", false},         {"defaultViewMode", "preview"},
                                  {"theme", "system"},          {"fontSize", 14}};
    const Case cases[] = {
        {"only white space", " \n", true, fresh},
        {"empty object", "{}", false, fresh},
        {"cut short", R"({"locale": "en-US", "theme": "dark", "globalShortcut": "Ctrl+Alt+N", "closeTo)", true, fresh},
        {"not an object", "[1, 2]", true, fresh},
        {"invalid UTF-8", "{\"globalShortcut\": \"\xff\xfe\", \"theme\": \"dark\"}", true, fresh},
        {"one value of the wrong type",
         R"({"globalShortcut": "Alt+N", "closeToTray": false, "autostart": true, "defaultViewMode": "edit",)"
         R"( "fontSize": "16", "theme": "dark"})",
         true,
         {{"globalShortcut", "Alt+N"}, {"closeToTray", false}, {"autostart", true}, {"fontSize", 14}, {"theme", "dark"}}},
        {"a required value of the wrong type", R"({"globalShortcut": null, "closeToTray": "yes", "theme": "dark"})", true,
         {{"globalShortcut", "Ctrl+Space"}, {"closeToTray", true}, {"theme", "dark"}}},
        {"a number out of its type's range", R"({"fontSize": 99999999999, "surfaceFontSize": -3, "backgroundDim": 0.5})",
         true, {{"fontSize", 14}, {"surfaceFontSize", 14}, {"backgroundDim", 0.5}}},
        {"a repeated key", R"({"theme": "dark", "theme": "light"})", true, {{"theme", "dark"}}},
        {"older version lacking fields", R"({"locale": "en-US", "globalShortcut": "Alt+N", "closeToTray": false})",
         false, {{"locale", "en-US"}, {"globalShortcut", "Alt+N"}, {"closeToTray", false}, {"defaultViewMode", "preview"},
                 {"splitScrollSync", true}}},
        {"a data folder no system can name",
         "{" + std::string(kRequired) + R"(, "theme": "dark", "dataDir": ")" + long_dir + "\"}", true,
         {{"theme", "dark"}, {"defaultViewMode", "edit"}}},
    };
    std::vector<fs::path> heard;
    on_settings_notice([&](const SettingsNotice& notice) {
        ASSERT_TRUE(notice.set_aside_as);
        heard.push_back(*notice.set_aside_as);
    });
    const fs::path cfg = m_root / "cfg";
    for (const auto& c : cases) {
        fs::remove_all(cfg);
        heard.clear();
        write_text(config_file(), c.text);
        const AppPaths resolved = paths();
        EXPECT_LT(path_text(resolved.data_dir).size(), 4096u) << c.name;
        auto config = load_config(resolved);
        ASSERT_TRUE(config) << c.name << ": " << config.error().message;
        auto value = nlohmann::json::parse(app_config_response(*config));
        for (const auto& [key, expected] : c.expected.items())
            EXPECT_EQ(value[key], expected) << c.name << ": " << key;
        EXPECT_EQ(value["dataDir"], path_text(resolved.data_dir)) << c.name;
        // What stays in config.json is the normal form, and reads strictly.
        auto rewritten = app_config_from_json(read_text(config_file()));
        ASSERT_TRUE(rewritten) << c.name << ": " << rewritten.error().message;
        EXPECT_EQ(*rewritten, *config) << c.name;

        auto aside = set_aside_files(cfg);
        if (!c.set_aside) {
            EXPECT_TRUE(aside.empty()) << c.name;
            EXPECT_TRUE(heard.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(aside.size(), 1u) << c.name;
        EXPECT_TRUE(std::regex_match(aside[0].filename().string(), std::regex(R"(config\.corrupt-\d{14}\.json)")))
            << aside[0];
        EXPECT_EQ(read_text(aside[0]), c.text) << c.name << ": the bytes set aside are the file's own";
        EXPECT_EQ(heard, aside) << c.name;
        // A second load finds a sound file and sets nothing more aside.
        ASSERT_TRUE(load_config(paths())) << c.name;
        EXPECT_EQ(set_aside_files(cfg).size(), 1u) << c.name;
    }
    on_settings_notice(nullptr);
}

// Writes as another program would, its modification time on the test's clock.
void write_at(const fs::path& file, const std::string& text, std::chrono::system_clock::time_point when) {
    write_text(file, text);
    auto since = when.time_since_epoch();
    auto sec = std::chrono::duration_cast<std::chrono::seconds>(since);
    struct timespec times[2] = {{sec.count(), long((since - sec) / std::chrono::nanoseconds(1))}, {}};
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST_F(SettingsFile, FileCaughtWhileAnotherProgramWritesItInPlaceIsReadOnceItIsWhole) {
    using namespace std::chrono_literals;
    const std::string whole_text = "{" + std::string(R"("globalShortcut": "Alt+N", "closeToTray": false, )") +
                                   R"("autostart": false, "defaultViewMode": "edit", "theme": "dark"})";
    struct Case {
        const char* name;
        std::string seen_first;
        std::chrono::seconds age; // how long ago it was written when the load first sees it
        std::vector<std::pair<std::size_t, std::string>> writes; // after so many waits, the file holds
        bool set_aside;
        std::chrono::milliseconds waited;
    };
    const Case cases[] = {
        {"truncated, then written 0.8 s later", "", 0s, {{8, whole_text}}, false, 800ms},
        {"truncated long ago, then written 4 s later", "", 3600s, {{40, whole_text}}, false, 4000ms},
        {"half written, then the rest 1.5 s later", whole_text.substr(0, 40), 0s, {{15, whole_text}}, false, 1500ms},
        {"written in three writes", "", 0s, {{3, whole_text.substr(0, 20)}, {9, whole_text.substr(0, 70)}, {14, whole_text}},
         false, 1400ms},
        {"damaged long ago and left so", "{ not json", 3600s, {}, true, 0ms},
        {"damaged just now and left so", "{ not json", 0s, {}, true, k_settle_quiet},
        {"still growing after every wait", "{", 0s,
         [] {
             std::vector<std::pair<std::size_t, std::string>> growing;
             for (std::size_t i = 1; i < 100; ++i)
                 growing.push_back({i, "{ \"" + std::string(i, 'a')});
             return growing;
         }(),
         true, k_settle_limit},
    };
    for (const auto& c : cases) {
        fs::remove_all(m_root / "cfg");
        write_at(config_file(), c.seen_first, m_clock.now() - c.age);
        m_clock.sleeps = 0;
        m_clock.on_sleep = [&](std::size_t waits) {
            for (const auto& [after, text] : c.writes)
                if (after == waits)
                    write_at(config_file(), text, m_clock.now() + k_settle_step);
        };
        auto config = load_config(paths());
        m_clock.on_sleep = nullptr;
        ASSERT_TRUE(config) << c.name << ": " << config.error().message;
        EXPECT_EQ(set_aside_files(m_root / "cfg").size(), c.set_aside ? 1u : 0u) << c.name;
        EXPECT_LE(m_clock.waited(), k_settle_limit) << c.name << ": no file holds the start longer";
        if (!c.set_aside) {
            EXPECT_EQ(config->theme, "dark") << c.name;
            EXPECT_FALSE(config->close_to_tray) << c.name;
            EXPECT_EQ(config->global_shortcut, "Alt+N") << c.name;
        }
        // The load waits for the first resolution too; what counts is that it ends when the file does.
        EXPECT_GE(m_clock.waited(), c.waited) << c.name;
        EXPECT_LE(m_clock.waited(), c.waited + k_settle_quiet + k_settle_step) << c.name;
    }
    // A sound file is never waited for.
    m_clock.sleeps = 0;
    write_config(R"(, "theme": "dark")");
    ASSERT_TRUE(load_config(paths()));
    write_text(config_file(), R"({"locale": "en-US", "globalShortcut": "Alt+N"})"); // an older version's
    ASSERT_TRUE(load_config(paths()));
    EXPECT_EQ(m_clock.sleeps, 0u);
}

TEST_F(SettingsFile, AnEmptyFileIsNeverSetAsideNorWrittenOverAndTheSettingsInUseStay) {
    m_env.set("VELM_JOTLEAF_CONFIG_DIR", (m_root / "cfg").string());
    on_settings_notice([](const SettingsNotice&) {}); // news of earlier tests
    std::vector<SettingsNotice> heard;
    on_settings_notice([&](const SettingsNotice& notice) { heard.push_back(notice); });
    const fs::path custom = m_root / "my notes";
    write_config(R"(, "theme": "dark", "dataDir": ")" + custom.string() + "\"");
    auto first = load_config(paths());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->theme, "dark");

    // Another program truncates the file and has not written it yet, however long it is waited for.
    write_text(config_file(), "");
    m_clock.sleeps = 0;
    const AppPaths during = paths();
    EXPECT_EQ(during.data_dir, custom) << "the data folder in force stays";
    auto kept = load_config(during);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->theme, "dark") << "the settings in use stay";
    EXPECT_EQ(kept->data_dir, custom.string());
    EXPECT_EQ(fs::file_size(config_file()), 0u) << "nothing written over the other program's file";
    EXPECT_TRUE(set_aside_files(m_root / "cfg").empty());
    EXPECT_EQ(m_clock.waited(), k_settle_limit) << "waited for, once, within the bound";
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].set_aside_as);
    EXPECT_EQ(heard[0].data_dir, custom);

    // A caller that must not guess (closing to the tray or quitting) hears the file was not read.
    auto current = load_current_settings();
    ASSERT_TRUE(current);
    EXPECT_FALSE(current->read_from_file);
    EXPECT_EQ(current->config.theme, "dark");

    // Loads while it stays so neither wait again nor tell again.
    m_clock.sleeps = 0;
    ASSERT_TRUE(refresh_config(paths()));
    EXPECT_EQ(m_clock.sleeps, 0u);
    EXPECT_EQ(heard.size(), 1u);

    // Once written, it is read as written.
    write_config(R"(, "theme": "light", "dataDir": ")" + custom.string() + "\"");
    auto after = load_current_settings();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->config.theme, "light");
    EXPECT_TRUE(after->read_from_file);
    on_settings_notice(nullptr);
}

// A damaged file set aside by one load (a note command's, on its own thread) is written back with
// the settings in use; a close of main that loads right after must still hear that the user's
// record was not read, until a save makes the file a record again.
TEST_F(SettingsFile, TheFileASetAsideWroteBackIsNoRecordUntilASave) {
    m_env.set("VELM_JOTLEAF_CONFIG_DIR", (m_root / "cfg").string());
    on_settings_notice([](const SettingsNotice&) {});
    write_config(R"(, "theme": "dark")");
    auto first = load_current_settings();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->read_from_file);
    ASSERT_EQ(first->config.theme, "dark");

    write_text(config_file(), "{ not json");
    const auto damaged_at = fs::file_time_type::clock::now() - std::chrono::seconds(10);
    fs::last_write_time(config_file(), damaged_at);
    std::thread([&] { ASSERT_TRUE(load_config(paths())); }).join();
    ASSERT_EQ(set_aside_files(m_root / "cfg").size(), 1u);
    ASSERT_TRUE(fs::exists(config_file())) << "the settings in use are written back";

    for (int load = 0; load < 2; ++load) {
        auto current = load_current_settings();
        ASSERT_TRUE(current);
        EXPECT_FALSE(current->read_from_file) << "load " << load;
        EXPECT_EQ(current->config.theme, "dark") << "the settings in use stay";
    }

    AppConfig saved = load_current_settings()->config;
    saved.theme = "light";
    ASSERT_TRUE(save_current_settings(saved));
    auto after = load_current_settings();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->read_from_file);
    on_settings_notice(nullptr);
}

TEST_F(SettingsFile, ADamagedFileKeepsTheDataFolderItOrThisRunNamed) {
    // Each case starts a run of its own: a configuration folder this process has not read yet.
    struct Case {
        const char* name;
        std::string text; // the file's damaged text, DIR standing for the user's folder
        bool named_there;
    };
    const Case cases[] = {
        {"cut short after dataDir", R"({"locale": "en-US", "dataDir": "DIR", "globalShortcut": "Ctrl+)", true},
        {"a later member of the wrong type", R"({"dataDir": "DIR", "fontSize": "16", "globalShortcut": 5})", true},
        {"cut inside dataDir", R"({"locale": "en-US", "dataDir": "DI)", false},
        {"dataDir of the wrong type", R"({"dataDir": 7, "theme": )", false},
    };
    int run = 0;
    for (const auto& c : cases) {
        const fs::path cfg = m_root / ("cfg-" + std::to_string(++run));
        m_env.set("VELM_JOTLEAF_CONFIG_DIR", cfg.string());
        const fs::path custom = m_root / ("custom-" + std::to_string(run));
        std::string text = c.text;
        if (auto at = text.find("DIR"); at != std::string::npos)
            text.replace(at, 3, custom.string());
        write_text(cfg / "config.json", text);
        const AppPaths resolved = paths();
        EXPECT_EQ(resolved.data_dir == custom, c.named_there) << c.name << ": " << resolved.data_dir;
        auto config = load_config(resolved);
        ASSERT_TRUE(config) << c.name;
        EXPECT_EQ(set_aside_files(cfg).size(), 1u) << c.name;
        EXPECT_EQ(nlohmann::json::parse(read_text(cfg / "config.json"))["dataDir"], path_text(resolved.data_dir))
            << c.name;
    }
    // In a run that read the folder before, a damaged file keeps it, whatever part of it is left.
    const fs::path cfg = m_root / "cfg-kept";
    m_env.set("VELM_JOTLEAF_CONFIG_DIR", cfg.string());
    const fs::path custom = m_root / "kept";
    write_text(cfg / "config.json", "{" + std::string(kRequired) + R"(, "dataDir": ")" + custom.string() + "\"}");
    ASSERT_EQ(paths().data_dir, custom);
    ASSERT_TRUE(load_config(paths()));
    write_text(cfg / "config.json", R"({"locale": )");
    const AppPaths resolved = paths();
    EXPECT_EQ(resolved.data_dir, custom);
    auto config = load_config(resolved);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->data_dir, custom.string());
    EXPECT_EQ(set_aside_files(cfg).size(), 1u);
}

TEST_F(SettingsFile, AFileOfGigabytesIsSetAsideWithoutBeingReadWhole) {
    // A sparse file: its declared size costs no disk, and reading it whole would cost 4 GiB twice.
    m_clock.sleeps = 0;
    for (const std::string& start : {std::string(R"({"theme": "dark", "closeToTray": false)"), std::string()}) {
        fs::remove_all(m_root / "cfg");
        write_text(config_file(), start);
        ASSERT_EQ(::truncate(config_file().c_str(), off_t(4) << 30), 0);
        auto config = load_config(paths());
        ASSERT_TRUE(config) << config.error().message;
        EXPECT_TRUE(config->close_to_tray) << "the defaults, not a salvage of the first megabyte";
        auto aside = set_aside_files(m_root / "cfg");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fs::file_size(aside[0]), std::uintmax_t(4) << 30) << "set aside as it was";
    }
    EXPECT_EQ(m_clock.sleeps, 0u);
}

TEST_F(SettingsFile, SetAsideNamesNeverReplaceOneAnotherAndEarlyNewsWaitsForItsListener) {
    on_settings_notice([](const SettingsNotice&) {}); // news of earlier tests
    on_settings_notice(nullptr);
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
        texts.push_back("{ cut " + std::to_string(i));
        write_text(config_file(), texts.back());
        ASSERT_TRUE(load_config(paths()));
    }
    auto aside = set_aside_files(m_root / "cfg");
    ASSERT_EQ(aside.size(), 3u);
    std::vector<std::string> kept;
    for (const auto& file : aside)
        kept.push_back(read_text(file));
    std::ranges::sort(kept);
    EXPECT_EQ(kept, texts);
    // Sets aside made before anyone listened are told to the first listener, oldest first, once.
    std::vector<fs::path> heard;
    auto hear = [&](const SettingsNotice& notice) { heard.push_back(notice.set_aside_as.value_or("")); };
    on_settings_notice(hear);
    std::ranges::sort(aside);
    std::vector<fs::path> sorted_heard = heard;
    std::ranges::sort(sorted_heard);
    EXPECT_EQ(sorted_heard, aside);
    on_settings_notice(nullptr);
    heard.clear();
    on_settings_notice(hear);
    EXPECT_TRUE(heard.empty());
    on_settings_notice(nullptr);
}

TEST_F(SettingsFile, FileThatCannotBeReadFailsAndIsLeftAlone) {
    fs::create_directories(config_file());
    auto config = load_config(paths());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().code, "io");
    EXPECT_TRUE(fs::is_directory(config_file()));
    EXPECT_TRUE(set_aside_files(m_root / "cfg").empty());
}

TEST_F(SettingsFile, ExistingFileLoadsEvenWithAnInvalidDataFolder) {
    // Only saving validates; "." has no normal component.
    test::ScopedCwd in(m_root.path());
    write_config("");
    m_env.set("VELM_JOTLEAF_DATA_DIR", ".");
    auto loaded = load_config(paths());
    ASSERT_TRUE(loaded) << loaded.error().message;
    auto saved = save_config(paths(), *loaded);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "数据目录路径不合法，请选择一个具体的文件夹");
}

TEST_F(SettingsFile, SaveRecordsTheResolvedDataFolder) {
    m_env.set("VELM_JOTLEAF_DATA_DIR", (m_root / "data").string());
    AppConfig config = fresh_app_config("/somewhere/else");
    config.tab_indent_size = 0;
    auto saved = save_config(paths(), config);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->data_dir, (m_root / "data").string());
    EXPECT_EQ(saved->tab_indent_size, 1u);
    EXPECT_EQ(file_json()["dataDir"], (m_root / "data").string());
    EXPECT_FALSE(fs::exists("/somewhere/else"));
}

class Relocation : public SettingsFile {
  protected:
    void SetUp() override {
        SettingsFile::SetUp();
        m_old = m_root / "old";
        m_new = m_root / "new";
        write_text(m_old / "metadata.json", R"({"notes": []})");
        write_text(m_old / "notes" / "Work" / "a.md", "# a");
        write_text(m_old / "images" / "n1" / "p.png", "png");
        write_text(m_old / "backgrounds" / "bg.png", "bg");
        write_text(m_old / "keep.txt", "stays");
        m_env.set("VELM_JOTLEAF_DATA_DIR", m_new.string());
    }
    void store(const fs::path& data_dir, const std::string& background) {
        write_config(", \"dataDir\": " + nlohmann::json(data_dir.string()).dump() +
                     ", \"backgroundImagePath\": " + nlohmann::json(background).dump());
    }
    fs::path m_old, m_new;
};

TEST_F(Relocation, MovesItemsIntoAnEmptyNewFolder) {
    for (const fs::path& prepared : {fs::path(), fs::path("config.json"), fs::path(".macos-shortcut-default-v3")}) {
        if (!prepared.empty())
            write_text(m_new / prepared, "x");
    }
    store(m_old, (m_old / "backgrounds" / "bg.png").string());
    auto config = load_config(paths());
    ASSERT_TRUE(config) << config.error().message;
    for (const char* item : {"metadata.json", "notes/Work/a.md", "images/n1/p.png", "backgrounds/bg.png"}) {
        EXPECT_TRUE(fs::exists(m_new / item)) << item;
        EXPECT_FALSE(fs::exists(m_old / item)) << item;
    }
    EXPECT_TRUE(fs::exists(m_old / "keep.txt"));
    EXPECT_EQ(config->background_image_path, (m_new / "backgrounds" / "bg.png").string());
    EXPECT_EQ(file_json()["dataDir"], m_new.string());
}

TEST_F(Relocation, CasesThatMoveNothing) {
    struct Case {
        const char* name;
        fs::path stored;
        std::string extra_in_new;
    };
    const Case cases[] = {
        {"new folder holds another file", "old", "other.txt"},
        {"stored folder is gone", "gone", ""},
        {"same folder, trailing separator", "", ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(m_new);
        if (!c.extra_in_new.empty())
            write_text(m_new / c.extra_in_new, "x");
        fs::path stored = c.stored.empty() ? fs::path(m_new.string() + "/") : m_root / c.stored;
        store(stored, "/elsewhere/bg.png");
        auto config = load_config(paths());
        ASSERT_TRUE(config) << c.name << ": " << config.error().message;
        EXPECT_TRUE(fs::exists(m_old / "metadata.json")) << c.name;
        EXPECT_FALSE(fs::exists(m_new / "metadata.json")) << c.name;
        EXPECT_EQ(file_json()["dataDir"], m_new.string()) << c.name;
        EXPECT_EQ(config->background_image_path, "/elsewhere/bg.png") << c.name;
    }
}

TEST_F(Relocation, AnItemThatCannotBeCopiedStaysWholeInTheOldFolder) {
    struct stat here {}, shm {};
    if (::stat(m_root.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system";
    fs::path other = fs::path("/dev/shm") / ("velm-reloc-" + std::to_string(::getpid()));
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{other};
    m_env.set("VELM_JOTLEAF_DATA_DIR", other.string());
    ASSERT_EQ(::mkfifo((m_old / "notes" / "Work" / "pipe").c_str(), 0600), 0);
    store(m_old, "");

    testing::internal::CaptureStderr();
    auto config = load_config(paths());
    std::string diagnostics = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_NE(diagnostics.find("failed to migrate notes from " + m_old.string() + " to " + other.string() + ": "),
              std::string::npos)
        << diagnostics;
    EXPECT_EQ(read_text(m_old / "notes" / "Work" / "a.md"), "# a");
    EXPECT_TRUE(fs::is_directory(other / "notes")); // the loader's own empty "notes"
    EXPECT_FALSE(fs::exists(other / "notes" / "Work"));
    EXPECT_TRUE(fs::exists(other / "images" / "n1" / "p.png"));
    EXPECT_FALSE(fs::exists(m_old / "images"));
    EXPECT_EQ(file_json()["dataDir"], other.string());
}

TEST(ValidateDataDir, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "不能将磁盘根目录设为数据目录，请选择一个子文件夹"},
        {"//", "不能将磁盘根目录设为数据目录，请选择一个子文件夹"},
        {"C:", "不能将磁盘根目录设为数据目录，请选择一个子文件夹"},
        {"C:\\", "不能将磁盘根目录设为数据目录，请选择一个子文件夹"},
        {"d:/", "不能将磁盘根目录设为数据目录，请选择一个子文件夹"},
        {"\\", "不能将磁盘根目录设为数据目录，请选择一个子文件夹"},
        {"", "不能将磁盘根目录设为数据目录，请选择一个子文件夹"},
        {"D:\\Work\\Windows", "不能将系统目录「D:\\Work\\Windows」设为数据目录"},
        {"C:\\Program Files (x86)", "不能将系统目录「C:\\Program Files (x86)」设为数据目录"},
        {"/usr", "不能将系统目录「/usr」设为数据目录"},
        {"/etc/", "不能将系统目录「/etc/」设为数据目录"},
        {"//var", "不能将系统目录「//var」设为数据目录"},
        {"/home/../boot", "不能将系统目录「/home/../boot」设为数据目录"},
        {"/proc", "不能将系统目录「/proc」设为数据目录"},
        {".", "数据目录路径不合法，请选择一个具体的文件夹"},
        {"..", "数据目录路径不合法，请选择一个具体的文件夹"},
        {"/..", "数据目录路径不合法，请选择一个具体的文件夹"},
        {"/home/me/Notes", nullptr},
        {"/usr/local/notes", nullptr},
        {"/home/me/etc", nullptr},
        {"relative/notes", nullptr},
    };
    for (const auto& [path, message] : cases) {
        auto r = validate_data_dir(path);
        if (!message) {
            EXPECT_TRUE(r) << path;
            continue;
        }
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().code, "unsafePath");
        EXPECT_EQ(r.error().message, message) << path;
        EXPECT_TRUE(r.error().details.empty());
    }
}

TEST_F(SettingsFile, ConcurrentLoadsAndSavesNeverMixOrFail) {
    m_env.set("VELM_JOTLEAF_DATA_DIR", (m_root / "data").string());
    AppPaths p = paths();
    ASSERT_TRUE(load_config(p));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                if (t % 2 == 0) {
                    if (!load_config(p))
                        ++failures;
                } else {
                    AppConfig c = fresh_app_config("");
                    c.font_size = static_cast<std::uint32_t>(10 + t);
                    if (!save_config(p, c))
                        ++failures;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    auto final_text = read_text(config_file());
    EXPECT_TRUE(app_config_from_json(final_text));
    EXPECT_FALSE(fs::exists(m_root / "cfg" / "config.json.tmp"));
}

} // namespace
} // namespace velm
