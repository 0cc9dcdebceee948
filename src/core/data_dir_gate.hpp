#pragma once
// The order between a move of the data folder and the work done in it. Every note command holds
// a use of the data folder from before it resolves the folder until it has answered; the move
// waits until no use is held and keeps new ones waiting until it has ended. So a command runs
// wholly before a move on the old folder or wholly after it on the new one, and never works on a
// folder it resolved before the move, whose items the move deletes (or whose settings a later
// load would take for a relocation and move everything back).
//
// A thread that holds a use (or runs the move) passes at once when it asks again, so a command
// may resolve the folders as often as it likes. A waiting move keeps new uses out, so a stream of
// note saves cannot hold it off.
//
// A use exists only as the scope of with_data_dir / with_data_dir_held: it can be neither copied,
// moved, kept in another object nor made on the heap, so it begins and ends on one thread and a
// thread can never hold a use it did not take (one that did would wait behind a waiting move for
// a use that only it could end). Work the function hands to another thread and waits for must not
// ask for the folder there: that thread holds no use, so it waits behind a waiting move too.

#include "core/error.hpp"
#include "core/paths.hpp"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace velm {

class DataDirUse {
  public:
    DataDirUse(const DataDirUse&) = delete;
    DataDirUse& operator=(const DataDirUse&) = delete;
    static void* operator new(std::size_t) = delete;
    static void* operator new[](std::size_t) = delete;

  private:
    template <typename F> friend std::invoke_result_t<F> with_data_dir_held(F&& work);
    DataDirUse(); // waits while a move runs or waits to run
    ~DataDirUse();
    bool m_counted; // false inside the move, which holds the folder itself
};

// Runs `work()` holding a use of the data folder (for a caller that resolves the folders later,
// inside it).
template <typename F> std::invoke_result_t<F> with_data_dir_held(F&& work) {
    const DataDirUse use;
    return std::forward<F>(work)();
}

// Runs `work(paths)` holding a use, with the folders resolved inside it (resolve_app_paths);
// `work` answers a Result, and a failure to resolve is answered without running it.
template <typename F> std::invoke_result_t<F, const AppPaths&> with_data_dir(F&& work) {
    return with_data_dir_held([&]() -> std::invoke_result_t<F, const AppPaths&> {
        auto paths = resolve_app_paths();
        if (!paths)
            return std::unexpected(std::move(paths.error()));
        return std::forward<F>(work)(*paths);
    });
}

class DataDirChange {
  public:
    DataDirChange(DataDirChange&& other) noexcept;
    DataDirChange& operator=(DataDirChange&&) = delete;
    ~DataDirChange();

  private:
    friend DataDirChange change_data_dir_exclusively();
    DataDirChange() = default;
    bool m_held = true;
};

// Waits until no use is held (new ones wait from now on) and keeps them out until destroyed.
DataDirChange change_data_dir_exclusively();

namespace test_hooks {
// Moves waiting for the uses to end, for tests that must know a move is waiting.
int data_dir_changes_waiting();
// Uses waiting for a move to end or to run.
int data_dir_uses_waiting();
} // namespace test_hooks

} // namespace velm
