#include "app/dispatcher.hpp"

#include "app/llm_commands.hpp"
#include "app/capture_commands.hpp"
#include "app/document_commands.hpp"
#include "app/dictation_commands.hpp"
#include "app/runtime.hpp"
#include "app/settings_commands.hpp"
#include "app/mcp_commands.hpp"
#include "app/note_commands.hpp"
#include "app/shortcut_commands.hpp"
#include "app/window_commands.hpp"
#include "core/data_dir_gate.hpp"
#include "core/json_reader.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace velm::app {

using nlohmann::json;

Rejection::Rejection(const AppError& error) : value(serialize_app_error(error)) {}

Rejection Rejection::text(std::string message) { return Rejection(json(std::move(message))); }

ArgError::operator Rejection() const { return Rejection::text(text); }

void answer(shell::Responder& responder, Reply reply) {
    if (reply)
        responder.resolve(std::move(reply).value());
    else
        responder.reject(std::move(reply).error().value);
}

void answer_result(shell::Responder& responder, const Result<json>& result) {
    if (result)
        responder.resolve(*result);
    else
        responder.reject(serialize_app_error(result.error()));
}

void answer_text_result(shell::Responder& responder, const std::expected<json, std::string>& result) {
    if (result)
        responder.resolve(*result);
    else
        responder.reject(json(result.error()));
}

JsonText json_text(const shell::AnswerValue& value) {
    return JsonText{value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

JsonText json_string_text(std::string_view text) {
    return json_text(shell::AnswerValue(std::string(text)));
}

void answer_large(shell::Responder& responder, LargeReply reply) {
    if (!reply) {
        responder.reject(std::move(reply).error().value);
        return;
    }
    std::visit(
        [&responder](auto&& value) {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, JsonText>) {
                if (value.shared)
                    responder.resolve_json_text(std::move(value.shared));
                else
                    responder.resolve_json_text(std::move(value.text));
            } else if constexpr (std::is_same_v<V, shell::Bytes>)
                responder.resolve_bytes(std::move(value));
            else
                responder.resolve(std::move(value));
        },
        std::move(reply).value());
}

void run_and_answer_large(shell::CommandCall& call, const LargeCommandBody& body) {
    try {
        answer_large(call.answer, body(call));
    } catch (const std::exception& err) {
        std::fprintf(stderr, "command %s failed unexpectedly: %s\n", call.command.c_str(), err.what());
        answer(call.answer, std::unexpected(Rejection(new_app_error("internal", err.what()))));
    } catch (...) {
        std::fprintf(stderr, "command %s failed unexpectedly\n", call.command.c_str());
        answer(call.answer, std::unexpected(Rejection(new_app_error("internal", "unexpected failure"))));
    }
}

CommandEntry sync_large_command(std::string_view name, LargeCommandBody body) {
    return CommandEntry{name, Runs::main_thread,
                        [body = std::move(body)](shell::CommandCall&& call) { run_and_answer_large(call, body); }};
}

CommandEntry async_large_command(std::string_view name, LargeCommandBody body) {
    auto shared_body = std::make_shared<LargeCommandBody>(std::move(body));
    return CommandEntry{name, Runs::async, [shared_body](shell::CommandCall&& call) {
                            auto owned = std::make_shared<shell::CommandCall>(std::move(call));
                            spawn_task([owned, shared_body] { run_and_answer_large(*owned, *shared_body); });
                        }};
}

CommandEntry serial_command(std::string_view name, CommandBody body) {
    auto shared_body = std::make_shared<CommandBody>(std::move(body));
    return CommandEntry{name, Runs::async, [shared_body](shell::CommandCall&& call) {
                            auto owned = std::make_shared<shell::CommandCall>(std::move(call));
                            spawn_serial([owned, shared_body] {
                                // The data folder stays the one the body resolves until it has answered.
                                with_data_dir_held([&] { run_and_answer(*owned, *shared_body); });
                            });
                        }};
}

CommandEntry serial_large_command(std::string_view name, LargeCommandBody body) {
    auto shared_body = std::make_shared<LargeCommandBody>(std::move(body));
    return CommandEntry{name, Runs::async, [shared_body](shell::CommandCall&& call) {
                            auto owned = std::make_shared<shell::CommandCall>(std::move(call));
                            spawn_serial([owned, shared_body] {
                                with_data_dir_held([&] { run_and_answer_large(*owned, *shared_body); });
                            });
                        }};
}

void run_and_answer(shell::CommandCall& call, const CommandBody& body) {
    // A body is our own code, but one that throws must still answer its page, and nothing may
    // unwind into the shell's main loop or a pool thread.
    try {
        answer(call.answer, body(call));
    } catch (const std::exception& err) {
        std::fprintf(stderr, "command %s failed unexpectedly: %s\n", call.command.c_str(), err.what());
        answer(call.answer, std::unexpected(Rejection(new_app_error("internal", err.what()))));
    } catch (...) {
        std::fprintf(stderr, "command %s failed unexpectedly\n", call.command.c_str());
        answer(call.answer, std::unexpected(Rejection(new_app_error("internal", "unexpected failure"))));
    }
}

CommandEntry sync_command(std::string_view name, CommandBody body) {
    return CommandEntry{name, Runs::main_thread,
                        [body = std::move(body)](shell::CommandCall&& call) { run_and_answer(call, body); }};
}

CommandEntry async_command(std::string_view name, CommandBody body) {
    auto shared_body = std::make_shared<CommandBody>(std::move(body));
    return CommandEntry{name, Runs::async, [shared_body](shell::CommandCall&& call) {
                            // If the pool drops the task (shutdown), the call's responder is
                            // destroyed unanswered and rejects the page's call itself.
                            auto owned = std::make_shared<shell::CommandCall>(std::move(call));
                            spawn_task([owned, shared_body] { run_and_answer(*owned, *shared_body); });
                        }};
}

const CommandEntry* find_command(const std::vector<CommandEntry>& table, std::string_view name) {
    for (const auto& entry : table)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

const std::vector<CommandEntry>& command_table() {
    static const std::vector<CommandEntry> table = [] {
        std::vector<CommandEntry> all;
        auto add = [&all](std::vector<CommandEntry> family) {
            for (auto& entry : family) {
                if (find_command(all, entry.name) != nullptr) {
                    // Two families claiming one name is a programming error; the first one wins.
                    std::fprintf(stderr, "duplicate command %.*s ignored\n", static_cast<int>(entry.name.size()),
                                 entry.name.data());
                    continue;
                }
                all.push_back(std::move(entry));
            }
        };
        add(settings_commands());
        add(window_commands());
        add(shortcut_commands());
        add(llm_commands());
        add(capture_commands());
        add(mcp_commands());
        add(dictation_commands());
        add(note_commands());
        add(document_commands());
        return all;
    }();
    return table;
}

bool invoke_from(const std::vector<CommandEntry>& table, shell::CommandCall&& call) {
    const CommandEntry* entry = find_command(table, call.command);
    if (entry == nullptr)
        return false;
    entry->handler(std::move(call));
    return true;
}

bool invoke_handler(shell::CommandCall&& call) { return invoke_from(command_table(), std::move(call)); }

} // namespace velm::app
