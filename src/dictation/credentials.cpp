#include "dictation/credentials.hpp"

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/unicode_text.hpp"
#include "platform/credential_store.hpp"

namespace velm::dictation {

namespace {

const platform::CredentialKey& dictation_credential_entry() {
    static const platform::CredentialKey key{"corvel-jotleaf", "iflytek-dictation"};
    return key;
}

constexpr std::string_view k_read_failed = "无法读取系统凭据库";
constexpr std::string_view k_corrupt = "语音配置已损坏，请重新保存";
constexpr std::string_view k_invalid_fields = "请填写有效的 AppID、APIKey 和 APISecret";
constexpr std::string_view k_serialise_failed = "无法保存语音配置";
constexpr std::string_view k_save_failed = "无法保存到系统凭据库";
constexpr std::string_view k_clear_failed = "无法清除系统凭据";

std::unexpected<std::string> text_error(std::string_view message) {
    return std::unexpected(std::string(message));
}

} // namespace

nlohmann::ordered_json to_json(const DictationConfigStatus& status) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["configured"] = status.configured;
    out["appId"] = status.app_id;
    return out;
}

TextResult<std::string> serialize_credentials(const Credentials& credentials) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["app_id"] = credentials.app_id;
    value["api_key"] = credentials.api_key;
    value["api_secret"] = credentials.api_secret;
    auto text = dump_json(value, JsonLayout::compact);
    if (!text)
        return text_error(k_serialise_failed);
    return std::move(text).value();
}

std::optional<Credentials> parse_credentials(std::string_view text) {
    // The tree keeps repeated keys (a plain parse would keep only the last), so a key given twice
    // is caught rather than silently taken.
    auto doc = json::parse_json_text(text);
    if (!doc || !doc->check_end() || doc->root.kind != json::JsonNode::Kind::object)
        return std::nullopt;
    Credentials out;
    bool seen[3] = {false, false, false};
    std::string* fields[3] = {&out.app_id, &out.api_key, &out.api_secret};
    constexpr std::string_view names[3] = {"app_id", "api_key", "api_secret"};
    for (const auto& member : doc->root.members) {
        for (int i = 0; i < 3; ++i) {
            if (member.key != names[i])
                continue;
            if (seen[i] || member.value.kind != json::JsonNode::Kind::string)
                return std::nullopt;
            seen[i] = true;
            *fields[i] = member.value.text;
        }
    }
    if (!seen[0] || !seen[1] || !seen[2])
        return std::nullopt;
    return out;
}

bool valid_credential_field(std::string_view trimmed) {
    if (trimmed.empty() || trimmed.size() > 128)
        return false;
    for (unsigned char c : trimmed) {
        bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letter_or_digit)
            return false;
    }
    return true;
}

TextResult<std::optional<Credentials>> load_dictation_credentials() {
    // The store's own message never reaches the page: it is the user's store, not ours to show.
    auto secret = platform::read_credential(dictation_credential_entry());
    if (!secret)
        return text_error(k_read_failed);
    if (!*secret)
        return std::optional<Credentials>();
    auto credentials = parse_credentials(**secret);
    if (!credentials)
        return text_error(k_corrupt);
    return std::optional<Credentials>(std::move(*credentials));
}

TextResult<DictationConfigStatus> get_dictation_config() {
    auto loaded = load_dictation_credentials();
    if (!loaded)
        return std::unexpected(std::move(loaded).error());
    if (!*loaded)
        return DictationConfigStatus{false, ""};
    return DictationConfigStatus{true, (*loaded)->app_id};
}

TextResult<DictationConfigStatus> save_dictation_config(std::string_view app_id, std::string_view api_key,
                                                        std::string_view api_secret) {
    Credentials credentials{std::string(trim_white_space(app_id)), std::string(trim_white_space(api_key)),
                            std::string(trim_white_space(api_secret))};
    if (!valid_credential_field(credentials.app_id) || !valid_credential_field(credentials.api_key) ||
        !valid_credential_field(credentials.api_secret))
        return text_error(k_invalid_fields);
    auto text = serialize_credentials(credentials);
    if (!text)
        return std::unexpected(std::move(text).error());
    if (!platform::write_credential(dictation_credential_entry(), *text))
        return text_error(k_save_failed);
    return DictationConfigStatus{true, credentials.app_id};
}

TextResult<void> clear_dictation_config(DictationState& state) {
    {
        auto guard = state.lock.lock();
        if (!guard)
            return std::unexpected(std::move(guard).error().message);
        if (state.session)
            state.session->signals().cancel();
    }
    if (!platform::delete_credential(dictation_credential_entry()))
        return text_error(k_clear_failed);
    return {};
}

} // namespace velm::dictation
