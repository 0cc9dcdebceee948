#include "shell/command_call.hpp"

#include <atomic>
#include <mutex>

namespace velm::shell {

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
    auto lower = [](unsigned char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = lower(static_cast<unsigned char>(a[i]));
        unsigned char y = lower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

struct Responder::State {
    Sink sink;
    std::atomic<bool> answered{false};
    void send(bool ok, AnswerValue value) {
        bool expected = false;
        if (!answered.compare_exchange_strong(expected, true))
            return;
        if (sink)
            sink(ok, std::move(value));
        sink = nullptr;
    }
};

Responder::Responder(Sink sink) : m_state(std::make_shared<State>()) { m_state->sink = std::move(sink); }

Responder::~Responder() {
    if (m_state && !m_state->answered.load())
        m_state->send(false, AnswerValue("command ended without an answer"));
}

void Responder::resolve(AnswerValue value) {
    if (m_state)
        m_state->send(true, std::move(value));
}

void Responder::reject(AnswerValue value) {
    if (m_state)
        m_state->send(false, std::move(value));
}

bool Responder::answered() const { return !m_state || m_state->answered.load(); }

} // namespace velm::shell
