// The session task over a scripted transport and a clock of the test's own: the order of events,
// the frames sent, every limit (10 s connect, 30 s recording, 15 s result wait, 3 s send), the
// cancel flag waking every wait, closes and malformed service messages.

#include "core/deep_json.hpp"
#include "core/json_reader.hpp"
#include "dictation/session.hpp"
#include "dictation/speech_protocol.hpp"
#include "session_fakes.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace velm::dictation {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeTransport;
using test::TransportScript;
using Kind = SocketEvent::Kind;

std::string result_message(const std::string& text, int sn, int status = 1, bool ls = false) {
    nlohmann::json ws = nlohmann::json::array({{{"cw", nlohmann::json::array({{{"w", text}}})}}});
    nlohmann::json result = {{"sn", sn}, {"ws", ws}, {"ls", ls}};
    return nlohmann::json{{"code", 0}, {"data", {{"status", status}, {"result", result}}}}.dump();
}

class SessionTaskTest : public ::testing::Test {
  protected:
    SessionTaskTest() {
        m_state = std::make_shared<DictationState>();
        m_signals = std::make_shared<SessionSignals>();
        auto session = std::make_unique<DictationSession>();
        session->id = "s-1";
        session->owner_label = "main";
        session->audio_tx = std::make_unique<AudioSender>(m_signals);
        m_state->session = std::move(session);
        m_script = std::make_shared<TransportScript>();
        m_script->signals = m_signals;
    }
    ~SessionTaskTest() override {
        if (m_task.joinable()) {
            m_signals->cancel();
            m_task.join();
        }
    }

    // A fresh stored session and script for the next run of a table.
    void reset() {
        m_updates.clear();
        m_signals = std::make_shared<SessionSignals>();
        auto session = std::make_unique<DictationSession>();
        session->id = "s-1";
        session->owner_label = "main";
        session->audio_tx = std::make_unique<AudioSender>(m_signals);
        m_state->session = std::move(session);
        m_script = std::make_shared<TransportScript>();
        m_script->signals = m_signals;
    }

    void start() {
        SessionTask task;
        task.session_id = "s-1";
        task.credentials = Credentials{"5f3a9c21", "key", "secret"};
        task.signals = m_signals;
        task.state = m_state;
        task.clock = &m_clock;
        task.host = "iat-api.xfyun.cn";
        task.date = "Mon, 14 Dec 2026 14:47:38 GMT";
        auto script = m_script;
        task.transport = [script](std::shared_ptr<SessionSignals>) {
            return std::make_unique<FakeTransport>(script);
        };
        task.emit = [this](const DictationUpdate& update) {
            std::lock_guard<std::mutex> hold(m_mutex);
            bool last = update.status == "final" || update.status == "error" || update.status == "cancelled";
            if (last) {
                // The session is gone from the state before its last event, so a page may start anew.
                auto guard = m_state->lock.lock();
                m_removed_before_last = guard && !m_state->session;
            }
            m_updates.push_back(update);
        };
        m_task = std::thread([task = std::move(task)]() mutable { run_dictation_session(std::move(task)); });
    }

    void audio(std::size_t bytes = 1280) {
        ASSERT_EQ(m_signals->push_audio(std::vector<std::uint8_t>(bytes, 1)), SessionSignals::Push::queued);
    }
    void end() { ASSERT_EQ(m_signals->push_end(), SessionSignals::Push::queued); }
    bool wait_texts(std::size_t n) {
        return m_script->wait([&] { return m_script->texts.size() >= n; });
    }
    bool wait_recording() {
        auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                if (!m_updates.empty())
                    return m_updates.front().status == "recording";
            }
            std::this_thread::yield();
        }
        return false;
    }

    // Joins the task; the updates it sent.
    std::vector<DictationUpdate> finish() {
        m_task.join();
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_updates;
    }
    DictationUpdate last() {
        auto updates = finish();
        EXPECT_FALSE(updates.empty());
        EXPECT_TRUE(m_removed_before_last);
        return updates.empty() ? DictationUpdate{} : updates.back();
    }
    static void expect_error(const DictationUpdate& update, const std::string& message) {
        EXPECT_EQ(update.status, "error");
        EXPECT_EQ(update.message.value_or("<none>"), message);
        EXPECT_FALSE(update.text.has_value());
    }

    FakeClock m_clock;
    std::shared_ptr<DictationState> m_state;
    std::shared_ptr<SessionSignals> m_signals;
    std::shared_ptr<TransportScript> m_script;
    std::thread m_task;
    std::mutex m_mutex;
    std::vector<DictationUpdate> m_updates;
    bool m_removed_before_last = false;
};

