#include "llm/llm_settings.hpp"
#include "llm/base_url.hpp"

#include "fake_secret_store.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velm::llm {
namespace {

using test::FakeSettings;

const char* const kInvalid = "请填写有效的 HTTPS API 地址、模型名称和 API Key";

void expect_error(const AppError& error, const char* code, const char* message) {
    EXPECT_EQ(error.code, code);
    EXPECT_EQ(error.message, message);
    EXPECT_TRUE(error.details.empty());
}

TEST(LlmSettings, DefaultsShowWhenNothingIsStoredAndNothingIsCreated) {
    FakeSettings f;
    auto view = get_llm_config(f.settings);
    ASSERT_TRUE(view);
    EXPECT_EQ(*view, (LlmConfigView{false, "https://api.deepseek.com", "deepseek-coder"}));
    EXPECT_EQ(to_json(*view).dump(), R"({"configured":false,"baseUrl":"https://api.deepseek.com","model":"deepseek-coder"})");
    EXPECT_EQ(kDefaultModel.size(), 14u);
    // The default is itself a normalised base URL whose host is the one that gets "thinking".
    EXPECT_EQ(normalize_base_url(kDefaultBaseUrl).value_or(""), kDefaultBaseUrl);
    EXPECT_EQ(f.store.writes, 0);
    EXPECT_FALSE(f.store.secret);
}

TEST(LlmSettings, SaveStoresTheNormalisedFormAndTheViewShowsIt) {
    FakeSettings f;
    auto view = save_llm_config(f.settings, "  HTTPS://API.Example.COM/v1///  ", "\t gpt-4o-mini \n", " sk-abc ");
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_EQ(*view, (LlmConfigView{true, "https://api.example.com/v1", "gpt-4o-mini"}));
    ASSERT_TRUE(f.store.secret);
    EXPECT_EQ(*f.store.secret, R"({"baseUrl":"https://api.example.com/v1","model":"gpt-4o-mini","apiKey":"sk-abc"})");
    EXPECT_EQ(to_json(get_llm_config(f.settings).value()).dump(),
              R"({"configured":true,"baseUrl":"https://api.example.com/v1","model":"gpt-4o-mini"})");
}

TEST(LlmSettings, ValuesThatBreakARuleAreRefusedAndNothingIsWritten) {
    const std::string m128(128, 'm');
    const std::string k512(512, 'k');
    struct Case {
        std::string base, model, key;
        bool ok;
    } cases[] = {
        {"http://api.example.com", "m", "k", false},
        {"https://user@api.example.com", "m", "k", false},
        {"https://:pw@api.example.com", "m", "k", false},
        {"https://api.example.com?", "m", "k", false},
        {"https://api.example.com#", "m", "k", false},
        {"https://api.example.com/a\tb", "m", "k", false},
        {"https://api.example.com/a\nb", "m", "k", false},
        {"https://api.example.com/" + std::string(490, 'a'), "m", "k", false},
        {"https://api.example.com", "gpt 4", "k", false},
        {"https://api.example.com", "", "k", false},
        {"https://api.example.com", "   ", "k", false},
        {"https://api.example.com", m128 + "m", "k", false},
        {"https://api.example.com", m128, "k", true},
        {"https://api.example.com", " " + m128 + " ", "k", true},
        {"https://api.example.com", "org/model:v1.2_x-y", "k", true},
        {"https://api.example.com", "modèle", "k", false},
        {"https://api.example.com", "m", "sk abc", false},
        {"https://api.example.com", "m", "sk-\xC3\xA9", false},
        {"https://api.example.com", "m", k512, true},
        {"https://api.example.com", "m", k512 + "k", false},
        {"https://api.example.com", "m", "\x7F", false},
        {"https://api.example.com", "m", "!~", true},
    };
    for (const auto& c : cases) {
        FakeSettings f;
        auto view = save_llm_config(f.settings, c.base, c.model, c.key);
        EXPECT_EQ(view.has_value(), c.ok) << c.base << " | " << c.model << " | " << c.key.size();
        if (!c.ok) {
            expect_error(view.error(), "llmInvalidConfig", kInvalid);
            EXPECT_EQ(f.store.writes, 0);
            EXPECT_EQ(f.store.reads, 0); // a save with a key never reads the entry
        }
    }
}

TEST(LlmSettings, AnEmptyKeyKeepsTheStoredOneOnlyForTheSameOrigin) {
    struct Case {
        const char* base;
        const char* error; // nullptr: the key is kept
    } cases[] = {
        {"https://api.example.com/v2/other", nullptr},
        {"HTTPS://API.EXAMPLE.COM/v1", nullptr},
        {"https://api.example.com:443/v1", nullptr},
        {"https://api.example.com/v1////", nullptr},
        {"https://api.example.com", nullptr},
        {"https://api2.example.com/v1", "API 地址已更改，请重新填写 API Key"},
        {"https://api.example.com:8443/v1", "API 地址已更改，请重新填写 API Key"},
        {"https://example.com/v1", "API 地址已更改，请重新填写 API Key"},
    };
    for (const auto& c : cases) {
        FakeSettings f;
        ASSERT_TRUE(save_llm_config(f.settings, "https://api.example.com/v1", "m1", "sk-stored"));
        for (const char* empty : {"", "  \t\xE3\x80\x80"}) {
            auto view = save_llm_config(f.settings, c.base, "m2", empty);
            if (c.error == nullptr) {
                ASSERT_TRUE(view) << c.base << ": " << view.error().message;
                auto stored = parse_stored_config(*f.store.secret);
                ASSERT_TRUE(stored);
                EXPECT_EQ(stored->api_key, "sk-stored");
                EXPECT_EQ(stored->model, "m2");
            } else {
                ASSERT_FALSE(view) << c.base;
                expect_error(view.error(), "llmInvalidConfig", c.error);
                EXPECT_NE(f.store.secret->find("\"m1\""), std::string::npos) << "entry changed";
            }
        }
    }
}

TEST(LlmSettings, AnEmptyKeyWithNothingOrADamagedEntryStored) {
    FakeSettings f;
    auto none = save_llm_config(f.settings, "https://api.example.com", "m", "");
    ASSERT_FALSE(none);
    expect_error(none.error(), "llmInvalidConfig", kInvalid);

    f.store.secret = R"({"baseUrl":"https://api.example.com/","model":"m","apiKey":"k"})";
    auto damaged = save_llm_config(f.settings, "https://api.example.com", "m", "");
    ASSERT_FALSE(damaged);
    expect_error(damaged.error(), "llmConfigCorrupt", "排版配置已损坏，请重新保存");
    EXPECT_EQ(f.store.writes, 0);

    // With a key the damaged entry is never read, only replaced.
    int reads = f.store.reads;
    ASSERT_TRUE(save_llm_config(f.settings, "https://api.example.com", "m", "k2"));
    EXPECT_EQ(f.store.reads, reads);
    EXPECT_TRUE(get_llm_config(f.settings)->configured);
}

TEST(LlmSettings, TheSecretIsLimitedTo2560Utf16Bytes) {
    // 400 bytes of base URL and a key of 512 double quotes, each escaped to two characters.
    std::string base = "https://api.example.com/" + std::string(400 - 24, 'p');
    ASSERT_EQ(base.size(), 400u);
    std::string quotes(512, '"');
    FakeSettings f;
    auto big = save_llm_config(f.settings, base, "m", quotes);
    ASSERT_FALSE(big);
    expect_error(big.error(), "llmInvalidConfig", kInvalid);
    EXPECT_EQ(f.store.writes, 0);
    ASSERT_TRUE(save_llm_config(f.settings, "https://api.example.com", "m", quotes));
    EXPECT_EQ(parse_stored_config(*f.store.secret).value().api_key, quotes);

    // The limit itself: exactly 2,560 UTF-16 bytes pass, one more character does not.
    StoredConfig config{"https://a.example", "m", ""};
    std::string fixed = serialize_stored_config(config).value();
    config.api_key = std::string(2560 / 2 - fixed.size(), 'k');
    auto exact = serialize_stored_config(config);
    ASSERT_TRUE(exact);
    EXPECT_EQ(utf16_bytes(*exact), 2560u);
    config.api_key += "k";
    EXPECT_FALSE(serialize_stored_config(config));
    // Characters outside the BMP count four bytes, others two, whatever their UTF-8 length.
    EXPECT_EQ(utf16_bytes("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"), 2u + 2 + 2 + 4);
}

TEST(LlmSettings, DamagedEntriesMakeReadsFail) {
    const std::string ok_url = R"("baseUrl":"https://api.example.com")";
    struct Case {
        std::string secret;
        bool corrupt;
    } cases[] = {
        {"{" + ok_url + R"(,"model":"m","apiKey":"k"})", false},
        {"{" + ok_url + R"(,"model":"m","apiKey":"k","extra":[1,{"x":null}]})", false},
        {" {" + ok_url + R"(,"apiKey":"k","model":"m"} )", false},
        {R"({"baseUrl":"https://api.example.com/","model":"m","apiKey":"k"})", true},
        {"{" + ok_url + R"(,"model":"m ","apiKey":"k"})", true},
        {"{" + ok_url + R"(,"model":"m","apiKey":" k"})", true},
        {"{" + ok_url + R"(,"model":"m","apiKey":"k","model":"m"})", true},
        {"{" + ok_url + R"(,"model":"m","apiKey":"k","apiKey":"k"})", true},
        {"{" + ok_url + R"(,"model":"m"})", true},
        {"{" + ok_url + R"(,"model":1,"apiKey":"k"})", true},
        {"{" + ok_url + R"(,"model":null,"apiKey":"k"})", true},
        {R"({"baseUrl":"HTTPS://api.example.com","model":"m","apiKey":"k"})", true},
        {R"({"baseUrl":"http://api.example.com","model":"m","apiKey":"k"})", true},
        {"[\"https://api.example.com\",\"m\",\"k\"]", true},
        {"{" + ok_url + R"(,"model":"m","apiKey":"k"} x)", true},
        {"not json", true},
        {"", true},
        {"{" + ok_url + R"(,"model":"m","apiKey":")" + std::string(513, 'k') + "\"}", true},
    };
    for (const auto& c : cases) {
        FakeSettings f;
        f.store.secret = c.secret;
        auto view = get_llm_config(f.settings);
        if (c.corrupt) {
            ASSERT_FALSE(view) << c.secret;
            expect_error(view.error(), "llmConfigCorrupt", "排版配置已损坏，请重新保存");
            // Never reported as "not configured", and the request read fails the same way.
            auto request = settings_for_request(f.settings);
            ASSERT_FALSE(request);
            EXPECT_EQ(request.error().code, "llmConfigCorrupt");
        } else {
            ASSERT_TRUE(view) << c.secret << ": " << view.error().message;
            EXPECT_TRUE(view->configured);
        }
    }
}

TEST(LlmSettings, StoreFailuresAreSecureStoreUnavailable) {
    const char* const kUnavailable = "无法访问系统凭据库，请重试";
    {
        FakeSettings f;
        f.store.fail_read = true;
        expect_error(get_llm_config(f.settings).error(), "llmSecureStoreUnavailable", kUnavailable);
        expect_error(save_llm_config(f.settings, "https://a.example", "m", "").error(), "llmSecureStoreUnavailable",
                     kUnavailable);
        expect_error(settings_for_request(f.settings).error(), "llmSecureStoreUnavailable", kUnavailable);
    }
    {
        FakeSettings f;
        ASSERT_TRUE(save_llm_config(f.settings, "https://a.example", "m", "k1"));
        std::string before = *f.store.secret;
        f.store.fail_write = true;
        expect_error(save_llm_config(f.settings, "https://a.example", "m", "k2").error(), "llmSecureStoreUnavailable",
                     kUnavailable);
        EXPECT_EQ(*f.store.secret, before);
    }
    {
        FakeSettings f;
        f.store.fail_remove = true;
        expect_error(clear_llm_config(f.settings).error(), "llmSecureStoreUnavailable", kUnavailable);
    }
}

TEST(LlmSettings, ClearingTwiceIsNoErrorAndTheRequestReadSaysNotConfigured) {
    FakeSettings f;
    ASSERT_TRUE(save_llm_config(f.settings, "https://a.example", "m", "k"));
    EXPECT_TRUE(clear_llm_config(f.settings));
    EXPECT_TRUE(clear_llm_config(f.settings));
    EXPECT_FALSE(f.store.secret);
    auto request = settings_for_request(f.settings);
    ASSERT_FALSE(request);
    expect_error(request.error(), "llmNotConfigured", "请先在设置中配置 Markdown 排版 API");
}

TEST(LlmSettings, AHolderThatEndsAbnormallyBreaksTheLockForGood) {
    FakeSettings f;
    ASSERT_TRUE(save_llm_config(f.settings, "https://a.example", "m", "k"));
    f.store.before_read = [] { throw std::runtime_error("keyring went away"); };
    EXPECT_THROW((void)get_llm_config(f.settings), std::runtime_error);
    f.store.before_read = nullptr;
    EXPECT_TRUE(f.lock.poisoned());
    const char* const kUnavailable = "无法访问系统凭据库，请重试";
    expect_error(get_llm_config(f.settings).error(), "llmSecureStoreUnavailable", kUnavailable);
    expect_error(save_llm_config(f.settings, "https://a.example", "m", "k2").error(), "llmSecureStoreUnavailable",
                 kUnavailable);
    expect_error(clear_llm_config(f.settings).error(), "llmSecureStoreUnavailable", kUnavailable);
    expect_error(settings_for_request(f.settings).error(), "llmSecureStoreUnavailable", kUnavailable);
    EXPECT_TRUE(f.store.secret); // nothing was touched after the break
}

} // namespace
} // namespace velm::llm
