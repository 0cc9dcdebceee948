#include "core/data_dir_gate.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace velm {

namespace {

// The uses are counted per thread, in the gate itself; a use begins and ends on its thread (it
// is a scope), so the thread that ends it is the one it counts for.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::thread::id, int> held; // uses held, by the thread that took them
    int changes_waiting = 0;
    int uses_waiting = 0;
    bool changing = false;
    std::thread::id changer;
};

Gate& gate() {
    static Gate instance;
    return instance;
}

// Answers whether the use counts (false inside the move, which holds the folder itself).
bool enter_use(std::thread::id owner) {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    if (g.changing && g.changer == owner)
        return false;
    if (auto mine = g.held.find(owner); mine != g.held.end()) {
        ++mine->second; // a thread that holds a use passes at once
        return true;
    }
    ++g.uses_waiting;
    g.changed.wait(lock, [&] { return !g.changing && g.changes_waiting == 0; });
    --g.uses_waiting;
    g.held[owner] = 1;
    return true;
}

void leave_use(std::thread::id owner) {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    auto mine = g.held.find(owner);
    if (mine == g.held.end() || --mine->second > 0)
        return;
    g.held.erase(mine);
    if (g.held.empty())
        g.changed.notify_all();
}

} // namespace

DataDirUse::DataDirUse() : m_counted(enter_use(std::this_thread::get_id())) {}

DataDirUse::~DataDirUse() {
    if (m_counted)
        leave_use(std::this_thread::get_id());
}

DataDirChange::DataDirChange(DataDirChange&& other) noexcept : m_held(std::exchange(other.m_held, false)) {}

DataDirChange::~DataDirChange() {
    if (!m_held)
        return;
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    g.changing = false;
    g.changer = {};
    g.changed.notify_all();
}

DataDirChange change_data_dir_exclusively() {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    ++g.changes_waiting;
    g.changed.wait(lock, [&] { return !g.changing && g.held.empty(); });
    --g.changes_waiting;
    g.changing = true;
    g.changer = std::this_thread::get_id();
    return DataDirChange();
}

namespace test_hooks {
int data_dir_changes_waiting() {
    std::lock_guard lock(gate().mutex);
    return gate().changes_waiting;
}
int data_dir_uses_waiting() {
    std::lock_guard lock(gate().mutex);
    return gate().uses_waiting;
}
} // namespace test_hooks

} // namespace velm
