#include "core/paths.hpp"
#include "core/test_support.hpp"

#include <gtest/gtest.h>

namespace velm {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

TEST(EnvPathOverride, PrecedenceAndTrimming) {
    struct Case {
        std::optional<std::string> first, second;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"  /data/notes \t", std::nullopt, "/data/notes"},
        {"   ", "/second", "/second"},
        {"\u3000", "\u3000/second\u00a0", "/second"},
        {"/first-missing", "/tmp", "/first-missing"},
        {"", "", std::nullopt},
        {"\xff/bad", "/fallback", "/fallback"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        c.first ? (void)env.set("VELM_TEST_FIRST", *c.first) : (void)env.unset("VELM_TEST_FIRST");
        c.second ? (void)env.set("VELM_TEST_SECOND", *c.second) : (void)env.unset("VELM_TEST_SECOND");
        auto got = env_path_override("VELM_TEST_FIRST", "VELM_TEST_SECOND");
        if (c.expected)
            EXPECT_EQ(got, fs::path(*c.expected)) << c.first.value_or("<unset>");
        else
            EXPECT_FALSE(got) << c.first.value_or("<unset>");
    }
}

TEST(DataRootFromNotesDir, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"/old/notes", "/old"},       {"/old/notes/", "/old"},   {"/old/notes//", "/old"},
        {"/old/Notes", "/old/Notes"}, {"notes", "notes"},        {"/old/my-notes", "/old/my-notes"},
        {"rel/notes", "rel"},         {"/old", "/old"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(data_root_from_notes_dir(in), fs::path(out)) << in;
}

TEST(PartialConfig, Reads) {
    struct Case {
        const char* text;
        std::optional<std::string> data, notes;
    };
    const Case cases[] = {
        {R"({"dataDir": "/d", "notesDir": "/n/notes", "other": [1, {}]})", "/d", "/n/notes"},
        {R"({"dataDir": null, "notesDir": "/n"})", std::nullopt, "/n"},
        {R"({"dataDir": ""})", "", std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
        {R"(["/d", null])", "/d", std::nullopt},
        {" {\"globalShortcut\": 5} \n", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = partial_config_from_json(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().message;
        EXPECT_EQ(got->data_dir, c.data) << c.text;
        EXPECT_EQ(got->notes_dir, c.notes) << c.text;
    }
}

TEST(PartialConfig, Failures) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"dataDir": 5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
        {R"({"dataDir": "a", "dataDir": "b"})", "duplicate field `dataDir` at line 1 column 26"},
        {R"(["/d"])", "invalid length 1, expected struct PartialConfig with 2 elements at line 1 column 6"},
        {R"(["/d", null, null])", "trailing characters at line 1 column 14"},
        {R"({"dataDir": "/d"} x)", "trailing characters at line 1 column 19"},
        {R"(true)", "invalid type: boolean `true`, expected struct PartialConfig at line 1 column 4"},
    };
    for (const auto& [text, message] : cases) {
        auto got = partial_config_from_json(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().code, "json");
        EXPECT_EQ(got.error().message, message);
    }
}

class FolderResolution : public ::testing::Test {
  protected:
    void SetUp() override { test::isolate_folders(m_env, m_home.path()); }
    fs::path home() const { return m_home.path(); }
    fs::path config_dir() const { return home() / ".config" / "velm-jotleaf"; }
    fs::path data_dir() {
        auto paths = resolve_app_paths();
        EXPECT_TRUE(paths) << paths.error().message;
        return paths ? paths->data_dir : fs::path();
    }
    TempDir m_home;
    ScopedEnv m_env;
    // A file that does not read is given time to finish being written; the waits take none.
    test::FakeSettleClock m_clock;
};

TEST_F(FolderResolution, ConfigFolder) {
    EXPECT_EQ(*resolve_config_dir(), config_dir());
    fs::create_directories(home() / ".config" / "corvel-jotleaf");
    fs::create_directories(config_dir());
    EXPECT_EQ(*resolve_config_dir(), home() / ".config" / "corvel-jotleaf");

    m_env.set("XDG_CONFIG_HOME", (home() / "xdg").string());
    EXPECT_EQ(*resolve_config_dir(), home() / "xdg" / "velm-jotleaf");
    m_env.set("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(*resolve_config_dir(), home() / ".config" / "corvel-jotleaf");

    m_env.set("CORVEL_JOTLEAF_CONFIG_DIR", "/legacy/cfg");
    EXPECT_EQ(*resolve_config_dir(), fs::path("/legacy/cfg"));
    m_env.set("VELM_JOTLEAF_CONFIG_DIR", " /own/cfg ");
    EXPECT_EQ(*resolve_config_dir(), fs::path("/own/cfg"));
}

TEST_F(FolderResolution, NoHomeFallsBackToWorkingDirectory) {
    m_env.unset("HOME");
    TempDir cwd;
    test::ScopedCwd in(cwd.path());
    auto paths = resolve_app_paths();
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->config_dir, fs::current_path() / "velm-jotleaf");
    EXPECT_EQ(paths->data_dir, fs::current_path() / "data");
}

TEST_F(FolderResolution, UnreadableWorkingDirectoryFailsWithIo) {
    m_env.unset("HOME");
    m_env.set("VELM_JOTLEAF_DATA_DIR", "/data");
    TempDir gone;
    test::ScopedCwd in(gone.path());
    fs::remove(gone.path());
    auto paths = resolve_app_paths();
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().code, "io");
    EXPECT_NE(paths.error().message.find("(os error 2)"), std::string::npos) << paths.error().message;
}

TEST_F(FolderResolution, SettingsFileDecides) {
    struct Case {
        const char* settings;
        fs::path expected; // relative to home unless absolute
    };
    const Case cases[] = {
        {R"({"dataDir": "/stored/data", "notesDir": "/ignored/notes"})", "/stored/data"},
        {R"({"dataDir": null, "notesDir": "/old/notes"})", "/old"},
        {R"({"notesDir": "/old/Notes"})", "/old/Notes"},
        {R"({"notesDir": "/old/notes/"})", "/old"},
        {R"({"dataDir": ""})", ""},
        // Unreadable as settings: what its readable part names, else the defaults under Documents.
        {R"({"dataDir": 5})", "Documents/Velm"},
        {R"({"dataDir": "/a",)", "/a"},
        {R"({"theme": "dark", "dataDir": "/a)", "Documents/Velm"},
        {"{\"dataDir\": \"/a\xff\"}", "Documents/Velm"},
        {R"({"theme": "dark"})", "Documents/Velm"},
    };
    int run = 0;
    for (const auto& c : cases) {
        // A folder this process has not read before: nothing named before is in force.
        m_env.set("VELM_JOTLEAF_CONFIG_DIR", (home() / ("cfg-" + std::to_string(++run))).string());
        write_text(home() / ("cfg-" + std::to_string(run)) / "config.json", c.settings);
        fs::path expected = c.expected.is_absolute() || c.expected.empty() ? c.expected : home() / c.expected;
        EXPECT_EQ(data_dir(), expected) << c.settings;
    }
}

TEST_F(FolderResolution, AFileThatStopsNamingTheFolderDoesNotSwitchIt) {
    const fs::path file = config_dir() / "config.json";
    write_text(file, R"({"dataDir": "/stored/data"})");
    ASSERT_EQ(data_dir(), fs::path("/stored/data"));
    // Emptied by a writer that has not written yet, or damaged: the folder in force stays.
    for (const char* unreadable : {"", "{\"dataDir\": 5}", "{\"locale\": \"en-US\", \"da", "[1, 2, 3]"}) {
        write_text(file, unreadable);
        EXPECT_EQ(data_dir(), fs::path("/stored/data")) << unreadable;
    }
    EXPECT_LE(m_clock.waited(), 4 * k_settle_limit);
    // A readable file decides again, also when it names no folder.
    write_text(file, R"({"dataDir": "/moved"})");
    EXPECT_EQ(data_dir(), fs::path("/moved"));
    write_text(file, R"({"theme": "dark"})");
    EXPECT_EQ(data_dir(), home() / "Documents" / "Velm");
}

TEST(DataDirFromDamagedSettings, ReadsOnlyWhatPrecedesTheFault) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"locale": "en-US", "dataDir": "/d", "theme": )", "/d"},
        {R"({"dataDir": "/d", "fontSize": "x"})", "/d"},
        {R"({"notesDir": "/old/notes", "the)", "/old"},
        {R"({"notesDir": "/old/notes", "dataDir": "/d", )", "/d"},
        {"{\"dataDir\": \"/d\", \"x\": \"\xff\"}", "/d"},
        {R"({"dataDir": "/d)", std::nullopt},
        {R"({"dataDir": "/d", "dataDir": "/e", )", std::nullopt},
        {R"({"dataDir": 5, )", std::nullopt},
        {R"({"dataDir": {"x": "/d"}, )", std::nullopt},
        {R"({"nested": {"dataDir": "/d"}, )", std::nullopt},
        {R"(["/d", null)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto got = data_dir_from_damaged_settings(text);
        if (expected)
            EXPECT_EQ(got, fs::path(*expected)) << text;
        else
            EXPECT_FALSE(got) << text << " gave " << got.value_or("");
    }
}

