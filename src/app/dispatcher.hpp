#pragma once
// The command layer: the table of named commands that pages call, the rules by which a handler
// takes its arguments out of a call, and the helpers that answer a call exactly once.
//
// Writing a command family:
//
//     // note_commands.hpp
//     std::vector<CommandEntry> note_commands();
//
//     // note_commands.cpp
//     std::vector<CommandEntry> note_commands() {
//         return {
//             sync_command("notes_get", [](shell::CommandCall& call) -> Reply {
//                 auto id = VELM_TRY(arg_text(call, "id"));
//                 auto paths = VELM_TRY(resolve_app_paths());
//                 return reply(read_note(paths, id));   // Result<Note> -> JSON or AppError
//             }),
//             async_command("document_read_file", [](shell::CommandCall& call) -> Reply { ... }),
//         };
//     }
//
// Inside a Reply-returning body VELM_TRY works on Result<T> (rejects with the AppError object) and
// on ArgResult<T> (rejects with the "invalid args …" text). A body that fails with a plain text
// (the dictation commands) returns `std::unexpected(Rejection::text("…"))`.

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "shell/command_call.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>
#include <string>
#include <string_view>
#include <vector>

namespace velm::app {

enum class Runs { main_thread, async };

struct CommandEntry {
    std::string_view name; // must point at static storage (a literal)
    Runs runs;
    // Takes the call over and answers it (or hands it to a task that answers it).
    std::function<void(shell::CommandCall&&)> handler;
};

// ---- Answers ------------------------------------------------------------------------------------

// What a call is rejected with: the AppError's JSON object, or a JSON string.
struct Rejection {
    shell::AnswerValue value;

    Rejection(const AppError& error); // NOLINT: implicit so that VELM_TRY can propagate AppError
    static Rejection text(std::string message);

