#pragma once
// The formatting service's settings: base URL, model and API key, kept together as one secret in
// the system credential store (service "corvel-jotleaf", user "llm-api"), never in a file. Pages
// only ever see whether settings exist, the base URL and the model; the key stays in the core.
//
// Every read, write and delete of the entry happens under one process-wide settings lock, which
// nothing holds while a service is contacted. Nothing is cached: each operation reads the store.

#include "core/error.hpp"
#include "core/poisonable_lock.hpp"

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velm::llm {

// The built-in defaults shown while nothing is stored; never written, never used for a request.
// The page keeps the same pair (ui/src/llm/defaults.ts).
inline constexpr std::string_view kDefaultBaseUrl = "https://api.deepseek.com";
inline constexpr std::string_view kDefaultModel = "deepseek-coder";
// The host of kDefaultBaseUrl, whose service is asked to skip its "thinking" phase.
inline constexpr std::string_view kDefaultHost = "api.deepseek.com";

inline constexpr std::string_view kCredentialService = "corvel-jotleaf";
inline constexpr std::string_view kCredentialUser = "llm-api";

// The largest secret, counted in UTF-16 bytes (2 per code unit).
inline constexpr std::size_t kMaxSecretUtf16Bytes = 2560;

struct StoredConfig {
    std::string base_url;
    std::string model;
    std::string api_key;
    bool operator==(const StoredConfig&) const = default;
};

struct LlmConfigView {
    bool configured = false;
    std::string base_url;
    std::string model;
    bool operator==(const LlmConfigView&) const = default;
};

// {"configured":…,"baseUrl":…,"model":…} in this order.
nlohmann::ordered_json to_json(const LlmConfigView& view);

// The entry's secret. The application uses the system credential store; tests use fakes. A read
// gives nullopt when there is no entry; any failure text is for diagnostics only.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    virtual std::expected<std::optional<std::string>, std::string> read() = 0;
    virtual std::expected<void, std::string> write(std::string_view secret) = 0;
    virtual std::expected<bool, std::string> remove() = 0;
};

// What the operations below work on: the store and the lock around it. A holder that ends
// abnormally (an exception unwinding through its guard) breaks the lock for the rest of the run:
// the entry may be half written, so every later operation fails with "llmSecureStoreUnavailable"
// (`settings_lock_refusal`) rather than trust it.
struct LlmSettings {
    SecretStore& store;
    PoisonableLock& lock;
};

AppError settings_lock_refusal();

// The application's settings over the system credential store.
LlmSettings& system_llm_settings();

// ---- Rules -------------------------------------------------------------------------------------

// 1 to 128 bytes of ASCII letters, digits and "-./:_".
bool valid_model(std::string_view model);
// 1 to 512 bytes of 0x21 to 0x7E.
bool valid_api_key(std::string_view key);
// The text's length in UTF-16 code units, times two.
std::size_t utf16_bytes(std::string_view text);

// Compact JSON {"baseUrl","model","apiKey"}; "llmInvalidConfig" above 2,560 UTF-16 bytes.
Result<std::string> serialize_stored_config(const StoredConfig& config);
// The secret text as a StoredConfig: one object, the three keys once each with string values,
// other keys ignored. Anything else (and values that break the stored rules) is "llmConfigCorrupt".
Result<StoredConfig> parse_stored_config(std::string_view secret);

// Checks and normalises what a page sends; an empty key reuses the stored one when the origin is
// unchanged.
Result<StoredConfig> validate_llm_config(std::string_view base_url, std::string_view model, std::string_view api_key,
                                         const std::optional<StoredConfig>& stored);

LlmConfigView llm_config_view(const std::optional<StoredConfig>& config);

// ---- Operations --------------------------------------------------------------------------------

// The entry read and checked; nullopt when there is none. The caller holds the settings lock.
Result<std::optional<StoredConfig>> load_stored_config(SecretStore& store);

// The bodies of get_llm_config, save_llm_config and clear_llm_config; each takes the lock.
Result<LlmConfigView> get_llm_config(LlmSettings& settings);
Result<LlmConfigView> save_llm_config(LlmSettings& settings, std::string_view base_url, std::string_view model,
                                      std::string_view api_key);
Result<void> clear_llm_config(LlmSettings& settings);

// The formatting request's read: the stored settings, or "llmNotConfigured". The lock is
// released before this returns.
Result<StoredConfig> settings_for_request(LlmSettings& settings);

} // namespace velm::llm
