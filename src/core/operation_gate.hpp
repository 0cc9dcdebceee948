#pragma once
// The MCP server's operation gate: every MCP tool call holds it for its whole run, and the
// data-folder move holds it while it moves the data, so no tool reads or writes notes mid-move.
// It guards one value, whether the MCP server is switched on.
//
// A holder abandoned by an unexpected fault (an exception unwinding through the guard) marks the
// gate damaged; from then on taking it fails at once, because what it guards may be half done.

#include "core/error.hpp"
#include "core/poisonable_lock.hpp"

#include <utility>

namespace velm {

class OperationGate {
  public:
    class Guard {
      public:
        bool& enabled() { return *m_enabled; }

      private:
        friend class OperationGate;
        Guard(PoisonableLock::Guard lock, bool& enabled) : m_lock(std::move(lock)), m_enabled(&enabled) {}
        PoisonableLock::Guard m_lock;
        bool* m_enabled;
    };

    // Waits while another holder has the gate; "mcpState" "MCP 状态不可用" once it is damaged.
    Result<Guard> lock() {
        auto held = m_lock.lock();
        if (!held)
            return fail(std::move(held).error());
        return Guard(std::move(*held), m_enabled);
    }

    bool poisoned() const { return m_lock.poisoned(); }
    void poison() { m_lock.poison(); }

  private:
    PoisonableLock m_lock{new_app_error("mcpState", "MCP 状态不可用")};
    bool m_enabled = false;
};

} // namespace velm
