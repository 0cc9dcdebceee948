#pragma once
// A mutex that a holder can leave damaged. A guard abandoned by an unexpected fault (an exception
// unwinding through it) marks the lock poisoned, and from then on every lock is refused at once
// with the owner's own error, because the state it guards may be half changed. A waiter that was
// already queued when the lock was poisoned is refused too once it gets the mutex.

#include "core/error.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace velm {

class PoisonableLock {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr)), m_lock(std::move(other.m_lock)),
              m_uncaught(other.m_uncaught) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (m_owner && std::uncaught_exceptions() > m_uncaught)
                m_owner->m_poisoned.store(true);
        }

      private:
        friend class PoisonableLock;
        explicit Guard(PoisonableLock* owner)
            : m_owner(owner), m_lock(owner->m_mutex), m_uncaught(std::uncaught_exceptions()) {}
        PoisonableLock* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_uncaught;
    };

    // `refusal` is what every lock answers once the lock is poisoned.
    explicit PoisonableLock(AppError refusal) : m_refusal(std::move(refusal)) {}
    PoisonableLock(const PoisonableLock&) = delete;
    PoisonableLock& operator=(const PoisonableLock&) = delete;

    // Waits while another holder has it.
    Result<Guard> lock() {
        if (m_poisoned.load())
            return fail(m_refusal);
        Guard guard(this);
        if (m_poisoned.load())
            return fail(m_refusal);
        return guard;
    }

    bool poisoned() const { return m_poisoned.load(); }
    // For a holder that finds the guarded state broken without an exception.
    void poison() { m_poisoned.store(true); }

  private:
    std::mutex m_mutex;
    std::atomic<bool> m_poisoned{false};
    AppError m_refusal;
};

} // namespace velm
