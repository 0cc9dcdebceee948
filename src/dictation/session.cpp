#include "dictation/session.hpp"

#include "core/json_reader.hpp"
#include "core/unicode_text.hpp"
#include "dictation/speech_protocol.hpp"

#include <exception>

namespace velm::dictation {

namespace {

using namespace std::chrono_literals;
using time_point = SessionClock::time_point;

constexpr auto k_connect_limit = 10s;
constexpr auto k_recording_limit = 30s;
constexpr auto k_result_wait = 15s;
constexpr auto k_send_limit = 3s;

constexpr std::string_view k_create_failed = "无法创建语音连接";
constexpr std::string_view k_connect_failed = "语音连接失败，请检查讯飞配置和网络";
constexpr std::string_view k_connect_timeout = "语音连接超时，请重试";
constexpr std::string_view k_disconnected = "语音连接中断，请重试";
constexpr std::string_view k_ended_early = "语音连接提前结束，请重试";
constexpr std::string_view k_invalid_response = "语音识别返回异常，请重试";
constexpr std::string_view k_recognition_failed = "语音识别失败，请检查讯飞账号后重试";
constexpr std::string_view k_no_audio = "没有录到声音，请按住后说话";
constexpr std::string_view k_recognition_timeout = "语音识别超时，请重试";
constexpr std::string_view k_not_understood = "没有听清，请重试";

class SteadyClock final : public SessionClock {
  public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline,
                    const std::function<bool()>& ready) override {
        return wake.wait_until(lock, deadline, ready);
    }
};

struct Outcome {
    enum class Kind { final_text, error, cancelled };
    Kind kind = Kind::cancelled;
    std::string text; // the transcript or the message

    static Outcome cancelled() { return {Kind::cancelled, {}}; }
    static Outcome error(std::string_view message) { return {Kind::error, std::string(message)}; }
    static Outcome final_text(std::string text) { return {Kind::final_text, std::move(text)}; }
};
// nullopt: go on.
using Step = std::optional<Outcome>;

class Session {
  public:
    explicit Session(SessionTask& task)
        : m_task(task), m_clock(task.clock ? *task.clock : steady_session_clock()), m_signals(*task.signals) {
    }

    Outcome run() {
        std::string date = m_task.date.empty() ? rfc1123_date(std::chrono::system_clock::now()) : m_task.date;
        auto url = sign_speech_url(m_task.credentials, m_task.host, date);
        if (!url)
            return Outcome::error(k_create_failed);
        if (m_signals.cancelled())
            return Outcome::cancelled();

        time_point t0 = m_clock.now();
        m_recording_deadline = t0 + k_recording_limit;
        if (Step step = connect(*url, t0 + k_connect_limit))
            return *step;

        emit("recording");
        m_result_deadline = t0 + k_recording_limit + k_result_wait;
        return loop();
    }

    // The socket goes first, so nothing is sent once the outcome is known.
    void drop_transport() { m_transport.reset(); }

  private:
    Step connect(const std::string& url, time_point deadline) {
        m_transport = m_task.transport ? m_task.transport(m_task.signals) : nullptr;
        if (!m_transport)
            return Outcome::error(k_connect_failed);
        m_transport->start_connect(url);
        std::unique_lock<std::mutex> lock(m_signals.mutex);
        m_clock.wait_until(lock, m_signals.wake, deadline,
                           [&] { return m_signals.is_cancelled || m_signals.connect_result.has_value(); });
        if (m_signals.is_cancelled)
            return Outcome::cancelled();
        if (!m_signals.connect_result)
            return Outcome::error(k_connect_timeout);
        if (!*m_signals.connect_result)
            return Outcome::error(k_connect_failed);
        return std::nullopt;
    }

