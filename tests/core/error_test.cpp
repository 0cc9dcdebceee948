#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/ui_language.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace velm {
namespace {

TEST(AppErrorForms, JsonAndText) {
    AppError plain = new_app_error("io", "坏了");
    EXPECT_EQ(serialize_app_error(plain).dump(), R"({"code":"io","message":"坏了"})");
    EXPECT_EQ(to_string(plain), "io: 坏了");

    AppError detailed = with_category_detail(with_detail(new_app_error("x", "m"), "path", "/p"), "Work");
    EXPECT_EQ(serialize_app_error(detailed).dump(), R"({"code":"x","details":{"category":"Work","path":"/p"},"message":"m"})");
    EXPECT_EQ(to_string(detailed), "x: m");

    AppError twice = with_detail_string(with_detail(new_app_error("x", "m"), "k", "1"), "k", std::string("2"));
    EXPECT_EQ(twice.details, (std::map<std::string, std::string>{{"k", "2"}}));

    EXPECT_EQ(serialize_app_error(new_app_error_owned("", std::string())).dump(), R"({"code":"","message":""})");
}

TEST(AppErrorForms, ForeignErrors) {
    std::error_code ec(ENOENT, std::generic_category());
    AppError io = app_error_from_io(ec);
    EXPECT_EQ(io.code, "io");
    EXPECT_EQ(io.message, "No such file or directory (os error 2)");

    auto parse = json::parse_json_text("{\"a\": }");
    ASSERT_FALSE(parse);
    EXPECT_EQ(parse.error().code, "json");
    EXPECT_TRUE(parse.error().message.ends_with(" at line 1 column 7")) << parse.error().message;

    try {
        auto parsed = nlohmann::json::parse("[1,");
        ADD_FAILURE() << parsed.dump();
    } catch (const nlohmann::json::exception& err) {
        AppError converted = app_error_from_json(err);
        EXPECT_EQ(converted.code, "json");
        EXPECT_EQ(converted.message.find("[json.exception"), std::string::npos);
    }
}

TEST(ResolveLocale, Table) {
    const std::pair<const char*, UiLanguage> cases[] = {
        {"en", UiLanguage::English},
        {"EN-us", UiLanguage::English},
        {" \u3000en-US\t", UiLanguage::English},
        {"zh-HK", UiLanguage::TraditionalChinese},
        {"ZH-TW", UiLanguage::TraditionalChinese},
        {"zh-Hant", UiLanguage::TraditionalChinese},
        {"zh-CN", UiLanguage::SimplifiedChinese},
        {"zh", UiLanguage::SimplifiedChinese},
        {"zh-hans", UiLanguage::SimplifiedChinese},
        {"zh-hant-tw", UiLanguage::SimplifiedChinese},
        {"en-gb", UiLanguage::SimplifiedChinese},
        {"en_us", UiLanguage::SimplifiedChinese},
        {"", UiLanguage::SimplifiedChinese},
        {"\u3000 ", UiLanguage::SimplifiedChinese},
    };
    for (const auto& [tag, language] : cases)
        EXPECT_EQ(resolve_locale(tag), language) << tag;
}

} // namespace
} // namespace velm
