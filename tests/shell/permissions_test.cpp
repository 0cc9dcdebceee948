#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace {

using namespace velm::shell;

TEST(WildcardMatch, WholeLabelCaseSensitive) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"main", "main", true},         {"main", "MAIN", false},        {"main", "mainx", false},
        {"capture", "capture2", false}, {"notepad-*", "notepad-", true}, {"notepad-*", "notepad-1a", true},
        {"notepad-*", "Notepad-1", false}, {"tile-*", "tile-a/b\\c", true}, {"tile-*", "tile", false},
        {"a?c", "abc", true},           {"a?c", "ac", false},           {"[ab]x", "bx", true},
        {"[!ab]x", "bx", false},        {"[!ab]x", "cx", true},         {"*", "", true},
        {"a*b*c", "aXbYc", true},       {"a*b*c", "aXbY", false},       {"[a", "[a", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

TEST(PermissionSet, HoldsTheAllowedCommandsAndTheOpenerScope) {
    const auto& set = app_permissions();
    EXPECT_EQ(set.allowed.size(), 113u);
    EXPECT_TRUE(set.denied.empty());
    EXPECT_FALSE(set.app_permissions_declared);
    std::map<std::string, int> families;
    for (const auto& [key, grants] : set.allowed) {
        ++families[std::string(split_family_command(key).family)];
        bool doubled = key == "plugin:window|inner_size" || key == "plugin:window|is_maximized" ||
                       key == "plugin:window|outer_position";
        EXPECT_EQ(grants.size(), doubled ? 2u : 1u) << key;
    }
    const std::map<std::string, int> expected = {{"app", 8},   {"clipboard-manager", 5}, {"dialog", 3}, {"event", 4},
                                                 {"image", 5}, {"menu", 22},             {"opener", 2}, {"path", 8},
                                                 {"resources", 1}, {"tray", 12},         {"webview", 4}, {"window", 39}};
    EXPECT_EQ(families, expected);
    ASSERT_EQ(set.global_scopes.count("opener"), 1u);
    EXPECT_EQ(set.global_scopes.at("opener").allow_urls,
              (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(PermissionSet, DecidesByCommandLabelAndOrigin) {
    struct Case {
        const char* command;
        const char* label;
        Origin origin;
        Access access;
    };
    const Case cases[] = {
        {"plugin:window|set_size", "main", Origin::local, Access::admitted},
        {"plugin:window|set_size", "notepad-3f2a", Origin::local, Access::admitted},
        {"plugin:window|set_size", "tile-abc", Origin::local, Access::admitted},
        {"plugin:window|set_size", "capture", Origin::local, Access::admitted},
        {"plugin:window|set_size", "notepad-", Origin::local, Access::admitted},
        {"plugin:window|set_size", "tile-", Origin::local, Access::admitted},
        {"plugin:window|set_size", "Notepad-1", Origin::local, Access::refused},
        {"plugin:window|set_size", "MAIN", Origin::local, Access::refused},
        {"plugin:window|set_size", "mainx", Origin::local, Access::refused},
        {"plugin:window|set_size", "capture2", Origin::local, Access::refused},
        {"plugin:window|set_size", "pdf-export", Origin::local, Access::refused},
        {"plugin:window|inner_size", "main", Origin::local, Access::admitted},
        {"plugin:window|is_maximized", "tile-1", Origin::local, Access::admitted},
        {"plugin:window|outer_position", "capture", Origin::local, Access::admitted},
        {"plugin:window|set_title", "main", Origin::local, Access::refused},
        {"plugin:window|create", "main", Origin::local, Access::refused},
        {"plugin:window|set_skip_taskbar", "main", Origin::local, Access::refused},
        {"plugin:nosuch|thing", "main", Origin::local, Access::refused},
        {"plugin:window|set_size", "main", Origin::remote, Access::refused},
        {"plugin:app|shell_version", "capture", Origin::local, Access::admitted},
        {"plugin:opener|reveal_item_in_dir", "capture", Origin::local, Access::admitted},
        {"plugin:clipboard-manager|read_text", "notepad-1", Origin::local, Access::admitted},
        {"plugin:global-shortcut|register", "main", Origin::local, Access::refused},
        {"plugin:autostart|enable", "main", Origin::local, Access::refused},
        {"plugin:cli|cli_matches", "main", Origin::local, Access::refused},
        // The application's own commands are open to every local page, closed to remote ones.
        {"notes_get", "pdf-export", Origin::local, Access::admitted},
        {"config_save", "main", Origin::local, Access::admitted},
        {"notes_get", "main", Origin::remote, Access::refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_access(app_permissions(), c.command, c.label, c.label, c.origin), c.access)
            << c.command << " from " << c.label;
}

TEST(PermissionSet, RefusalTexts) {
    EXPECT_EQ(refusal_text("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
    EXPECT_EQ(refusal_text("notes_get"), "Command notes_get not allowed by ACL");
}

TEST(FamilyCommand, Split) {
    auto a = split_family_command("plugin:window|set_size");
    EXPECT_EQ(a.family, "window");
    EXPECT_EQ(a.command, "set_size");
    auto b = split_family_command("plugin:a|b|c");
    EXPECT_EQ(b.command, "b");
    EXPECT_FALSE(is_family_command("notes_get"));
    EXPECT_FALSE(is_family_command("Plugin:window|show"));
}

TEST(OpenerScope, OnlyTheFourSchemesWithoutAProgram) {
    struct Case {
        const char* url;
        const char* program;
        const char* refusal; // empty: allowed
    };
    const Case cases[] = {
        {"https://example.com/a?b", "", ""},
        {"http://example.com", "", ""},
        {"mailto:someone@example.com", "", ""},
        {"tel:+123", "", ""},
        {"file:///etc/passwd", "", "Not allowed to open url file:///etc/passwd"},
        {"ftp://example.com", "", "Not allowed to open url ftp://example.com"},
        {"HTTPS://example.com", "", "Not allowed to open url HTTPS://example.com"},
        {"javascript:alert(1)", "", "Not allowed to open url javascript:alert(1)"},
        {"https://example.com", "firefox", "Not allowed to open url https://example.com with firefox"},
        {"", "", "Not allowed to open url "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(opener_refusal(app_permissions(), c.url, c.program), c.refusal) << c.url;
}

} // namespace
