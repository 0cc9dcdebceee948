#include "app/dictation_commands.hpp"

#include "app/managed_states.hpp"
#include "app/runtime.hpp"
#include "dictation/session.hpp"
#include "dictation/speech_protocol.hpp"
#include "shell/shell.hpp"

namespace velm::app {

namespace {

using dictation::TextResult;

Reply unavailable() {
    return std::unexpected(Rejection::text("语音输入状态不可用"));
}

Reply done(const TextResult<void>& result) {
    if (!result)
        return std::unexpected(Rejection::text(result.error()));
    return shell::AnswerValue(nullptr);
}

// The session task on the task pool; its updates go to every window.
void launch_session(std::shared_ptr<shell::AppHandle> app, dictation::SessionStart start) {
    spawn_task([app = std::move(app), start = std::move(start)]() mutable {
        dictation::SessionTask task;
        task.session_id = std::move(start.session_id);
        task.credentials = std::move(start.credentials);
        task.signals = std::move(start.signals);
        task.state = std::move(start.state);
        task.host = dictation::speech_service_host();
        task.transport = dictation::make_tls_speech_transport;
        task.emit = [app](const dictation::DictationUpdate& update) {
            if (app)
                (void)app->emit("dictation-update", dictation::to_json(update));
        };
        dictation::run_dictation_session(std::move(task));
    });
}

} // namespace

std::vector<CommandEntry> dictation_commands_with(DictationStateOf state_of,
                                                  dictation::StartServices services) {
    return {
        sync_command("dictation_start",
                     [state_of, services](shell::CommandCall& call) -> Reply {
                         auto state = state_of(call);
                         if (!state)
                             return unavailable();
                         dictation::StartServices start = services;
                         if (!start.launch) {
                             start.launch = [app = call.app](dictation::SessionStart s) {
                                 launch_session(app, std::move(s));
                             };
                         }
                         return reply_text(dictation::dictation_start(state, call.window.label, start));
                     }),
        sync_command("dictation_audio",
                     [state_of](shell::CommandCall& call) -> Reply {
                         std::optional<std::span<const std::uint8_t>> body;
                         if (const auto* bytes = std::get_if<shell::Bytes>(&call.payload))
                             body = std::span<const std::uint8_t>(*bytes);
                         std::optional<std::string_view> header;
                         if (auto it = call.headers.find("x-dictation-session"); it != call.headers.end())
                             header = it->second;
                         auto state = state_of(call);
                         if (!state)
                             return unavailable();
                         return done(dictation::dictation_audio(*state, call.window.label, body, header));
                     }),
        sync_command("dictation_end",
                     [state_of](shell::CommandCall& call) -> Reply {
                         auto session_id = VELM_TRY(arg_text(call, "sessionId"));
                         auto state = state_of(call);
                         if (!state)
                             return unavailable();
                         return done(dictation::dictation_end(*state, call.window.label, session_id));
                     }),
        sync_command("dictation_cancel",
                     [state_of](shell::CommandCall& call) -> Reply {
                         auto session_id = VELM_TRY(arg_text(call, "sessionId"));
                         auto state = state_of(call);
                         if (!state)
                             return unavailable();
                         return done(dictation::dictation_cancel(*state, call.window.label, session_id));
                     }),
        sync_command("get_dictation_config",
                     [](shell::CommandCall&) -> Reply {
                         auto status = dictation::get_dictation_config();
                         if (!status)
                             return std::unexpected(Rejection::text(status.error()));
                         return shell::AnswerValue(dictation::to_json(*status));
                     }),
        sync_command("save_dictation_config",
                     [](shell::CommandCall& call) -> Reply {
                         auto app_id = VELM_TRY(arg_text(call, "appId"));
                         auto api_key = VELM_TRY(arg_text(call, "apiKey"));
                         auto api_secret = VELM_TRY(arg_text(call, "apiSecret"));
                         auto status = dictation::save_dictation_config(app_id, api_key, api_secret);
                         if (!status)
                             return std::unexpected(Rejection::text(status.error()));
                         return shell::AnswerValue(dictation::to_json(*status));
                     }),
        sync_command("clear_dictation_config",
                     [state_of](shell::CommandCall& call) -> Reply {
                         auto state = state_of(call);
                         if (!state)
                             return unavailable();
                         return done(dictation::clear_dictation_config(*state));
                     }),
    };
}

std::vector<CommandEntry> dictation_commands() {
    return dictation_commands_with(
        [](shell::CommandCall& call) -> std::shared_ptr<dictation::DictationState> {
            if (!call.app)
                return nullptr;
            return call.app->state<DictationState>();
        },
        dictation::StartServices{});
}

} // namespace velm::app
