#pragma once
// The application's asynchronous runtime: a task pool for asynchronous commands and services, and
// a blocking pool for file, credential-store and converter work, so that a slow disk never
// starves the tasks. Both are process-wide and start on first use.

#include "shell/shell.hpp"

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace asio {
class thread_pool;
}

namespace velm::app {

asio::thread_pool& task_pool();
asio::thread_pool& blocking_pool();

// Posts work onto a pool. The function must not throw; spawn_task catches anything that does.
void spawn_task(std::function<void()> work);
void spawn_blocking(std::function<void()> work);
// Posts work onto the task pool in one line: one piece at a time, in the order posted (the note
// commands, so that two saves of one page never overtake each other).
void spawn_serial(std::function<void()> work);

// Stops both pools and waits for running work; queued work is dropped. Called once at exit.
void stop_runtime();

// From a task: runs `work` on the blocking pool and waits for its result. Work dropped at shutdown
// ends the wait with std::future_error (broken promise), which the command helpers answer.
template <typename F> std::invoke_result_t<F> run_blocking(F work) {
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(work));
    auto future = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return future.get();
}

// From a task: runs `work(app)` on the GTK main thread (window operations) and waits for its
// result. The handle, not the application, is what a task holds: work it drops because the run
// has ended ends the wait with std::future_error (broken promise), which the command helpers
// answer. On the main thread itself the work runs at once.
template <typename F>
std::invoke_result_t<F, shell::Application&> run_on_main_and_wait(shell::AppHandle& handle, F work) {
    using R = std::invoke_result_t<F, shell::Application&>;
    if (shell::Application::is_main_thread())
        return work(handle.application());
    auto task = std::make_shared<std::packaged_task<R(shell::Application&)>>(std::move(work));
    auto future = task->get_future();
    handle.post([task](shell::Application& app) { (*task)(app); });
    task.reset(); // only the posted work holds it now, so dropping that work breaks the promise
    return future.get();
}

} // namespace velm::app
