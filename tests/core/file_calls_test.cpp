#include "core/file_calls.hpp"
#include "core/settings_file.hpp"
#include "core/test_support.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace velm {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

int without_no_replace(const char*, const char*) {
    errno = EINVAL;
    return -1;
}

// The same answers with the system's no-replace rename and with the fallback a file system
// without it gets: nothing that is there is ever replaced, and what moves keeps its bytes.
TEST(RenameNoReplace, TheFallbackAnswersAsTheSystemCallDoes) {
    struct Case {
        const char* name;
        bool from_is_folder;
        const char* at_target; // nullptr: free; "file", "folder" (empty), "full folder"
        int expected;
    };
    const Case cases[] = {
        {"file to a free name", false, nullptr, 0},
        {"file onto a file", false, "file", EEXIST},
        {"file onto an empty folder", false, "folder", EEXIST},
        {"folder to a free name", true, nullptr, 0},
        {"folder onto an empty folder", true, "folder", EEXIST},
        {"folder onto a file", true, "file", EEXIST},
        {"folder onto a full folder", true, "full folder", EEXIST},
    };
    for (bool fallback : {false, true}) {
        test_hooks::set_rename_no_replace_call(fallback ? &without_no_replace : nullptr);
        for (const auto& c : cases) {
            test::TempDir dir;
            const fs::path from = dir.path() / "from";
            const fs::path to = dir.path() / "to";
            if (c.from_is_folder)
                write_text(from / "inside.md", "moved");
            else
                write_text(from, "moved");
            const std::string at = c.at_target ? c.at_target : "";
            if (at == "file")
                write_text(to, "theirs");
            else if (at == "folder")
                fs::create_directories(to);
            else if (at == "full folder")
                write_text(to / "theirs.md", "theirs");
            const std::string label = std::string(c.name) + (fallback ? " (fallback)" : "");
            EXPECT_EQ(rename_no_replace(from, to), c.expected) << label;
            if (c.expected == 0) {
                EXPECT_FALSE(fs::exists(from)) << label;
                EXPECT_EQ(read_text(c.from_is_folder ? to / "inside.md" : to), "moved") << label;
            } else {
                EXPECT_EQ(read_text(c.from_is_folder ? from / "inside.md" : from), "moved") << label;
                if (at == "file") {
                    EXPECT_EQ(read_text(to), "theirs") << label;
                } else if (at == "folder") {
                    EXPECT_TRUE(fs::is_empty(to)) << label;
                } else if (at == "full folder") {
                    EXPECT_EQ(read_text(to / "theirs.md"), "theirs") << label;
                }
            }
        }
    }
    test_hooks::set_rename_no_replace_call(nullptr);
    // A missing source is reported as such by both.
    test::TempDir dir;
    EXPECT_EQ(rename_no_replace(dir.path() / "none", dir.path() / "to"), ENOENT);
    test_hooks::set_rename_no_replace_call(&without_no_replace);
    EXPECT_EQ(rename_no_replace(dir.path() / "none", dir.path() / "to"), ENOENT);
    test_hooks::set_rename_no_replace_call(nullptr);
}

TEST(RenameNoReplace, ADamagedSettingsFileIsSetAsideOnAFileSystemWithoutIt) {
    test::TempDir root;
    test::ScopedEnv env;
    test::isolate_folders(env, root / "home");
    env.set("VELM_JOTLEAF_CONFIG_DIR", (root / "cfg").string());
    test::FakeSettleClock clock;
    test_hooks::set_rename_no_replace_call(&without_no_replace);
    write_text(root / "cfg" / "config.json", "{ damaged");
    auto paths = resolve_app_paths();
    ASSERT_TRUE(paths);
    auto loaded = load_config(*paths);
    test_hooks::set_rename_no_replace_call(nullptr);
    ASSERT_TRUE(loaded) << loaded.error().message;
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(root / "cfg"))
        if (entry.path().filename().string().starts_with("config.corrupt-"))
            aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0]), "{ damaged");
    on_settings_notice([](const SettingsNotice&) {});
    on_settings_notice(nullptr);
}

} // namespace
} // namespace velm
