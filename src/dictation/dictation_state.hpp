#pragma once
// The managed dictation state and what a running session shares with the commands: the bounded
// audio queue, the cancel flag and the task's own inbox, all behind one mutex and one condition
// variable so that a single wait in the session task wakes for whichever of them changes.

#include "core/poisonable_lock.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velm::dictation {

inline constexpr std::size_t k_audio_queue_capacity = 256;
inline constexpr std::size_t k_max_chunk_bytes = 1280;
inline constexpr std::uint64_t k_max_session_bytes = 960000;

struct DictationInput {
    enum class Kind { audio, end };
    Kind kind = Kind::audio;
    std::vector<std::uint8_t> bytes;
};

// What the transport reports to the session task.
struct SocketEvent {
    enum class Kind { text, binary, close, eof, error };
    Kind kind = Kind::text;
    std::string data;
};

// Shared by the stored session (the commands' side) and its task. Every member is guarded by
// `mutex`; every change notifies `wake`.
class SessionSignals {
  public:
    enum class Push { queued, full_or_closed };

    // Commands' side.
    Push push_audio(std::vector<std::uint8_t> bytes);
    Push push_end();
    // Only ever goes from false to true; wakes the task.
    void cancel();
    bool cancelled();
    // The stored session's sending end going away (the session left the state).
    void close_senders();

    // Task's side: the receiver stops taking items; later pushes fail.
    void close_receiver();

    // Transport's side, from any thread.
    void report_connect(bool ok);
    void report_send(std::uint64_t serial, bool ok);
    void report_message(SocketEvent event);

    std::mutex mutex;
    std::condition_variable wake;
    bool is_cancelled = false;
    std::deque<DictationInput> queue;
    bool receiver_closed = false;
    bool senders_gone = false;
    std::deque<SocketEvent> inbox;
    std::optional<bool> connect_result;
    std::uint64_t send_serial = 0;   // the send being waited for
    std::optional<bool> send_result; // the outcome of send `send_serial`

  private:
    Push push(DictationInput item);
};

// Holds the session's sending end: when the stored session goes, its senders are gone.
class AudioSender {
  public:
    explicit AudioSender(std::shared_ptr<SessionSignals> signals) : m_signals(std::move(signals)) {}
    AudioSender(const AudioSender&) = delete;
    AudioSender& operator=(const AudioSender&) = delete;
    ~AudioSender() {
        if (m_signals)
            m_signals->close_senders();
    }
    SessionSignals& operator*() const { return *m_signals; }
    SessionSignals* operator->() const { return m_signals.get(); }

  private:
    std::shared_ptr<SessionSignals> m_signals;
};

struct DictationSession {
    std::string id;
    std::string owner_label;
    std::unique_ptr<AudioSender> audio_tx;
    std::uint64_t accepted_bytes = 0;
    bool ending = false;

    SessionSignals& signals() const { return **audio_tx; }
};

// Admits one dictation session at a time, in the whole application.
// A holder that leaves by an exception poisons the lock: every later command fails with its
// message, because the session slot may be half changed.
struct DictationState {
    PoisonableLock lock{new_app_error("dictationState", "语音输入状态不可用")};
    std::unique_ptr<DictationSession> session; // guarded by `lock`
};

} // namespace velm::dictation
