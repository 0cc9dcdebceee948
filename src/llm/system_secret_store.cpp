// The formatting settings' entry in the system credential store.

#include "llm/llm_settings.hpp"
#include "platform/credential_store.hpp"

namespace velm::llm {

namespace {

class SystemSecretStore final : public SecretStore {
  public:
    std::expected<std::optional<std::string>, std::string> read() override {
        return platform::read_credential(key());
    }
    std::expected<void, std::string> write(std::string_view secret) override {
        return platform::write_credential(key(), secret);
    }
    std::expected<bool, std::string> remove() override { return platform::delete_credential(key()); }

  private:
    static platform::CredentialKey key() {
        return platform::CredentialKey{std::string(kCredentialService), std::string(kCredentialUser)};
    }
};

} // namespace

LlmSettings& system_llm_settings() {
    static SystemSecretStore store;
    static PoisonableLock lock{settings_lock_refusal()};
    static LlmSettings settings{store, lock};
    return settings;
}

} // namespace velm::llm
