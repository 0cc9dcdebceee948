#include "notes/store_lock.hpp"

#include <exception>

namespace velm::notes {

StoreLockGuard::StoreLockGuard(StoreMutex* owner) : m_owner(owner), m_uncaught(std::uncaught_exceptions()) {}

StoreLockGuard::StoreLockGuard(StoreLockGuard&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_uncaught(other.m_uncaught) {}

StoreLockGuard::~StoreLockGuard() {
    if (m_owner == nullptr)
        return;
    if (std::uncaught_exceptions() > m_uncaught)
        m_owner->m_damaged.store(true);
    m_owner->m_mutex.unlock();
}

Result<StoreLockGuard> StoreMutex::lock() {
    if (m_damaged.load())
        return fail("storageBusy", m_message);
    m_mutex.lock();
    if (m_damaged.load()) {
        m_mutex.unlock();
        return fail("storageBusy", m_message);
    }
    return StoreLockGuard(this);
}

Result<StoreLockGuard> lock_note_store() {
    static StoreMutex mutex("便签保存锁不可用");
    return mutex.lock();
}

Result<StoreLockGuard> lock_capture_documents() {
    static StoreMutex mutex("截图批注保存锁不可用");
    return mutex.lock();
}

} // namespace velm::notes
