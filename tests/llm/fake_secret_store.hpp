#pragma once
// An in-memory credential-store entry for the formatting suites, with switchable failures and a
// count of what was asked of it.

#include "llm/llm_settings.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace velm::test {

class FakeSecretStore : public llm::SecretStore {
  public:
    std::expected<std::optional<std::string>, std::string> read() override {
        ++reads;
        if (before_read)
            before_read();
        std::lock_guard guard(m_mutex);
        if (fail_read)
            return std::unexpected("org.freedesktop.DBus.Error.ServiceUnknown");
        return secret;
    }
    std::expected<void, std::string> write(std::string_view text) override {
        ++writes;
        if (before_write)
            before_write();
        std::lock_guard guard(m_mutex);
        if (fail_write)
            return std::unexpected("locked");
        secret = std::string(text);
        return {};
    }
    std::expected<bool, std::string> remove() override {
        ++removes;
        if (before_remove)
            before_remove();
        std::lock_guard guard(m_mutex);
        if (fail_remove)
            return std::unexpected("locked");
        bool had = secret.has_value();
        secret.reset();
        return had;
    }

    std::optional<std::string> secret;
    bool fail_read = false;
    bool fail_write = false;
    bool fail_remove = false;
    std::function<void()> before_read;
    std::function<void()> before_write;
    std::function<void()> before_remove;
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<int> removes{0};

  private:
    std::mutex m_mutex;
};

// A store and a lock of their own, so no test sees another's broken lock.
struct FakeSettings {
    FakeSecretStore store;
    PoisonableLock lock{llm::settings_lock_refusal()};
    llm::LlmSettings settings{store, lock};
};

} // namespace velm::test
