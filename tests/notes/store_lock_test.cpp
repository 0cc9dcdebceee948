#include "notes/store_lock.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace velm::notes {
namespace {

TEST(StoreLock, HoldersTakeTurns) {
    StoreMutex mutex("busy");
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            auto guard = mutex.lock();
            ASSERT_TRUE(guard.has_value());
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            std::this_thread::yield();
            inside.fetch_sub(1);
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_FALSE(overlapped.load());
}

TEST(StoreLock, AnAbandonedHolderMarksTheLockDamagedForGood) {
    StoreMutex mutex("便签保存锁不可用");
    try {
        auto guard = mutex.lock();
        ASSERT_TRUE(guard.has_value());
        throw std::runtime_error("fault while holding the lock");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(mutex.damaged());
    for (int i = 0; i < 2; ++i) {
        auto again = mutex.lock();
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().code, "storageBusy");
        EXPECT_EQ(again.error().message, "便签保存锁不可用");
    }
}

TEST(StoreLock, AnOrdinaryReleaseLeavesItUsable) {
    StoreMutex mutex("busy");
    { auto guard = mutex.lock(); }
    EXPECT_FALSE(mutex.damaged());
    EXPECT_TRUE(mutex.lock().has_value());
    // The process-wide locks are taken store first, documents second.
    auto store = lock_note_store();
    ASSERT_TRUE(store.has_value());
    EXPECT_TRUE(lock_capture_documents().has_value());
}

} // namespace
} // namespace velm::notes