TEST_F(SessionTaskTest, UtteranceGoesOutAsFramesAndComesBackAsPartialsAndFinal) {
    m_script->on_text = [this](const std::string& text) {
        if (text == k_last_frame) {
            m_script->push_text(result_message("你好", 0));
            m_script->push_text(result_message("世界 ", 1, 2));
        }
    };
    start();
    ASSERT_TRUE(wait_recording());
    audio();
    audio(2);
    end();
    auto updates = finish();
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0].status, "recording");
    EXPECT_FALSE(updates[0].text || updates[0].message);
    EXPECT_EQ(updates[1].status, "partial");
    EXPECT_EQ(updates[1].text, "你好");
    // The final message's own result emits no partial; the final text is trimmed.
    EXPECT_EQ(updates[2].status, "final");
    EXPECT_EQ(updates[2].text, "你好世界");
    EXPECT_TRUE(m_removed_before_last);

    ASSERT_EQ(m_script->texts.size(), 3u);
    auto first = nlohmann::json::parse(m_script->texts[0]);
    EXPECT_EQ(first["data"]["status"], 0);
    EXPECT_EQ(first["common"]["app_id"], "5f3a9c21");
    auto second = nlohmann::json::parse(m_script->texts[1]);
    EXPECT_EQ(second["data"]["status"], 1);
    EXPECT_FALSE(second.contains("business"));
    EXPECT_EQ(second["data"]["audio"], "AQE=");
    EXPECT_EQ(m_script->texts[2], k_last_frame);
    EXPECT_EQ(m_script->url, sign_speech_url(Credentials{"5f3a9c21", "key", "secret"}, "iat-api.xfyun.cn",
                                             "Mon, 14 Dec 2026 14:47:38 GMT")
                                 .value());
    EXPECT_TRUE(m_script->dropped);
}

TEST_F(SessionTaskTest, ConnectionAttemptIsLimitedTo10Seconds) {
    m_script->connect_answer.reset();
    start();
    ASSERT_TRUE(m_clock.advance_to(m_clock.start() + 10s));
    auto updates = finish();
    ASSERT_EQ(updates.size(), 1u); // no "recording" before a connection stands
    expect_error(updates.back(), "语音连接超时，请重试");
}

TEST_F(SessionTaskTest, FailedConnectionAndCancelWhileConnecting) {
    m_script->connect_answer = false;
    start();
    expect_error(last(), "语音连接失败，请检查讯飞配置和网络");
}

TEST_F(SessionTaskTest, CancelWakesTheConnectionWait) {
    m_script->connect_answer.reset();
    start();
    ASSERT_TRUE(m_script->wait([&] { return !m_script->url.empty(); }));
    m_signals->cancel();
    auto update = last();
    EXPECT_EQ(update.status, "cancelled");
    EXPECT_EQ(m_clock.now(), m_clock.start()); // no limit had to pass
}

TEST_F(SessionTaskTest, CancelledBeforeStartNeverConnects) {
    m_signals->cancel();
    start();
    EXPECT_EQ(last().status, "cancelled");
    EXPECT_EQ(m_script->url, "");
}

