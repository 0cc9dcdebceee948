#include "dictation/commands.hpp"
#include "notes/uuid.hpp"

#include <array>
#include <random>
#include <sys/random.h>

namespace velm::dictation {

namespace {

constexpr std::string_view k_busy = "已有语音输入正在进行，请稍后重试";
constexpr std::string_view k_not_configured = "请先在设置中配置讯飞语音输入";
constexpr std::string_view k_data_invalid = "语音数据格式不正确";
constexpr std::string_view k_session_missing = "缺少语音会话";
constexpr std::string_view k_session_ended = "语音会话已结束";
constexpr std::string_view k_too_long = "语音最长 30 秒，请分段输入";
constexpr std::string_view k_wrong_window = "语音会话不属于当前窗口";

std::unexpected<std::string> text_error(std::string_view message) {
    return std::unexpected(std::string(message));
}

// Cancels the session (it winds down as "cancelled"); the refused item is dropped.
std::unexpected<std::string> dictation_queue_full_error(DictationSession& session) {
    session.signals().cancel();
    return text_error("语音连接较慢，请重试");
}

bool visible_ascii(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    }
    return true;
}

} // namespace

std::string new_session_id() { return notes::new_uuid_v4(); }

TextResult<std::string> dictation_start(const std::shared_ptr<DictationState>& state,
                                        std::string_view window_label, const StartServices& services) {
    auto guard = state->lock.lock();
    if (!guard)
        return std::unexpected(std::move(guard).error().message);
    if (state->session)
        return text_error(k_busy);
    auto loaded = services.load_credentials ? services.load_credentials() : load_dictation_credentials();
    if (!loaded)
        return std::unexpected(std::move(loaded).error());
    if (!*loaded)
        return text_error(k_not_configured);

    auto signals = std::make_shared<SessionSignals>();
    auto session = std::make_unique<DictationSession>();
    session->id = new_session_id();
    session->owner_label = std::string(window_label);
    session->audio_tx = std::make_unique<AudioSender>(signals);
    std::string id = session->id;
    state->session = std::move(session);
    if (services.launch)
        services.launch(SessionStart{id, std::move(**loaded), std::move(signals), state});
    return id;
}

TextResult<void> dictation_audio(DictationState& state, std::string_view window_label,
                                 std::optional<std::span<const std::uint8_t>> body,
                                 std::optional<std::string_view> header) {
    if (!body || body->empty() || body->size() > k_max_chunk_bytes || body->size() % 2 != 0)
        return text_error(k_data_invalid);
    if (!header || !visible_ascii(*header))
        return text_error(k_session_missing);
    auto guard = state.lock.lock();
    if (!guard)
        return std::unexpected(std::move(guard).error().message);
    if (!state.session)
        return {}; // a late chunk after the session ended
    DictationSession& session = *state.session;
    if (*header != session.id || window_label != session.owner_label)
        return text_error(k_session_ended);
    if (session.ending || session.signals().cancelled())
        return {};
    if (session.accepted_bytes + body->size() > k_max_session_bytes) {
        session.signals().cancel();
        return text_error(k_too_long);
    }
    if (session.signals().push_audio(std::vector<std::uint8_t>(body->begin(), body->end())) !=
        SessionSignals::Push::queued)
        return dictation_queue_full_error(session);
    session.accepted_bytes += body->size();
    return {};
}

TextResult<void> dictation_end(DictationState& state, std::string_view window_label,
                               std::string_view session_id) {
    auto guard = state.lock.lock();
    if (!guard)
        return std::unexpected(std::move(guard).error().message);
    if (!state.session || state.session->id != session_id)
        return {};
    DictationSession& session = *state.session;
    if (window_label != session.owner_label)
        return text_error(k_wrong_window);
    if (session.ending)
        return {};
    session.ending = true;
    if (session.signals().push_end() != SessionSignals::Push::queued)
        return dictation_queue_full_error(session);
    return {};
}

TextResult<void> dictation_cancel(DictationState& state, std::string_view window_label,
                                  std::string_view session_id) {
    auto guard = state.lock.lock();
    if (!guard)
        return std::unexpected(std::move(guard).error().message);
    if (!state.session || state.session->id != session_id)
        return {};
    if (window_label != state.session->owner_label)
        return text_error(k_wrong_window);
    state.session->signals().cancel();
    return {};
}

} // namespace velm::dictation
