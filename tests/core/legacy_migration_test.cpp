#include "core/legacy_migration.hpp"
#include "core/settings_file.hpp"
#include "core/test_support.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace velm {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

constexpr const char* kRequired =
    R"("globalShortcut": "Alt+N", "closeToTray": false, "autostart": true, "defaultViewMode": "split")";

class LegacyMigration : public ::testing::Test {
  protected:
    void SetUp() override {
        test::isolate_folders(m_env, m_root / "home");
        m_env.set("VELM_JOTLEAF_CONFIG_DIR", (m_root / "cfg").string());
        m_former = m_root / "home" / "Documents" / "Corvel";
    }
    void former_settings(const std::string& members) {
        write_text(m_former / "config.json", "{" + std::string(kRequired) + members + "}");
    }
    nlohmann::json config_file() const { return nlohmann::json::parse(read_text(m_root / "cfg" / "config.json")); }
    Result<AppConfig> load() {
        auto paths = resolve_app_paths();
        EXPECT_TRUE(paths);
        return load_config(*paths);
    }

    test::TempDir m_root;
    test::ScopedEnv m_env;
    fs::path m_former;
};

TEST_F(LegacyMigration, WithoutNotesDirTheFormerFolderIsTheDataFolder) {
    former_settings(R"(, "theme": "dark", "backgroundImagePath": ")" + (m_former / "backgrounds" / "b.png").string() + "\"");
    write_text(m_former / "notes" / "a.md", "a");
    write_text(m_former / ".macos-shortcut-default-v3", "marker");
    auto config = load();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->data_dir, m_former.string());
    EXPECT_EQ(config->theme, "dark");
    EXPECT_EQ(config->global_shortcut, "Alt+N");
    EXPECT_EQ(config->background_image_path, (m_former / "backgrounds" / "b.png").string());
    EXPECT_TRUE(fs::exists(m_former / "notes" / "a.md"));
    EXPECT_EQ(read_text(m_root / "cfg" / ".macos-shortcut-default-v3"), "marker");
    EXPECT_FALSE(config_file().contains("notesDir"));
}

TEST_F(LegacyMigration, NotesFolderNamedNotesMovesTheRestBesideIt) {
    fs::path x = m_root / "X";
    former_settings(R"(, "notesDir": ")" + (x / "notes").string() + R"(", "backgroundImagePath": ")" +
                    (m_former / "backgrounds" / "b.png").string() + "\"");
    write_text(x / "notes" / "a.md", "a");
    write_text(m_former / "metadata.json", R"({"notes": []})");
    write_text(m_former / "images" / "n" / "p.png", "p");
    write_text(m_former / "backgrounds" / "b.png", "b");
    write_text(x / "images" / "keep.png", "theirs"); // present at the target: stays where it is
    auto config = load();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->data_dir, x.string());
    EXPECT_TRUE(fs::exists(x / "metadata.json"));
    EXPECT_TRUE(fs::exists(x / "backgrounds" / "b.png"));
    EXPECT_TRUE(fs::exists(m_former / "images" / "n" / "p.png"));
    EXPECT_FALSE(fs::exists(x / "images" / "n"));
    EXPECT_EQ(config->background_image_path, (x / "backgrounds" / "b.png").string());
    EXPECT_TRUE(fs::exists(x / "notes" / "a.md"));
}