TEST_F(SessionTaskTest, AtThirtySecondsQueuedChunksDrainThenTheLastFrameThen15SecondsWait) {
    start();
    ASSERT_TRUE(wait_recording());
    audio();
    ASSERT_TRUE(wait_texts(1));
    // Two chunks and an end marker are still queued when the recording limit passes.
    ASSERT_TRUE(m_clock.advance_to(m_clock.start() + 30s, [&] {
        m_signals->queue.push_back(
            DictationInput{DictationInput::Kind::audio, std::vector<std::uint8_t>(4, 2)});
        m_signals->queue.push_back(DictationInput{DictationInput::Kind::end, {}});
        m_signals->queue.push_back(
            DictationInput{DictationInput::Kind::audio, std::vector<std::uint8_t>(4, 3)});
    }));
    ASSERT_TRUE(wait_texts(4));
    {
        auto guard = m_state->lock.lock();
        ASSERT_TRUE(m_state->session);
        EXPECT_TRUE(m_state->session->ending); // later chunks are dropped by the command
    }
    EXPECT_EQ(m_signals->push_audio({1, 2}), SessionSignals::Push::full_or_closed);
    EXPECT_EQ(nlohmann::json::parse(m_script->texts[1])["data"]["audio"], "AgICAg==");
    EXPECT_EQ(nlohmann::json::parse(m_script->texts[2])["data"]["audio"], "AwMDAw==");
    EXPECT_EQ(m_script->texts[3], k_last_frame);
    ASSERT_TRUE(m_clock.advance_to(m_clock.start() + 45s));
    expect_error(last(), "语音识别超时，请重试");
}

TEST_F(SessionTaskTest, NoAudioBeforeTheEndOrTheLimit) {
    start();
    ASSERT_TRUE(wait_recording());
    end();
    expect_error(last(), "没有录到声音，请按住后说话");
    EXPECT_TRUE(m_script->texts.empty());
}

TEST_F(SessionTaskTest, RecordingLimitWithoutAudioIsNoAudio) {
    start();
    ASSERT_TRUE(wait_recording());
    ASSERT_TRUE(m_clock.advance_to(m_clock.start() + 30s));
    expect_error(last(), "没有录到声音，请按住后说话");
}

TEST_F(SessionTaskTest, ResultWaitIs15SecondsAfterTheLastFrame) {
    start();
    ASSERT_TRUE(wait_recording());
    audio();
    ASSERT_TRUE(wait_texts(1));
    end();
    ASSERT_TRUE(wait_texts(2));
    // The last frame went out at the start time: the wait ends 15 s later, not at T0 + 45 s.
    ASSERT_TRUE(m_clock.advance_to(m_clock.start() + 15s));
    expect_error(last(), "语音识别超时，请重试");
}

TEST_F(SessionTaskTest, CancelDuringASendEndsAtOnce) {
    m_script->hang_sends = true;
    start();
    ASSERT_TRUE(wait_recording());
    audio();
    ASSERT_TRUE(wait_texts(1));
    m_signals->cancel();
    EXPECT_EQ(last().status, "cancelled");
    EXPECT_EQ(m_clock.now(), m_clock.start());
}

TEST_F(SessionTaskTest, SendNotDoneIn3SecondsIsAnInterruption) {
    m_script->hang_sends = true;
    start();
    ASSERT_TRUE(wait_recording());
    audio();
    ASSERT_TRUE(wait_texts(1));
    ASSERT_TRUE(m_clock.advance_to(m_clock.start() + 3s));
    expect_error(last(), "语音连接中断，请重试");
}

TEST_F(SessionTaskTest, BinaryMessagesAreIgnoredAndEachMessageAsksForOneRead) {
    start();
    ASSERT_TRUE(wait_recording());
    m_script->push(Kind::binary, "y");
    m_script->push_text(result_message("好", 0, 1));
    m_script->push_text(result_message("好", 0, 2));
    auto update = last();
    EXPECT_EQ(update.status, "final");
    EXPECT_EQ(update.text, "好");
    // One read asked for after each message handled (the final one ends the session instead).
    EXPECT_EQ(m_script->reads_requested, 2);
}

TEST_F(SessionTaskTest, SocketEndings) {
    struct Case {
        Kind kind;
        const char* message;
    };
    for (Case c : {Case{Kind::close, "语音连接提前结束，请重试"}, Case{Kind::eof, "语音连接提前结束，请重试"},
                   Case{Kind::error, "语音连接中断，请重试"}}) {
        reset();
        start();
        ASSERT_TRUE(wait_recording());
        m_script->push(c.kind);
        expect_error(last(), c.message);
    }
}