TEST_F(FolderResolution, DataOverrideWinsOverSettings) {
    write_text(config_dir() / "config.json", R"({"dataDir": "/stored"})");
    m_env.set("CORVEL_JOTLEAF_DATA_DIR", "/legacy-env");
    EXPECT_EQ(data_dir(), fs::path("/legacy-env"));
    m_env.set("VELM_JOTLEAF_DATA_DIR", "  /env  ");
    EXPECT_EQ(data_dir(), fs::path("/env"));
    EXPECT_TRUE(data_dir_overridden());
}

TEST_F(FolderResolution, FormerFolders) {
    TempDir profile;
    m_env.set("USERPROFILE", profile.path().string());
    EXPECT_EQ(legacy_config_dirs(),
              (std::vector<fs::path>{home() / "Documents" / "Corvel",
                                     home() / "Library" / "Application Support" / "Corvel",
                                     profile.path() / "Documents" / "Corvel"}));

    // A former folder without config.json is passed over, even with notes in it.
    fs::create_directories(home() / "Documents" / "Corvel" / "notes");
    write_text(home() / "Library" / "Application Support" / "Corvel" / "config.json", R"({"theme": "x"})");
    write_text(profile / "Documents" / "Corvel" / "config.json", R"({"dataDir": "/never"})");
    EXPECT_EQ(data_dir(), home() / "Library" / "Application Support" / "Corvel");

    write_text(home() / "Documents" / "Corvel" / "config.json", R"({"notesDir": "/old/notes"})");
    EXPECT_EQ(data_dir(), fs::path("/old"));

    write_text(home() / "Documents" / "Corvel" / "config.json", "not json");
    EXPECT_EQ(data_dir(), home() / "Documents" / "Corvel");

    m_env.unset("HOME");
    m_env.set("XDG_DOCUMENTS_DIR", (home() / "Docs").string());
    EXPECT_EQ(legacy_config_dirs(), (std::vector<fs::path>{profile.path() / "Documents" / "Corvel"}));
    EXPECT_EQ(data_dir(), fs::path("/never"));
}

TEST_F(FolderResolution, DocumentsDefaults) {
    fs::path docs = home() / "Documents";
    EXPECT_EQ(data_dir(), docs / "Velm");
    EXPECT_FALSE(fs::exists(docs / "Velm")) << "resolution creates nothing";
    fs::create_directories(docs / "Velm 便签");
    EXPECT_EQ(data_dir(), docs / "Velm 便签");
    fs::create_directories(docs / "Corvel");
    EXPECT_EQ(data_dir(), docs / "Corvel");

    write_text(home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(data_dir(), home() / "Dokumente" / "Velm");
}

} // namespace
} // namespace velm
