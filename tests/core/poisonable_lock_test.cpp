#include "core/poisonable_lock.hpp"

#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <thread>

namespace velm {
namespace {

// Takes the lock and releases it while another exception is already unwinding: a guard that
// began during the unwinding is not the one the fault left behind.
struct LocksWhileUnwinding {
    PoisonableLock& lock;
    bool& taken;
    ~LocksWhileUnwinding() {
        auto guard = lock.lock();
        taken = guard.has_value();
    }
};

struct Case {
    const char* what;
    void (*run)(PoisonableLock&);
    bool poisons;
};

const Case kCases[] = {
    {"taken and released twice", [](PoisonableLock& lock) {
         for (int i = 0; i < 2; ++i)
             ASSERT_TRUE(lock.lock().has_value());
     }, false},
    {"a holder that leaves by an exception", [](PoisonableLock& lock) {
         try {
             auto guard = lock.lock();
             ASSERT_TRUE(guard);
             throw std::runtime_error("half done");
         } catch (const std::runtime_error&) {
         }
     }, true},
    {"an exception thrown after the guard is gone", [](PoisonableLock& lock) {
         try {
             { auto guard = lock.lock(); }
             throw std::runtime_error("unrelated");
         } catch (const std::runtime_error&) {
         }
     }, false},
    {"a guard taken and released during another unwinding", [](PoisonableLock& lock) {
         bool taken = false;
         try {
             LocksWhileUnwinding probe{lock, taken};
             throw std::runtime_error("elsewhere");
         } catch (const std::runtime_error&) {
         }
         EXPECT_TRUE(taken);
     }, false},
    {"an exception through the guard it was moved into", [](PoisonableLock& lock) {
         try {
             auto first = lock.lock();
             ASSERT_TRUE(first);
             std::optional<PoisonableLock::Guard> moved(std::move(*first));
             throw std::runtime_error("half done");
         } catch (const std::runtime_error&) {
         }
     }, true},
    {"poisoned by its holder without an exception", [](PoisonableLock& lock) {
         auto guard = lock.lock();
         ASSERT_TRUE(guard);
         lock.poison();
     }, true},
};

TEST(PoisonableLock, PoisonsOnlyWhenAHolderFails) {
    const AppError refusal = new_app_error("captureBusy", "截图会话暂不可用");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        PoisonableLock lock(refusal);
        c.run(lock);
        EXPECT_EQ(lock.poisoned(), c.poisons);
        auto later = lock.lock();
        if (c.poisons) {
            ASSERT_FALSE(later);
            EXPECT_EQ(later.error(), refusal) << "the owner's own error";
        } else {
            EXPECT_TRUE(later);
        }
    }
}

TEST(PoisonableLock, AWaiterQueuedBeforeTheFaultIsRefusedToo) {
    PoisonableLock lock(new_app_error("mcpState", "MCP 状态不可用"));
    std::promise<void> held;
    std::promise<void> release;
    auto holder = std::async(std::launch::async, [&] {
        try {
            auto guard = lock.lock();
            held.set_value();
            release.get_future().wait();
            throw std::runtime_error("half done");
        } catch (const std::runtime_error&) {
        }
    });
    held.get_future().wait();
    // Whether the waiter gets to the mutex before the fault or after it, it must not be let in.
    auto waiter = std::async(std::launch::async, [&] { return lock.lock(); });
    release.set_value();
    holder.get();
    auto answer = waiter.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "mcpState");
}

} // namespace
} // namespace velm