TEST_F(SessionTaskTest, ServiceMessagesThatEndTheSession) {
    std::string at_limit = R"({"code":0})";
    at_limit += std::string(65536 - at_limit.size(), ' ');
    struct Case {
        std::string text;
        const char* message; // nullptr: the session goes on
    };
    std::vector<Case> cases = {
        {at_limit, nullptr},
        {at_limit + " ", "语音识别返回异常，请重试"},
        {"{not json", "语音识别返回异常，请重试"},
        {R"({"code":0,"message":"no data"})", nullptr},
        {R"({"code":10105,"data":{}})", "语音识别失败，请检查讯飞账号后重试"},
        {R"({"code":0.0,"data":{}})", "语音识别失败，请检查讯飞账号后重试"},
        {R"({"code":"0","data":{}})", "语音识别失败，请检查讯飞账号后重试"},
        {R"({"data":{"status":1}})", "语音识别失败，请检查讯飞账号后重试"},
        {R"({"code":0,"data":{"status":1,"result":{"sn":10001}}})", "语音识别返回异常，请重试"},
        {R"({"code":0,"data":{"status":2,"result":{"sn":0,"ws":[{"cw":[{"w":"  "}]}]}}})",
         "没有听清，请重试"},
        {R"({"code":0,"data":{"status":2}})", "没有听清，请重试"},
    };
    // Nested up to the readers' one depth limit, the message object included, and past it.
    using velm::test::Nest;
    for (Nest kind : {Nest::arrays, Nest::objects}) {
        auto nested = [&](std::size_t depth) { return R"({"code":0,"extra":)" + velm::test::nested_json(depth, kind) + "}"; };
        cases.push_back({nested(json::kMaxJsonDepth - 1), nullptr});
        cases.push_back({nested(json::kMaxJsonDepth), "语音识别返回异常，请重试"});
    }
    cases.push_back({R"({"code":0,"extra":)" + velm::test::nested_json(30000, Nest::arrays) + "}", "语音识别返回异常，请重试"});
    for (const auto& c : cases) {
        reset();
        start();
        ASSERT_TRUE(wait_recording());
        m_script->push_text(c.text);
        if (c.message) {
            expect_error(last(), c.message);
        } else {
            m_script->push_text(result_message("还在", 0, 2));
            EXPECT_EQ(last().status, "final") << c.text.substr(0, 40);
        }
    }
}

TEST_F(SessionTaskTest, UnchangedTranscriptEmitsNoPartial) {
    start();
    ASSERT_TRUE(wait_recording());
    m_script->push_text(result_message("一", 0));
    m_script->push_text(result_message("一", 0));
    m_script->push_text(result_message("二", 1));
    m_script->push_text(
        R"({"code":0,"data":{"status":1,"result":{"sn":2,"ws":[{"cw":[{"w":"三"}]}],"ls":true}}})");
    auto updates = finish();
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(updates[1].text, "一");
    EXPECT_EQ(updates[2].text, "一二");
    EXPECT_EQ(updates[3].status, "final"); // ls true marks the last result
    EXPECT_EQ(updates[3].text, "一二三");
}

TEST_F(SessionTaskTest, CancelAfterTheFinalTranscriptTurnsItIntoCancelled) {
    m_script->on_drop = [this] { m_signals->cancel(); };
    start();
    ASSERT_TRUE(wait_recording());
    m_script->push_text(result_message("完成", 0, 2));
    auto update = last();
    EXPECT_EQ(update.status, "cancelled");
    EXPECT_FALSE(update.text.has_value());
}

TEST_F(SessionTaskTest, SendersGoneIsCancelled) {
    start();
    ASSERT_TRUE(wait_recording());
    {
        auto guard = m_state->lock.lock();
        m_state->session.reset();
    }
    EXPECT_EQ(finish().back().status, "cancelled");
}

TEST_F(SessionTaskTest, DamagedStateLockLeavesTheSessionInPlace) {
    start();
    ASSERT_TRUE(wait_recording());
    m_state->lock.poison();
    m_signals->cancel();
    EXPECT_EQ(finish().back().status, "cancelled");
    EXPECT_TRUE(m_state->session != nullptr);
}

} // namespace
} // namespace velm::dictation