  private:
    explicit Rejection(shell::AnswerValue v) : value(std::move(v)) {}
};

// The argument-extraction failure: its text is the whole rejection,
// "invalid args `<key>` for command `<command>`: <reason>".
struct ArgError {
    std::string text;
    operator Rejection() const; // NOLINT: implicit, for VELM_TRY in Reply-returning bodies
};

template <typename T> using ArgResult = std::expected<T, ArgError>;
using Reply = std::expected<shell::AnswerValue, Rejection>;

// Resolves or rejects the call's responder with a reply.
void answer(shell::Responder& responder, Reply reply);
// A Result<json> answered with serialize_app_error on failure.
void answer_result(shell::Responder& responder, const Result<nlohmann::json>& result);
// A value-or-text result: the text rejects as a JSON string.
void answer_text_result(shell::Responder& responder, const std::expected<nlohmann::json, std::string>& result);

// Result<T> -> Reply, writing T through its to_json; Result<void> gives null.
template <typename T> Reply reply(Result<T> result) {
    if (!result)
        return std::unexpected(Rejection(result.error()));
    if constexpr (std::is_void_v<T>)
        return shell::AnswerValue(nullptr);
    else
        return shell::AnswerValue(std::move(result).value());
}
// Same for a value-or-text result (text errors reject as a JSON string).
template <typename T> Reply reply_text(std::expected<T, std::string> result) {
    if (!result)
        return std::unexpected(Rejection::text(std::move(result).error()));
    if constexpr (std::is_void_v<T>)
        return shell::AnswerValue(nullptr);
    else
        return shell::AnswerValue(std::move(result).value());
}

// ---- Handlers -----------------------------------------------------------------------------------

using CommandBody = std::function<Reply(shell::CommandCall&)>;

// Runs the body on the calling (main) thread and answers with its reply. An exception leaving the
// body is answered as an AppError "internal" instead of escaping into the shell.
CommandEntry sync_command(std::string_view name, CommandBody body);
// Moves the call into a task on the task pool, where the body takes its arguments, runs and answers.
CommandEntry async_command(std::string_view name, CommandBody body);

// Runs a body now and answers exactly once; what sync_command and async_command do per call.
void run_and_answer(shell::CommandCall& call, const CommandBody& body);

// ---- Large answers ------------------------------------------------------------------------------
// A body whose answer may be large (the note list, a note's text, a file's bytes) answers with the
// JSON text it wrote itself, or with bytes, so that no JSON tree of the whole answer is built and
// the bridge can send it as a response body:
//
//     async_large_command("document_read_file", [](shell::CommandCall& call) -> LargeReply {
//         auto path = VELM_TRY(arg_text(call, "path"));
//         shell::Bytes bytes = VELM_TRY(read_file_bytes(path));
//         return bytes;                       // the page receives number[] (or a Uint8Array)
//     }),
//     sync_large_command("notes_list", [](shell::CommandCall&) -> LargeReply {
//         return JsonText{write_list_text()};  // or json_text(value) / json_string_text(text)
//     }),

// One complete JSON value in UTF-8, sent as it is: `text`, or the text kept elsewhere that
// `shared` holds (an answer kept between calls, sent without a copy of its own).
struct JsonText {
    std::string text;
    std::shared_ptr<const std::string> shared{};
};
using LargeAnswer = std::variant<shell::AnswerValue, JsonText, shell::Bytes>;
using LargeReply = std::expected<LargeAnswer, Rejection>;
using LargeCommandBody = std::function<LargeReply(shell::CommandCall&)>;

// A value written once as JSON text (invalid UTF-8 replaced), and a text as a JSON string.
JsonText json_text(const shell::AnswerValue& value);
JsonText json_string_text(std::string_view text);

void answer_large(shell::Responder& responder, LargeReply reply);
void run_and_answer_large(shell::CommandCall& call, const LargeCommandBody& body);
CommandEntry sync_large_command(std::string_view name, LargeCommandBody body);
CommandEntry async_large_command(std::string_view name, LargeCommandBody body);

// Asynchronous, but one at a time in arrival order (one line on the task pool): the note
// commands, which leave the main thread yet must not overtake each other.
CommandEntry serial_command(std::string_view name, CommandBody body);
CommandEntry serial_large_command(std::string_view name, LargeCommandBody body);

// ---- The table ----------------------------------------------------------------------------------

// The families joined: settings_commands(), note_commands() and those that later subsystems add.
const std::vector<CommandEntry>& command_table();
// Handlers from a list, by exact name (no trimming, case matters). nullptr when absent.
const CommandEntry* find_command(const std::vector<CommandEntry>& table, std::string_view name);

// The shell's command handler. Returns false (and leaves the call alone) for a name that is no
// command; the bridge then rejects with "Command <name> not found".
bool invoke_handler(shell::CommandCall&& call);
// The same over a given table; for tests and for invoke_handler itself.
bool invoke_from(const std::vector<CommandEntry>& table, shell::CommandCall&& call);

// ---- Arguments ----------------------------------------------------------------------------------
// Each takes the named argument `key` of the call by the dispatcher's rules: a raw-body payload has
// no named arguments; a payload that is not an object has no members; a missing member fails a
// required argument and gives nullopt for an optional one; null is "no value" only for optional
// arguments; anything else is read by the type's reader, whose reason ends up in the text.

ArgResult<std::string> arg_text(const shell::CommandCall& call, std::string_view key);
ArgResult<std::optional<std::string>> arg_optional_text(const shell::CommandCall& call, std::string_view key);
ArgResult<bool> arg_bool(const shell::CommandCall& call, std::string_view key);
ArgResult<double> arg_f64(const shell::CommandCall& call, std::string_view key);
ArgResult<std::uint64_t> arg_u64(const shell::CommandCall& call, std::string_view key);
// A byte list: an array of whole numbers 0–255, or a member sent as bytes on the large-payload
// path (call.byte_args), which is copied.
ArgResult<std::vector<std::uint8_t>> arg_bytes(const shell::CommandCall& call, std::string_view key);
// The same, moving a member sent as bytes out of the call instead of copying it: the way to take a
// large byte list. A second take of the same key finds it missing.
ArgResult<std::vector<std::uint8_t>> take_arg_bytes(shell::CommandCall& call, std::string_view key);

// A reader turns one JSON value into T or gives its reason ("invalid type: map, expected …",
// "missing field `x`"). Core's record readers have this shape.
template <typename T> using ValueReader = std::function<std::expected<T, std::string>(const nlohmann::json&)>;

namespace detail {
// The member `key`, nullptr when absent; fails for a raw-body payload.
ArgResult<const nlohmann::json*> find_member(const shell::CommandCall& call, std::string_view key);
ArgError missing_key(const shell::CommandCall& call, std::string_view key);
ArgError invalid_arg(const shell::CommandCall& call, std::string_view key, std::string_view reason);
} // namespace detail

template <typename T>
ArgResult<T> arg_record(const shell::CommandCall& call, std::string_view key, const ValueReader<T>& read) {
    auto member = detail::find_member(call, key);
    if (!member)
        return std::unexpected(std::move(member).error());
    if (*member == nullptr)
        return std::unexpected(detail::missing_key(call, key));
    auto value = read(**member);
    if (!value)
        return std::unexpected(detail::invalid_arg(call, key, value.error()));
    return std::move(value).value();
}

template <typename T>
ArgResult<std::optional<T>> arg_optional_record(const shell::CommandCall& call, std::string_view key,
                                                const ValueReader<T>& read) {
    auto member = detail::find_member(call, key);
    if (!member)
        return std::unexpected(std::move(member).error());
    if (*member == nullptr || (*member)->is_null())
        return std::optional<T>();
    auto value = read(**member);
    if (!value)
        return std::unexpected(detail::invalid_arg(call, key, value.error()));
    return std::optional<T>(std::move(value).value());
}

// A value read by core's rule for T (json::FieldRule: strings, numbers, records with read_record,
// lists and optionals of those), its reason framed as above.
template <typename T> ArgResult<T> arg_value(const shell::CommandCall& call, std::string_view key) {
    return arg_record<T>(call, key, [](const nlohmann::json& v) -> std::expected<T, std::string> {
        auto value = velm::json::read_json_value<T>(v);
        if (!value)
            return std::unexpected(std::move(value).error().message);
        return std::move(value).value();
    });
}
// null or a missing member: no value.
template <typename T> ArgResult<std::optional<T>> arg_optional_value(const shell::CommandCall& call, std::string_view key) {
    return arg_optional_record<T>(call, key, [](const nlohmann::json& v) -> std::expected<T, std::string> {
        auto value = velm::json::read_json_value<T>(v);
        if (!value)
            return std::unexpected(std::move(value).error().message);
        return std::move(value).value();
    });
}

// A list whose elements are read one by one (lists of CaptureRegion, DocumentImage).
template <typename T>
ValueReader<std::vector<T>> list_reader(ValueReader<T> element);

// Describes a JSON value the way the reasons do: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);
// "invalid type: <described value>, expected <expected>"
std::string invalid_type_reason(const nlohmann::json& value, std::string_view expected);

template <typename T> ValueReader<std::vector<T>> list_reader(ValueReader<T> element) {
    return [element = std::move(element)](const nlohmann::json& value) -> std::expected<std::vector<T>, std::string> {
        if (!value.is_array())
            return std::unexpected(invalid_type_reason(value, "a sequence"));
        std::vector<T> out;
        out.reserve(value.size());
        for (const auto& item : value) {
            auto read = element(item);
            if (!read)
                return std::unexpected(std::move(read).error());
            out.push_back(std::move(read).value());
        }
        return out;
    };
}

// ---- Raw-body calls -----------------------------------------------------------------------------

// The request header `name` (any letter case) as text. Missing, or holding a byte other than TAB
// and 0x20–0x7E: AppError "invalidPayload" "missing <name> header".
Result<std::string> read_raw_header(const shell::Headers& headers, std::string_view name);

} // namespace velm::app
