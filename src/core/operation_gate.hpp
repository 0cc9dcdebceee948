#pragma once
// The MCP server's operation gate: every MCP tool call holds it for its whole run, and the
// data-folder move holds it while it moves the data, so no tool reads or writes notes mid-move.
// It guards one value, whether the MCP server is switched on.
//
// A holder abandoned by an unexpected fault (an exception unwinding through the guard) marks the
// gate damaged; from then on taking it fails at once, because what it guards may be half done.

#include "core/error.hpp"

#include <atomic>
#include <exception>
#include <mutex>

namespace velm {

class OperationGate {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept
            : m_gate(std::exchange(other.m_gate, nullptr)), m_lock(std::move(other.m_lock)),
              m_uncaught(other.m_uncaught) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (m_gate && std::uncaught_exceptions() > m_uncaught)
                m_gate->m_poisoned.store(true);
        }
        bool& enabled() { return m_gate->m_enabled; }

      private:
        friend class OperationGate;
        explicit Guard(OperationGate* gate)
            : m_gate(gate), m_lock(gate->m_mutex), m_uncaught(std::uncaught_exceptions()) {}
        OperationGate* m_gate;
        std::unique_lock<std::mutex> m_lock;
        int m_uncaught;
    };

    // Waits while another holder has the gate; "mcpState" "MCP 状态不可用" once it is damaged.
    Result<Guard> lock() {
        if (m_poisoned.load())
            return fail("mcpState", "MCP 状态不可用");
        Guard guard(this);
        if (m_poisoned.load())
            return fail("mcpState", "MCP 状态不可用");
        return guard;
    }

    bool poisoned() const { return m_poisoned.load(); }
    void poison() { m_poisoned.store(true); }

  private:
    std::mutex m_mutex;
    std::atomic<bool> m_poisoned{false};
    bool m_enabled = false;
};

} // namespace velm
