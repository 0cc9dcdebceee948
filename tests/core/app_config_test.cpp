#include "core/app_config.hpp"

#include <gtest/gtest.h>

namespace velm {
namespace {

constexpr const char* kRequired =
    R"("globalShortcut": "Ctrl+Space", "closeToTray": true, "autostart": false, "defaultViewMode": "edit")";

std::string with_required(const std::string& extra) {
    return "{" + std::string(kRequired) + (extra.empty() ? "" : ", " + extra) + "}";
}

std::string at_end(const std::string& text) { return " at line 1 column " + std::to_string(text.size()); }

constexpr const char* kFreshPretty = R"({
  "locale": "zh-CN",
  "dataDir": "/data",
  "globalShortcut": "Ctrl+Space",
  "captureShortcut": "Alt+Q",
  "closeNotepadShortcut": "Ctrl+X",
  "closeToTray": true,
  "autostart": false,
  "defaultViewMode": "preview",
  "noteAutoSave": true,
  "noteSurfaceAutoSave": true,
  "tileColor": "#f6f3ec",
  "tileColorMode": "system",
  "theme": "system",
  "fontSize": 14,
  "surfaceFontSize": 14,
  "tabIndentSize": 2,
  "externalFileAutoSave": true,
  "backgroundImagePath": "",
  "backgroundFit": "cover",
  "backgroundDim": 0.25,
  "backgroundBlur": 0.0,
  "backgroundScale": 1.0,
  "backgroundPositionX": 50.0,
  "backgroundPositionY": 50.0,
  "rememberSurfaceSize": true,
  "tileCtrlClose": true,
  "tileDoubleClickToEdit": false,
  "tileSaveReturnsToPin": false,
  "tileRenderMarkdown": false,
  "renderHtmlMarkdown": false,
  "splitScrollSync": true,
  "toggleVisibilityShortcut": "",
  "openAtCursor": true
})";

TEST(AppConfigWrite, FreshRecordPrettyAndCompact) {
    AppConfig fresh = fresh_app_config("/data");
    EXPECT_EQ(serialize_app_config(fresh, ConfigLayout::pretty), kFreshPretty);
    std::string compact = app_config_response(fresh);
    EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);
    EXPECT_TRUE(compact.starts_with(R"({"locale":"zh-CN","dataDir":"/data","globalShortcut":"Ctrl+Space",)"));
    EXPECT_TRUE(compact.ends_with(R"("toggleVisibilityShortcut":"","openAtCursor":true})"));
}

