// Work posted to the main loop under a lifetime, on GLib's default main context (no display).
#include "shell/shell.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velm::shell {
namespace {

using namespace std::chrono_literals;

// Turns the main loop until `done` holds; false when it still does not after 10 s.
bool turn_until(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// Whether the future is settled now, without waiting for it.
template <typename T> bool settled(std::future<T>& future) { return future.wait_for(0s) == std::future_status::ready; }

TEST(MainLoopLifetime, RunsInOrderAndWhatWorkThrowsGoesNoFurther) {
    auto lifetime = MainLoopLifetime::create();
    std::vector<int> ran;
    lifetime->post([&] { ran.push_back(1); });
    lifetime->post([] { throw std::runtime_error("a failing step"); });
    lifetime->post([] { throw 7; });
    lifetime->post([&] { ran.push_back(2); });
    std::thread([&] { lifetime->post([&] { ran.push_back(3); }); }).join();
    lifetime->post([&] { ran.push_back(4); }, 20ms);
    ASSERT_TRUE(turn_until([&] { return ran.size() == 4; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(lifetime->ended());
}

// Work posted for when the loop is idle runs after everything of the usual priority that was
// ready, what that work posts in turn included: an exit asked that way comes after the input
// events already queued.
TEST(MainLoopLifetime, IdleWorkWaitsForEverythingReadyBeforeIt) {
    auto lifetime = MainLoopLifetime::create();
    std::vector<int> ran;
    lifetime->post([&] { ran.push_back(1); });
    lifetime->post_when_idle([&] { ran.push_back(9); });
    lifetime->post([&] {
        ran.push_back(2);
        lifetime->post([&] { ran.push_back(3); });
    });
    ASSERT_TRUE(turn_until([&] { return ran.size() == 4; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 9}));
}

// Once ended, what was posted and has not run (delayed or not) is destroyed unrun at once, so a
// thread waiting on it learns that no result comes; later posts are destroyed at once too.
TEST(MainLoopLifetime, EndDropsWhatHasNotRunAndWhatComesLater) {
    auto lifetime = MainLoopLifetime::create();
    bool ran = false;
    auto soon = std::make_shared<std::promise<void>>(), late = std::make_shared<std::promise<void>>(),
         after = std::make_shared<std::promise<void>>();
    auto soon_done = soon->get_future(), late_done = late->get_future(), after_done = after->get_future();
    lifetime->post([&ran, p = std::move(soon)] {
        ran = true;
        p->set_value();
    });
    lifetime->post([&ran, p = std::move(late)] {
        ran = true;
        p->set_value();
    }, std::chrono::hours(1));
    std::thread([&] { lifetime->end(); }).join();
    EXPECT_TRUE(lifetime->ended());
    ASSERT_TRUE(settled(soon_done));
    ASSERT_TRUE(settled(late_done));
    EXPECT_THROW(soon_done.get(), std::future_error);
    EXPECT_THROW(late_done.get(), std::future_error);
    lifetime->post([&ran, p = std::move(after)] {
        ran = true;
        p->set_value();
    });
    ASSERT_TRUE(settled(after_done));
    EXPECT_THROW(after_done.get(), std::future_error);
    // The loop's sources of the dropped work run out without running anything.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace velm::shell