TEST_F(LegacyMigration, IndexedNotesGatherIntoTheNotesFolderAndUnsafeNamesAreSkipped) {
    fs::path x = m_root / "X";
    former_settings(R"(, "notesDir": ")" + x.string() + "\"");
    const char* entry = R"({"id": "%", "title": "t", "fileName": "%s", "category": "%c", "createdAt": "2024-01-01T00:00:00Z",
        "updatedAt": "2024-01-01T00:00:00Z", "wordCount": 1, "preview": "p"})";
    auto make = [&](const std::string& file, const std::string& category) {
        std::string e = entry;
        e.replace(e.find("%s"), 2, file);
        e.replace(e.find("%c"), 2, category);
        return e;
    };
    write_text(x / "plain.md", "plain");
    write_text(x / "Work" / "w.md", "w");
    write_text(x / "unlisted.md", "unlisted");
    write_text(x / "taken.md", "former");
    write_text(x / "notes" / "taken.md", "current");
    write_text(m_root / "secret.md", "outside");
    write_text(x / "Work" / "sub" / "deep.md", "deep");
    std::string index = "{\"notes\": [" + make("plain.md", "") + "," + make("w.md", "Work") + "," +
                        make("taken.md", "") + "," + make("../secret.md", "") + "," + make("deep.md", "Work/sub") +
                        "," + make("secret.md", "..") + "," + make("", "") + "]}";
    write_text(m_former / "metadata.json", index);
    auto config = load();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(read_text(x / "notes" / "plain.md"), "plain");
    EXPECT_EQ(read_text(x / "notes" / "Work" / "w.md"), "w");
    EXPECT_TRUE(fs::exists(x / "unlisted.md"));
    EXPECT_EQ(read_text(x / "taken.md"), "former");
    EXPECT_EQ(read_text(x / "notes" / "taken.md"), "current");
    EXPECT_EQ(read_text(m_root / "secret.md"), "outside");
    EXPECT_FALSE(fs::exists(x / "notes" / "secret.md"));
    EXPECT_FALSE(fs::exists(m_root / "notes"));
    EXPECT_TRUE(fs::exists(x / "Work" / "sub" / "deep.md"));
    // The index moved beside the notes.
    EXPECT_TRUE(fs::exists(x / "metadata.json"));
}

TEST_F(LegacyMigration, WithoutAnIndexEveryMarkdownFileTwoLevelsDownMoves) {
    fs::path x = m_root / "X";
    former_settings(R"(, "notesDir": ")" + x.string() + "\"");
    write_text(x / "a.md", "a");
    write_text(x / "b.MD", "upper");
    write_text(x / "c.markdown", "long");
    write_text(x / "Work" / "w.md", "w");
    write_text(x / "Work" / "deeper" / "d.md", "d");
    write_text(x / ".hidden" / "h.md", "h");
    write_text(x / "images" / "i.md", "i");
    write_text(x / "updates" / "u.md", "u");
    auto config = load();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_TRUE(fs::exists(x / "notes" / "a.md"));
    EXPECT_TRUE(fs::exists(x / "notes" / "Work" / "w.md"));
    for (const char* stays : {"b.MD", "c.markdown", "Work/deeper/d.md", ".hidden/h.md", "images/i.md", "updates/u.md"})
        EXPECT_TRUE(fs::exists(x / stays)) << stays;
    EXPECT_EQ(config->data_dir, x.string());
}

// A sync tool's placeholder in the former folder is refused as an oversized settings file is,
// without being read whole first.
TEST_F(LegacyMigration, FormerSettingsFarPastTheBoundAreRefusedUnread) {
    former_settings("");
    fs::resize_file(m_former / "config.json", std::uintmax_t(4) << 30);
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    auto config = load();
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, "settings file larger than 1 MiB");
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB more at the peak";
    EXPECT_EQ(fs::file_size(m_former / "config.json"), std::uintmax_t(4) << 30);
}

TEST_F(LegacyMigration, MalformedFormerSettingsFailEveryLoad) {
    write_text(m_former / "config.json", R"({"theme": "dark"})");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto config = load();
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().code, "json");
        EXPECT_EQ(config.error().message, "missing field `globalShortcut` at line 1 column 17");
    }
    EXPECT_FALSE(fs::exists(m_root / "cfg" / "config.json"));
}

TEST(PlainPathComponent, Table) {
    for (const char* bad : {"", ".", "..", "a/b", "/abs", "a\\b", "..\\x"})
        EXPECT_FALSE(is_plain_path_component(bad)) << bad;
    EXPECT_FALSE(is_plain_path_component(std::string_view("a\0b", 3)));
    for (const char* good : {"a.md", "工作", "..md", ".hidden", "a b"})
        EXPECT_TRUE(is_plain_path_component(good)) << good;
}

} // namespace
} // namespace velm
