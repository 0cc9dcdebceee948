#pragma once
// The session task: signs and opens the speech connection, relays the queued audio as frames,
// merges the results and ends with exactly one "final", "error" or "cancelled" update.
//
// All waiting happens in one place, on the session's SessionSignals: the cancel flag, the audio
// queue, the transport's completions and messages all notify it, and every wait has a deadline
// read from a SessionClock, so a cancel wakes every wait and tests can run the limits on a clock of
// their own.

#include "dictation/credentials.hpp"
#include "dictation/dictation_state.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velm::dictation {

class SessionClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~SessionClock() = default;
    virtual time_point now() = 0;
    // Waits on `wake` (whose mutex `lock` holds) until `ready()` or the deadline has passed.
    // Returns ready().
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                            time_point deadline, const std::function<bool()>& ready) = 0;
};
SessionClock& steady_session_clock();

// The websocket as the task sees it. Completions and messages are reported into the session's
// SessionSignals (under its mutex, then notifying `wake`) from any thread:
//  - connect: `connect_result` = true or false;
//  - a send of serial N: `send_result` = true or false when `send_serial` is still N;
//  - every message read: one SocketEvent appended to `inbox`. After a message the transport reads
//    the next one only when asked with read_next(), so at most one message waits unread and one
//    read is in flight at a time.
// Control frames are the transport's own: it answers each ping with one pong of the same payload
// as part of reading, and reports neither pings nor pongs.
class SpeechTransport {
  public:
    virtual ~SpeechTransport() = default;
    virtual void start_connect(const std::string& url) = 0;
    virtual void start_send_text(std::uint64_t serial, std::string text) = 0;
    virtual void read_next() = 0;
};
using TransportFactory = std::function<std::unique_ptr<SpeechTransport>(std::shared_ptr<SessionSignals>)>;

struct DictationUpdate {
    std::string session_id;
    std::string status; // "recording", "partial", "final", "error", "cancelled"
    std::optional<std::string> text;
    std::optional<std::string> message;
};
// {"sessionId", "status", "text"?, "message"?} in this order.
nlohmann::ordered_json to_json(const DictationUpdate& update);
using UpdateSink = std::function<void(const DictationUpdate&)>;

struct SessionTask {
    std::string session_id;
    Credentials credentials;
    std::shared_ptr<SessionSignals> signals;
    std::shared_ptr<DictationState> state;
    UpdateSink emit;
    TransportFactory transport;
    SessionClock* clock = nullptr; // the steady clock when null
    std::string host;              // the speech service host
    std::string date;              // RFC 1123 date to sign with; now when empty
};

// Runs to completion: emits the updates, removes its session from the state, returns nothing.
void run_dictation_session(SessionTask task);

// The TLS websocket of the real service (Boost.Beast over OpenSSL): chain and host name checked
// against the system store (or SSL_CERT_FILE), SNI sent.
std::unique_ptr<SpeechTransport> make_tls_speech_transport(std::shared_ptr<SessionSignals> signals);

} // namespace velm::dictation
