#include "app/dispatcher.hpp"

#include "app/runtime.hpp"
#include "app/settings_commands.hpp"

#if __has_include("app/note_commands.hpp")
#include "app/note_commands.hpp"
#define VELM_HAVE_NOTE_COMMANDS 1
#endif

#include <cmath>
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
#ifdef VELM_HAVE_NOTE_COMMANDS
        add(note_commands());
#endif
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

// ---- Arguments ----------------------------------------------------------------------------------

namespace detail {

ArgError invalid_arg(const shell::CommandCall& call, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(call.command).append("`: ").append(reason);
    return ArgError{std::move(text)};
}

ArgError missing_key(const shell::CommandCall& call, std::string_view key) {
    return invalid_arg(call, key, "command " + call.command + " missing required key " + std::string(key));
}

ArgResult<const json*> find_member(const shell::CommandCall& call, std::string_view key) {
    if (call.is_raw())
        return std::unexpected(invalid_arg(
            call, key,
            "command " + call.command + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload"));
    const json& payload = std::get<json>(call.payload);
    if (!payload.is_object())
        return nullptr;
    auto it = payload.find(key);
    if (it == payload.end())
        return nullptr;
    return &*it;
}

} // namespace detail

namespace {

void append_escaped(std::string& out, std::string_view text) {
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            }
            else
                out += static_cast<char>(c);
        }
    }
}

// The shortest text that reads back as the same double, with ".0" on whole numbers.
std::string float_text(double v) {
    char buf[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v)
            break;
    }
    std::string out = buf;
    if (out.find_first_of(".eEn") == std::string::npos) // "n": nan and inf stay as they are
        out += ".0";
    return out;
}

template <typename T> using Read = std::expected<T, std::string>;

template <typename T>
ArgResult<T> required(const shell::CommandCall& call, std::string_view key, Read<T> (*read)(const json&)) {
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

Read<std::string> read_text(const json& v) {
    if (!v.is_string())
        return std::unexpected(invalid_type_reason(v, "a string"));
    return v.get<std::string>();
}

Read<bool> read_bool(const json& v) {
    if (!v.is_boolean())
        return std::unexpected(invalid_type_reason(v, "a boolean"));
    return v.get<bool>();
}

Read<double> read_f64(const json& v) {
    if (!v.is_number())
        return std::unexpected(invalid_type_reason(v, "f64"));
    return v.get<double>();
}

template <typename T> Read<T> read_unsigned(const json& v, std::string_view expected) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max())
            return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " +
                                   std::string(expected));
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) // nlohmann keeps only negative numbers as signed
        return std::unexpected("invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected " +
                               std::string(expected));
    return std::unexpected(invalid_type_reason(v, expected));
}

Read<std::uint64_t> read_u64(const json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

Read<std::vector<std::uint8_t>> read_byte_list(const json& v) {
    if (!v.is_array())
        return std::unexpected(invalid_type_reason(v, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        auto byte = read_unsigned<std::uint8_t>(item, "u8");
        if (!byte)
            return std::unexpected(std::move(byte).error());
        out.push_back(*byte);
    }
    return out;
}

} // namespace

std::string describe_json_value(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case json::value_t::string: {
        std::string out = "string \"";
        append_escaped(out, value.get_ref<const std::string&>());
        out += '"';
        return out;
    }
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: return "null";
    }
    return "null";
}

std::string invalid_type_reason(const json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

ArgResult<std::string> arg_text(const shell::CommandCall& call, std::string_view key) {
    return required<std::string>(call, key, &read_text);
}

ArgResult<std::optional<std::string>> arg_optional_text(const shell::CommandCall& call, std::string_view key) {
    auto member = detail::find_member(call, key);
    if (!member)
        return std::unexpected(std::move(member).error());
    if (*member == nullptr || (*member)->is_null())
        return std::optional<std::string>();
    auto value = read_text(**member);
    if (!value)
        return std::unexpected(detail::invalid_arg(call, key, value.error()));
    return std::optional<std::string>(std::move(value).value());
}

ArgResult<bool> arg_bool(const shell::CommandCall& call, std::string_view key) {
    return required<bool>(call, key, &read_bool);
}

ArgResult<double> arg_f64(const shell::CommandCall& call, std::string_view key) {
    return required<double>(call, key, &read_f64);
}

ArgResult<std::uint64_t> arg_u64(const shell::CommandCall& call, std::string_view key) {
    return required<std::uint64_t>(call, key, &read_u64);
}

ArgResult<std::vector<std::uint8_t>> arg_bytes(const shell::CommandCall& call, std::string_view key) {
    return required<std::vector<std::uint8_t>>(call, key, &read_byte_list);
}

// ---- Raw-body calls -----------------------------------------------------------------------------

Result<std::string> read_raw_header(const shell::Headers& headers, std::string_view name) {
    auto missing = [&] { return fail(new_app_error_owned("invalidPayload", "missing " + std::string(name) + " header")); };
    auto it = headers.find(name);
    if (it == headers.end())
        return missing();
    for (unsigned char c : it->second)
        if (c != '\t' && (c < 0x20 || c > 0x7e))
            return missing();
    return it->second;
}

} // namespace velm::app