TEST(AppConfigWrite, MemberCountsAndValueForms) {
    auto minimal = app_config_from_json(with_required(""));
    ASSERT_TRUE(minimal);
    auto value = app_config_to_value(*minimal);
    EXPECT_EQ(value.size(), 33u);
    EXPECT_TRUE(value["dataDir"].is_null());
    EXPECT_FALSE(value.contains("surfaceWidth"));

    AppConfig sized = *minimal;
    sized.surface_width = 420;
    sized.surface_height = 360;
    sized.notes_dir = "/old/notes";
    sized.last_known_base_dir = "/old";
    sized.background_blur = 3;
    sized.locale = "中文\"\\\n\x01/";
    auto text = serialize_app_config(sized, ConfigLayout::compact);
    EXPECT_EQ(app_config_to_value(sized).size(), 35u);
    EXPECT_NE(text.find(R"("surfaceWidth":420,"surfaceHeight":360,"toggleVisibilityShortcut")"), std::string::npos);
    EXPECT_EQ(text.find("notesDir"), std::string::npos);
    EXPECT_EQ(text.find("lastKnownBaseDir"), std::string::npos);
    EXPECT_NE(text.find(R"("backgroundBlur":3.0)"), std::string::npos);
    EXPECT_NE(text.find(R"("locale":"中文\"\\\n\u0001/")"), std::string::npos) << text;

    auto back = app_config_from_json(text);
    ASSERT_TRUE(back);
    sized.notes_dir.reset();
    sized.last_known_base_dir.reset();
    EXPECT_EQ(*back, sized);
}

TEST(AppConfigRead, AcceptedEdgeCases) {
    struct Case {
        std::string extra;
        void (*check)(const AppConfig&);
    };
    const Case cases[] = {
        {"", [](const AppConfig& c) { EXPECT_EQ(c, [] { AppConfig d; d.global_shortcut = "Ctrl+Space"; d.close_to_tray = true; d.default_view_mode = "edit"; return d; }()); }},
        {R"("dataDir": null, "surfaceWidth": null)", [](const AppConfig& c) { EXPECT_FALSE(c.data_dir); EXPECT_FALSE(c.surface_width); }},
        {R"("tabIndentSize": 4294967295)", [](const AppConfig& c) { EXPECT_EQ(c.tab_indent_size, 4294967295u); }},
        {R"("backgroundBlur": 3, "backgroundDim": 1e-1)", [](const AppConfig& c) { EXPECT_EQ(c.background_blur, 3.0); EXPECT_EQ(c.background_dim, 0.1); }},
        {R"("Locale": "en-US")", [](const AppConfig& c) { EXPECT_EQ(c.locale, "zh-CN"); }},
        {R"("unknown": {"nested": [1, {"a": null}]}, "unknown": 5)", [](const AppConfig& c) { EXPECT_EQ(c.theme, "system"); }},
        {R"("notesDir": "/old/notes", "lastKnownBaseDir": "/old")", [](const AppConfig& c) { EXPECT_EQ(c.notes_dir, "/old/notes"); }},
        {R"("locale": "繁體")", [](const AppConfig& c) { EXPECT_EQ(c.locale, "繁體"); }},
    };
    for (const auto& c : cases) {
        auto text = with_required(c.extra);
        auto read = app_config_from_json(text);
        ASSERT_TRUE(read) << text << ": " << read.error().message;
        c.check(*read);
        auto from_value = app_config_from_value(nlohmann::json::parse(text));
        ASSERT_TRUE(from_value) << text;
        EXPECT_EQ(*from_value, *read);
    }
}

TEST(AppConfigRead, TextFailures) {
    struct Case {
        std::string text;
        std::string message; // the position is appended when it is the closing brace
        bool at_closing_brace;
    };
    const Case cases[] = {
        {R"({"globalShortcut": "a", "closeToTray": true, "defaultViewMode": "edit"})", "missing field `autostart`", true},
        {R"({"closeToTray": true, "defaultViewMode": "edit"})", "missing field `globalShortcut`", true},
        {with_required(R"("locale": null)"), "invalid type: null, expected a string at line 1 column 115", false},
        {with_required(R"("fontSize": 14.0)"), "invalid type: floating point `14.0`, expected u32 at line 1 column 117", false},
        {with_required(R"("tabIndentSize": -1)"), "invalid value: integer `-1`, expected u32 at line 1 column 120", false},
        {with_required(R"("tabIndentSize": 4294967296)"), "invalid value: integer `4294967296`, expected u32 at line 1 column 128", false},
        {with_required(R"("closeToTray": false)"), "duplicate field `closeToTray` at line 1 column 114", false},
        {"[]", "invalid length 2, expected struct AppConfig with 37 elements", true},
        {R"(["zh-CN", null, "Ctrl+Space"])", "invalid length 5, expected struct AppConfig with 37 elements", true},
        {R"("config")", "invalid type: string \"config\", expected struct AppConfig at line 1 column 8", false},
        {with_required("") + " {}", "trailing characters at line 1 column 102", false},
    };
    for (const auto& c : cases) {
        auto read = app_config_from_json(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().code, "json");
        EXPECT_EQ(read.error().message, c.at_closing_brace ? c.message + at_end(c.text) : c.message) << c.text;
    }
}

TEST(AppConfigRead, PositionalFormLimits) {
    nlohmann::json eight = nlohmann::json::parse(R"(["zh-CN", null, "G", "C", "N", true, false, "edit"])");
    auto ok = app_config_from_value(eight);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->default_view_mode, "edit");
    EXPECT_EQ(ok->font_size, 14u);

    nlohmann::json full = eight;
    while (full.size() < 38)
        full.push_back(nullptr);
    // Fields 8..36 of nulls fail on the first non-optional one.
    EXPECT_EQ(app_config_from_value(full).error().message, "invalid type: null, expected a boolean");

    auto record = app_config_to_value(*ok);
    nlohmann::json positional = nlohmann::json::array();
    for (auto& [key, value] : record.items())
        positional.push_back(nlohmann::json::parse(value.dump()));
    positional.insert(positional.begin() + 31, nullptr); // surfaceWidth
    positional.insert(positional.begin() + 32, nullptr); // surfaceHeight
    positional.push_back(nullptr);                       // notesDir
    positional.push_back(nullptr);                       // lastKnownBaseDir
    ASSERT_EQ(positional.size(), 37u);
    EXPECT_TRUE(app_config_from_value(positional));
    positional.push_back(1);
    EXPECT_EQ(app_config_from_value(positional).error().message,
              "invalid length 38, expected fewer elements in array");
    std::string text = positional.dump();
    auto from_text = app_config_from_json(text);
    ASSERT_FALSE(from_text);
    EXPECT_EQ(from_text.error().message, "trailing characters" + at_end(text.substr(0, text.size() - 1)));
}

TEST(AppConfigRead, ValueReaderOrderAndDuplicates) {
    // Two faults: the first by key order ("autostart" < "locale") is the one reported.
    auto value = nlohmann::json::parse(R"({"locale": 1, "autostart": "no", "globalShortcut": "g",
        "closeToTray": true, "defaultViewMode": "edit"})");
    EXPECT_EQ(app_config_from_value(value).error().message, "invalid type: string \"no\", expected a boolean");
    auto dup = nlohmann::json::parse(with_required(R"("theme": "dark", "theme": "light")"));
    EXPECT_EQ(app_config_from_value(dup)->theme, "light");
}

TEST(AppConfigFieldIndex, Keys) {
    EXPECT_EQ(app_config_field_index("locale"), 0u);
    EXPECT_EQ(app_config_field_index("globalShortcut"), 2u);
    EXPECT_EQ(app_config_field_index("surfaceHeight"), 32u);
    EXPECT_EQ(app_config_field_index("lastKnownBaseDir"), 36u);
    EXPECT_EQ(app_config_field_index("Locale"), std::nullopt);
    EXPECT_EQ(app_config_field_index(" locale"), std::nullopt);
    EXPECT_EQ(default_locale(), "zh-CN");
    EXPECT_EQ(default_close_notepad_shortcut(), "Ctrl+X");
}

} // namespace
} // namespace velm
