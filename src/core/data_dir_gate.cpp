#include "core/data_dir_gate.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace velm {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int uses = 0;
    int changes_waiting = 0;
    bool changing = false;
};

Gate& gate() {
    static Gate instance;
    return instance;
}

// Per thread: uses held, and whether this thread runs the move.
thread_local int t_uses = 0;
thread_local bool t_changing = false;

void enter_use() {
    if (t_uses++ > 0 || t_changing)
        return;
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.changed.wait(lock, [&] { return !g.changing && g.changes_waiting == 0; });
    ++g.uses;
}

void leave_use() {
    if (--t_uses > 0 || t_changing)
        return;
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    if (--g.uses == 0)
        g.changed.notify_all();
}

} // namespace

DataDirUse::DataDirUse(DataDirUse&& other) noexcept
    : m_paths(std::move(other.m_paths)), m_held(std::exchange(other.m_held, false)) {}

DataDirUse::~DataDirUse() {
    if (m_held)
        leave_use();
}

DataDirUse hold_data_dir() {
    enter_use();
    return DataDirUse(AppPaths{});
}

Result<DataDirUse> use_data_dir() {
    DataDirUse use = hold_data_dir();
    use.m_paths = VELM_TRY(resolve_app_paths());
    return use;
}

DataDirChange::DataDirChange(DataDirChange&& other) noexcept : m_held(std::exchange(other.m_held, false)) {}

DataDirChange::~DataDirChange() {
    if (!m_held)
        return;
    t_changing = false;
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    g.changing = false;
    g.changed.notify_all();
}

DataDirChange change_data_dir_exclusively() {
    Gate& g = gate();
    {
        std::unique_lock lock(g.mutex);
        ++g.changes_waiting;
        g.changed.wait(lock, [&] { return !g.changing && g.uses == 0; });
        --g.changes_waiting;
        g.changing = true;
    }
    t_changing = true;
    return DataDirChange();
}

} // namespace velm
