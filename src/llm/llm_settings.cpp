#include "llm/llm_settings.hpp"

#include "core/json_reader.hpp"
#include "core/unicode_text.hpp"
#include "llm/base_url.hpp"
#include "llm/llm_errors.hpp"

namespace velm::llm {

nlohmann::ordered_json to_json(const LlmConfigView& view) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["configured"] = view.configured;
    out["baseUrl"] = view.base_url;
    out["model"] = view.model;
    return out;
}

AppError settings_lock_refusal() { return errors::store_unavailable(); }

bool valid_model(std::string_view model) {
    if (model.empty() || model.size() > 128)
        return false;
    for (char c : model) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '/' || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool valid_api_key(std::string_view key) {
    if (key.empty() || key.size() > 512)
        return false;
    for (char c : key)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

std::size_t utf16_bytes(std::string_view text) {
    std::size_t bytes = 0;
    std::size_t pos = 0;
    while (pos < text.size())
        bytes += decode_utf8(text, pos) >= 0x10000 ? 4 : 2;
    return bytes;
}

Result<std::string> serialize_stored_config(const StoredConfig& config) {
    std::string text;
    try {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["baseUrl"] = config.base_url;
        object["model"] = config.model;
        object["apiKey"] = config.api_key;
        text = object.dump();
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(errors::invalid_config());
    }
    if (utf16_bytes(text) > kMaxSecretUtf16Bytes)
        return std::unexpected(errors::invalid_config());
    return text;
}

Result<StoredConfig> parse_stored_config(std::string_view secret) {
    // The SAX-built tree keeps repeated keys, which a plain parse would silently collapse.
    auto doc = json::parse_json_text(secret);
    if (!doc || !doc->check_end() || doc->root.kind != json::JsonNode::Kind::object)
        return std::unexpected(errors::config_corrupt());
    StoredConfig config;
    bool seen[3] = {false, false, false};
    std::string* targets[3] = {&config.base_url, &config.model, &config.api_key};
    static constexpr std::string_view kKeys[3] = {"baseUrl", "model", "apiKey"};
    for (auto& member : doc->root.members) {
        for (int i = 0; i < 3; ++i) {
            if (member.key != kKeys[i])
                continue;
            if (seen[i] || member.value.kind != json::JsonNode::Kind::string)
                return std::unexpected(errors::config_corrupt());
            seen[i] = true;
            *targets[i] = std::move(member.value.text);
        }
    }
    if (!seen[0] || !seen[1] || !seen[2])
        return std::unexpected(errors::config_corrupt());

    // The stored values must be exactly what a save writes: nothing is trimmed or repaired here.
    auto normalised = normalize_base_url(config.base_url);
    if (!normalised || *normalised != config.base_url || !valid_model(config.model) ||
        !valid_api_key(config.api_key) || !serialize_stored_config(config))
        return std::unexpected(errors::config_corrupt());
    return config;
}

Result<StoredConfig> validate_llm_config(std::string_view base_url, std::string_view model, std::string_view api_key,
                                         const std::optional<StoredConfig>& stored) {
    std::string url = VELM_TRY(normalize_base_url(base_url));
    std::string_view trimmed_model = trim_white_space(model);
    if (!valid_model(trimmed_model))
        return std::unexpected(errors::invalid_config());
    std::string key(trim_white_space(api_key));
    if (key.empty()) {
        if (!stored)
            return std::unexpected(errors::invalid_config());
        auto old_url = parse_https_url(stored->base_url);
        auto new_url = parse_https_url(url);
        if (!old_url || !new_url)
            return std::unexpected(errors::invalid_config());
        if (!same_origin(*old_url, *new_url))
            return std::unexpected(errors::address_changed());
        key = stored->api_key;
    }
    if (!valid_api_key(key))
        return std::unexpected(errors::invalid_config());
    StoredConfig config{std::move(url), std::string(trimmed_model), std::move(key)};
    VELM_TRY(serialize_stored_config(config));
    return config;
}

LlmConfigView llm_config_view(const std::optional<StoredConfig>& config) {
    if (config)
        return LlmConfigView{true, config->base_url, config->model};
    return LlmConfigView{false, std::string(kDefaultBaseUrl), std::string(kDefaultModel)};
}

Result<std::optional<StoredConfig>> load_stored_config(SecretStore& store) {
    auto secret = store.read();
    if (!secret)
        return std::unexpected(errors::store_unavailable());
    if (!secret->has_value())
        return std::optional<StoredConfig>();
    auto config = VELM_TRY(parse_stored_config(**secret));
    return std::optional<StoredConfig>(std::move(config));
}

Result<LlmConfigView> get_llm_config(LlmSettings& settings) {
    auto guard = VELM_TRY(settings.lock.lock());
    auto stored = VELM_TRY(load_stored_config(settings.store));
    return llm_config_view(stored);
}

Result<LlmConfigView> save_llm_config(LlmSettings& settings, std::string_view base_url, std::string_view model,
                                      std::string_view api_key) {
    // Held from the read of the kept key through the write, so no clear or save runs in between.
    auto guard = VELM_TRY(settings.lock.lock());
    std::optional<StoredConfig> stored;
    // A save with a key never reads the old entry, so it also replaces a damaged one.
    if (trim_white_space(api_key).empty())
        stored = VELM_TRY(load_stored_config(settings.store));
    auto config = VELM_TRY(validate_llm_config(base_url, model, api_key, stored));
    auto text = VELM_TRY(serialize_stored_config(config));
    if (!settings.store.write(text))
        return std::unexpected(errors::store_unavailable());
    return llm_config_view(config);
}

Result<void> clear_llm_config(LlmSettings& settings) {
    auto guard = VELM_TRY(settings.lock.lock());
    if (!settings.store.remove())
        return std::unexpected(errors::store_unavailable());
    return {};
}

Result<StoredConfig> settings_for_request(LlmSettings& settings) {
    std::optional<StoredConfig> stored;
    {
        auto guard = VELM_TRY(settings.lock.lock());
        stored = VELM_TRY(load_stored_config(settings.store));
    }
    if (!stored)
        return std::unexpected(errors::not_configured());
    return std::move(*stored);
}

} // namespace velm::llm