    Outcome loop() {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_signals.mutex);
            time_point deadline = m_ending ? m_result_deadline : m_recording_deadline;
            auto queue_ready = [&] {
                return !m_ending && (!m_signals.queue.empty() || m_signals.senders_gone);
            };
            auto input_ready = [&] { return !m_signals.inbox.empty() || queue_ready(); };
            m_clock.wait_until(lock, m_signals.wake, deadline,
                               [&] { return m_signals.is_cancelled || input_ready(); });
            if (m_signals.is_cancelled)
                return Outcome::cancelled();
            if (m_clock.now() >= deadline) {
                lock.unlock();
                if (m_ending)
                    return Outcome::error(k_recognition_timeout);
                if (Step step = recording_deadline_passed())
                    return *step;
                continue;
            }
            bool socket_ready = !m_signals.inbox.empty();
            if (socket_ready && (m_prefer_socket || !queue_ready())) {
                SocketEvent event = std::move(m_signals.inbox.front());
                m_signals.inbox.pop_front();
                lock.unlock();
                m_prefer_socket = false;
                if (Step step = socket_message(event))
                    return *step;
                m_transport->read_next();
                continue;
            }
            if (m_signals.queue.empty())
                return Outcome::cancelled(); // every sender is gone
            DictationInput item = std::move(m_signals.queue.front());
            m_signals.queue.pop_front();
            lock.unlock();
            m_prefer_socket = true;
            if (Step step = audio_item(item))
                return *step;
        }
    }

    Step recording_deadline_passed() {
        {
            auto guard = m_task.state->lock.lock();
            if (guard && m_task.state->session && m_task.state->session->id == m_task.session_id)
                m_task.state->session->ending = true;
        }
        m_signals.close_receiver();
        for (;;) {
            DictationInput item;
            {
                std::lock_guard<std::mutex> hold(m_signals.mutex);
                if (m_signals.queue.empty())
                    break;
                item = std::move(m_signals.queue.front());
                m_signals.queue.pop_front();
            }
            if (item.kind == DictationInput::Kind::end)
                continue;
            if (Step step = send_audio(item))
                return step;
        }
        if (m_first_frame_pending)
            return Outcome::error(k_no_audio);
        return send_last_frame();
    }

    Step audio_item(const DictationInput& item) {
        if (item.kind == DictationInput::Kind::audio)
            return send_audio(item);
        if (m_first_frame_pending)
            return Outcome::error(k_no_audio);
        if (Step step = send_last_frame())
            return step;
        m_signals.close_receiver();
        return std::nullopt;
    }

    Step send_audio(const DictationInput& item) {
        auto frame = build_speech_frame(m_task.credentials.app_id, item.bytes, m_first_frame_pending);
        if (Step step = send(frame_text(frame)))
            return step;
        m_first_frame_pending = false;
        return std::nullopt;
    }

    Step send_last_frame() {
        if (Step step = send(std::string(k_last_frame)))
            return step;
        m_ending = true;
        m_result_deadline = m_clock.now() + k_result_wait;
        return std::nullopt;
    }

    // One text frame, limited to 3 s; a cancel ends the wait at once.
    Step send(std::string data) {
        std::uint64_t serial = 0;
        {
            std::lock_guard<std::mutex> hold(m_signals.mutex);
            if (m_signals.is_cancelled)
                return Outcome::cancelled();
            serial = ++m_signals.send_serial;
            m_signals.send_result.reset();
        }
        m_transport->start_send_text(serial, std::move(data));
        time_point deadline = m_clock.now() + k_send_limit;
        std::unique_lock<std::mutex> lock(m_signals.mutex);
        m_clock.wait_until(lock, m_signals.wake, deadline,
                           [&] { return m_signals.is_cancelled || m_signals.send_result.has_value(); });
        if (m_signals.is_cancelled)
            return Outcome::cancelled();
        if (m_signals.send_result && *m_signals.send_result)
            return std::nullopt;
        return Outcome::error(k_disconnected);
    }

    Step socket_message(const SocketEvent& event) {
        switch (event.kind) {
        case SocketEvent::Kind::text:
            return text_message(event.data);
        case SocketEvent::Kind::binary:
            return std::nullopt;
        case SocketEvent::Kind::close:
        case SocketEvent::Kind::eof:
            return Outcome::error(k_ended_early);
        case SocketEvent::Kind::error:
            return Outcome::error(k_disconnected);
        }
        return std::nullopt;
    }

    Step text_message(const std::string& text) {
        if (text.size() > k_max_service_message)
            return Outcome::error(k_invalid_response);
        auto read = json::parse_json_value(text);
        if (!read)
            return Outcome::error(k_invalid_response);
        const nlohmann::json& message = *read;
        if (!message.is_object())
            return Outcome::error(k_recognition_failed);
        auto code = message.find("code");
        bool success =
            code != message.end() && code->is_number_integer() &&
            (code->is_number_unsigned() ? code->get<std::uint64_t>() == 0 : code->get<std::int64_t>() == 0);
        if (!success)
            return Outcome::error(k_recognition_failed);
        auto data = message.find("data");
        if (data == message.end())
            return std::nullopt;
        const nlohmann::json* result = nullptr;
        bool final_message = false;
        if (data->is_object()) {
            if (auto it = data->find("result"); it != data->end())
                result = &*it;
            if (auto status = data->find("status"); status != data->end() && status->is_number_integer())
                final_message = status->is_number_unsigned() ? status->get<std::uint64_t>() == 2
                                                             : status->get<std::int64_t>() == 2;
        }
        if (result && result->is_object()) {
            if (auto ls = result->find("ls"); ls != result->end() && ls->is_boolean() && ls->get<bool>())
                final_message = true;
        }
        if (result) {
            auto transcript = apply_speech_result(m_transcript, *result);
            if (!transcript)
                return Outcome::error(transcript.error());
            if (*transcript != m_transcript.last_text) {
                m_transcript.last_text = std::move(*transcript);
                if (!final_message)
                    emit("partial", m_transcript.last_text);
            }
        }
        if (!final_message)
            return std::nullopt;
        std::string trimmed(trim_white_space(m_transcript.last_text));
        if (trimmed.empty())
            return Outcome::error(k_not_understood);
        return Outcome::final_text(std::move(trimmed));
    }

    void emit(std::string_view status, std::optional<std::string> text = std::nullopt) {
        if (m_task.emit)
            m_task.emit(
                DictationUpdate{m_task.session_id, std::string(status), std::move(text), std::nullopt});
    }

    SessionTask& m_task;
    SessionClock& m_clock;
    SessionSignals& m_signals;
    std::unique_ptr<SpeechTransport> m_transport;
    time_point m_recording_deadline{};
    time_point m_result_deadline{};
    bool m_first_frame_pending = true;
    bool m_ending = false;
    bool m_prefer_socket = true;
    SpeechTranscript m_transcript;
};

} // namespace

