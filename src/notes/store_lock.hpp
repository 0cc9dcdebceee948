#pragma once
// The two process-wide locks under which every library operation runs: the note-store lock, and
// the capture-document lock that is only ever taken while the note-store lock is held.
//
// A lock whose holder is abandoned by an unexpected fault (an exception unwinding through the
// guard) is marked damaged: from then on taking it fails at once with "storageBusy", because the
// files it protects may be half changed.

#include "core/error.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace velm::notes {

class StoreMutex;

class StoreLockGuard {
  public:
    StoreLockGuard(StoreLockGuard&& other) noexcept;
    StoreLockGuard& operator=(StoreLockGuard&&) = delete;
    StoreLockGuard(const StoreLockGuard&) = delete;
    StoreLockGuard& operator=(const StoreLockGuard&) = delete;
    ~StoreLockGuard();

  private:
    friend class StoreMutex;
    explicit StoreLockGuard(StoreMutex* owner);
    StoreMutex* m_owner;
    int m_uncaught;
};

class StoreMutex {
  public:
    explicit StoreMutex(std::string busy_message) : m_message(std::move(busy_message)) {}
    // Waits while another holder has it; "storageBusy" with the lock's message once damaged.
    Result<StoreLockGuard> lock();
    bool damaged() const { return m_damaged.load(); }

  private:
    friend class StoreLockGuard;
    std::mutex m_mutex;
    std::atomic<bool> m_damaged{false};
    std::string m_message;
};

// "storageBusy" "便签保存锁不可用" once damaged. The data-folder move holds it too.
Result<StoreLockGuard> lock_note_store();
// "storageBusy" "截图批注保存锁不可用" once damaged. Only with the note-store lock held.
Result<StoreLockGuard> lock_capture_documents();

} // namespace velm::notes
