#pragma once
// The application's asynchronous runtime: a task pool for asynchronous commands and services, and
// a blocking pool for file, credential-store and converter work, so that a slow disk never
// starves the tasks. Both are process-wide and start on first use.

#include <functional>

namespace asio {
class thread_pool;
}

namespace velm::app {

asio::thread_pool& task_pool();
asio::thread_pool& blocking_pool();

// Posts work onto a pool. The function must not throw; spawn_task catches anything that does.
void spawn_task(std::function<void()> work);
void spawn_blocking(std::function<void()> work);

// Stops both pools and waits for running work; queued work is dropped. Called once at exit.
void stop_runtime();

} // namespace velm::app