SessionClock& steady_session_clock() {
    static SteadyClock clock;
    return clock;
}

nlohmann::ordered_json to_json(const DictationUpdate& update) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["sessionId"] = update.session_id;
    out["status"] = update.status;
    if (update.text)
        out["text"] = *update.text;
    if (update.message)
        out["message"] = *update.message;
    return out;
}

void run_dictation_session(SessionTask task) {
    Outcome outcome;
    {
        Session session(task);
        try {
            outcome = session.run();
        } catch (const std::exception&) {
            // Nothing may leave the task without its last event: the page would wait forever.
            outcome = Outcome::error(k_disconnected);
        }
        session.drop_transport();
    }
    {
        auto guard = task.state->lock.lock();
        if (guard && task.state->session && task.state->session->id == task.session_id)
            task.state->session.reset();
    }
    if (task.signals->cancelled())
        outcome = Outcome::cancelled();
    DictationUpdate last{task.session_id, "cancelled", std::nullopt, std::nullopt};
    if (outcome.kind == Outcome::Kind::final_text) {
        last.status = "final";
        last.text = std::move(outcome.text);
    } else if (outcome.kind == Outcome::Kind::error) {
        last.status = "error";
        last.message = std::move(outcome.text);
    }
    if (task.emit)
        task.emit(last);
}

} // namespace velm::dictation
