#pragma once
// A clock that moves only when a test moves it, and a scripted transport, for running the session
// task's waits and limits without a network or real time.

#include "dictation/session.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velm::dictation::test {

using namespace std::chrono_literals;

class FakeClock final : public SessionClock {
  public:
    time_point now() override {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_now;
    }

    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline,
                    const std::function<bool()>& ready) override {
        while (!ready()) {
            if (now() >= deadline)
                return false;
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_sleeper = Sleeper{lock.mutex(), &wake, deadline};
            }
            m_changed.notify_all();
            wake.wait(lock);
            std::lock_guard<std::mutex> hold(m_mutex);
            m_sleeper.reset();
        }
        return true;
    }

    time_point start() const { return m_start; }

    // Waits until the task sleeps towards exactly `deadline`, then moves the time there and wakes
    // it; false when it never does. `while_held` runs under the task's own mutex first, so what it
    // changes is seen in the same wake-up.
    bool advance_to(time_point deadline, const std::function<void()>& while_held = {}) {
        Sleeper sleeper;
        {
            std::unique_lock<std::mutex> hold(m_mutex);
            bool asleep =
                m_changed.wait_for(hold, 20s, [&] { return m_sleeper && m_sleeper->deadline == deadline; });
            if (!asleep)
                return false;
            sleeper = *m_sleeper;
        }
        {
            std::lock_guard<std::mutex> task_lock(*sleeper.mutex);
            if (while_held)
                while_held();
            std::lock_guard<std::mutex> hold(m_mutex);
            m_now = std::max(m_now, deadline);
        }
        sleeper.wake->notify_all();
        return true;
    }

  private:
    struct Sleeper {
        std::mutex* mutex = nullptr;
        std::condition_variable* wake = nullptr;
        time_point deadline{};
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    time_point m_start = std::chrono::steady_clock::time_point(1000h);
    time_point m_now = m_start;
    std::optional<Sleeper> m_sleeper;
};

// What the fake transport did, and how it answers; outlives the transport the task drops.
struct TransportScript {
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<SessionSignals> signals;

    // Answers: connect reports this at once (nullopt: never); sends succeed at once unless
    // `hang_sends`.
    std::optional<bool> connect_answer = true;
    bool hang_sends = false;
    // Called (without the lock) after each text frame was accepted, with the frame.
    std::function<void(const std::string&)> on_text;
    // Called when the task drops the transport.
    std::function<void()> on_drop;

    std::string url;
    std::vector<std::string> texts;
    int reads_requested = 0;
    bool dropped = false;

    template <typename P> bool wait(P done) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, 20s, done);
    }
    void push(SocketEvent::Kind kind, std::string data = {}) {
        signals->report_message(SocketEvent{kind, std::move(data)});
    }
    void push_text(std::string text) { push(SocketEvent::Kind::text, std::move(text)); }
};

class FakeTransport final : public SpeechTransport {
  public:
    explicit FakeTransport(std::shared_ptr<TransportScript> script) : m_script(std::move(script)) {}
    ~FakeTransport() override {
        std::function<void()> on_drop;
        {
            std::lock_guard<std::mutex> hold(m_script->mutex);
            m_script->dropped = true;
            on_drop = m_script->on_drop;
        }
        m_script->changed.notify_all();
        if (on_drop)
            on_drop();
    }
    void start_connect(const std::string& url) override {
        std::optional<bool> answer;
        {
            std::lock_guard<std::mutex> hold(m_script->mutex);
            m_script->url = url;
            answer = m_script->connect_answer;
        }
        m_script->changed.notify_all();
        if (answer)
            m_script->signals->report_connect(*answer);
    }
    void start_send_text(std::uint64_t serial, std::string text) override {
        bool hang = false;
        std::function<void(const std::string&)> on_text;
        {
            std::lock_guard<std::mutex> hold(m_script->mutex);
            m_script->texts.push_back(text);
            hang = m_script->hang_sends;
            on_text = m_script->on_text;
        }
        m_script->changed.notify_all();
        if (hang)
            return;
        m_script->signals->report_send(serial, true);
        if (on_text)
            on_text(text);
    }
    void read_next() override {
        {
            std::lock_guard<std::mutex> hold(m_script->mutex);
            ++m_script->reads_requested;
        }
        m_script->changed.notify_all();
    }

  private:
    std::shared_ptr<TransportScript> m_script;
};

} // namespace velm::dictation::test
