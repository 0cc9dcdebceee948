#pragma once
// The order between a move of the data folder and the work done in it. Every note command holds
// a use of the data folder from before it resolves the folder until it has answered; the move
// waits until no use is held and keeps new ones waiting until it has ended. So a command runs
// wholly before a move on the old folder or wholly after it on the new one, and never works on a
// folder it resolved before the move, whose items the move deletes (or whose settings a later
// load would take for a relocation and move everything back).
//
// A thread that holds a use (or runs the move) passes at once when it asks again, so a command
// may resolve the folders as often as it likes. A hold may end on any thread: it is given back for
// the thread that took it. A waiting move keeps new uses out, so a stream of
// note saves cannot hold it off.

#include "core/error.hpp"
#include "core/paths.hpp"

#include <thread>

namespace velm {

class DataDirUse {
  public:
    DataDirUse(DataDirUse&& other) noexcept;
    DataDirUse& operator=(DataDirUse&&) = delete;
    ~DataDirUse();
    const AppPaths& paths() const { return m_paths; }

  private:
    friend Result<DataDirUse> use_data_dir();
    friend DataDirUse hold_data_dir();
    DataDirUse(AppPaths paths, std::thread::id owner) : m_paths(std::move(paths)), m_owner(owner) {}
    AppPaths m_paths;
    std::thread::id m_owner; // the thread the use counts for, wherever the hold ends
    bool m_held = false;
};

// Waits while a move runs or waits to run, then resolves the folders (resolve_app_paths).
Result<DataDirUse> use_data_dir();
// The same hold without resolving (for a caller that resolves later, inside it).
DataDirUse hold_data_dir();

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
} // namespace test_hooks

} // namespace velm
