#pragma once
// Reading records from JSON with the messages users and pages already know:
//   missing field `x`, duplicate field `x`, invalid type: <found>, expected <what>,
//   invalid value: <found>, expected u32, invalid length N, expected <record>,
//   trailing characters, trailing comma
// each followed by " at line L column C" when the JSON came as text.
//
// Two sources feed the same readers:
//  - JSON text, parsed into a JsonNode tree that keeps member order, repeated keys and where each
//    value was read (parse_json_text / read_json_text);
//  - an already parsed nlohmann::json (keys sorted, one value per key), which carries no positions
//    (node_from_value / read_json_value).
//
// A record reader lists its fields once with RecordFields and reads either the object form or the
// positional (array) form:
//
//   Result<Foo> read_record(const json::JsonNode& node, std::type_identity<Foo>) {
//       Foo foo;
//       VELM_TRY(json::RecordFields("Foo").required("name", foo.name).or_default("size", foo.size, 4u)
//                    .read(node));
//       return foo;
//   }
//
// read_record is found by argument-dependent lookup, so records nest inside lists and other records.

#include "core/error.hpp"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velm::json {

// Line and column (both from 1; a column of 0 means "before the first byte of the line") where
// the reader stood. line == 0: no position (values that did not come from a text).
struct TextPosition {
    std::size_t line = 0;
    std::size_t column = 0;
    bool known() const { return line != 0; }
    bool operator==(const TextPosition&) const = default;
};

struct JsonMember;

struct JsonNode {
    enum class Kind { null, boolean, integer, unsigned_integer, floating, string, object, array };

    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;           // Kind::integer: negative integers
    std::uint64_t unsigned_integer = 0; // Kind::unsigned_integer: integers from 0
    double floating = 0;                // Kind::floating: numbers with a fraction or an exponent
    std::string text;                   // Kind::string, unescaped UTF-8
    std::vector<JsonMember> members;    // Kind::object, in text order, repeats kept
    std::vector<JsonNode> elements;     // Kind::array

    // Where the reader stood before the value's first byte, and on its last byte.
    TextPosition before;
    TextPosition after;

    bool is_null() const { return kind == Kind::null; }
};

struct JsonMember {
    std::string key;
    TextPosition key_end; // on the closing quote of the key
    JsonNode value;
};

// A parsed text: the top-level value and what, if anything, stood after it.
struct JsonDocument {
    JsonNode root;
    std::optional<TextPosition> trailing; // first byte after the value that is not white space

    // "trailing characters at line L column C" when something followed the value.
    Result<> check_end() const;
};

// The most arrays and objects any reader of ours lets nest in one another: a value inside kMaxJsonDepth
// containers reads, one more opening bracket is refused with "recursion limit exceeded". Every
// reader of bytes from outside (files, pages, peers) holds to it, so that no tree we copy, compare,
// write or walk recursively can be deep enough to exhaust a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 128;
// How that refusal's message begins (the position follows when the value came as text).
inline constexpr std::string_view kDepthLimitMessage = "recursion limit exceeded";

// Syntax errors are "json" errors in the library's wording followed by " at line L column C"; a
// comma right before a closing bracket is reported as "trailing comma".
Result<JsonDocument> parse_json_text(std::string_view text);

// Outside JSON text as a plain value, for readers that work on nlohmann trees (peers' messages,
// command arguments): nothing but white space may follow the value, and nesting deeper than
// kMaxJsonDepth is refused before it is built. Failures are "json" errors as parse_json_text words
// them, with the line and column.
template <typename Json = nlohmann::json> Result<Json> parse_json_value(std::string_view text);
extern template Result<nlohmann::json> parse_json_value<nlohmann::json>(std::string_view);
extern template Result<nlohmann::ordered_json> parse_json_value<nlohmann::ordered_json>(std::string_view);

// The same tree for an already parsed value: members in key order, no positions.
Result<JsonNode> node_from_value(const nlohmann::json& value);
Result<JsonNode> node_from_value(const nlohmann::ordered_json& value);

// "json" error with " at line L column C" appended when the position is known.
AppError json_error(std::string message, TextPosition position);
// "invalid type: <found>, expected <expected>" at the place the found value is reported.
AppError invalid_type(const JsonNode& found, std::string_view expected);
// "invalid value: <found>, expected <expected>".
AppError invalid_value(const JsonNode& found, std::string_view expected);

// How a found value is named in messages: null, boolean `true`, integer `5`, floating point `14.0`,
// string "x" (quotes, backslashes and control characters escaped), map, sequence.
std::string describe_value(const JsonNode& value);
std::string describe_value(const nlohmann::json& value);
// A double as the messages show it: shortest digits that read back, no exponent, ".0" when whole.
std::string format_float(double value);

// Typed readers, one per value type; each names its expectation in a type error.
Result<std::string> read_string(const JsonNode& node);                            // "a string"
Result<std::optional<std::string>> read_optional_string(const JsonNode& node);    // null: absent
Result<bool> read_bool(const JsonNode& node);                                     // "a boolean"
Result<std::uint32_t> read_u32(const JsonNode& node);                             // "u32"
Result<std::optional<std::uint32_t>> read_optional_u32(const JsonNode& node);
Result<std::uint64_t> read_u64(const JsonNode& node);                             // "u64"
Result<std::optional<std::uint64_t>> read_optional_u64(const JsonNode& node);
Result<std::int64_t> read_i64(const JsonNode& node);                              // "i64"
Result<std::uint8_t> read_u8(const JsonNode& node);                               // "u8" (byte arrays)
Result<std::uint16_t> read_u16(const JsonNode& node);                             // "u16"
Result<std::int32_t> read_i32(const JsonNode& node);                              // "i32"
Result<double> read_f64(const JsonNode& node);                                    // "f64"

// The rule for a field of type T; records provide read_record(node, std::type_identity<T>).
template <typename T> struct FieldRule {
    static Result<T> read(const JsonNode& node) { return read_record(node, std::type_identity<T>{}); }
};
template <> struct FieldRule<std::string> {
    static Result<std::string> read(const JsonNode& n) { return read_string(n); }
};
template <> struct FieldRule<bool> {
    static Result<bool> read(const JsonNode& n) { return read_bool(n); }
};
template <> struct FieldRule<std::uint32_t> {
    static Result<std::uint32_t> read(const JsonNode& n) { return read_u32(n); }
};
template <> struct FieldRule<std::uint64_t> {
    static Result<std::uint64_t> read(const JsonNode& n) { return read_u64(n); }
};
template <> struct FieldRule<std::int64_t> {
    static Result<std::int64_t> read(const JsonNode& n) { return read_i64(n); }
};
template <> struct FieldRule<std::uint8_t> {
    static Result<std::uint8_t> read(const JsonNode& n) { return read_u8(n); }
};
template <> struct FieldRule<std::uint16_t> {
    static Result<std::uint16_t> read(const JsonNode& n) { return read_u16(n); }
};
template <> struct FieldRule<std::int32_t> {
    static Result<std::int32_t> read(const JsonNode& n) { return read_i32(n); }
};
template <> struct FieldRule<double> {
    static Result<double> read(const JsonNode& n) { return read_f64(n); }
};
template <typename T> struct FieldRule<std::optional<T>> {
    static Result<std::optional<T>> read(const JsonNode& n) {
        if (n.is_null())
            return std::optional<T>{};
        auto value = FieldRule<T>::read(n);
        if (!value)
            return std::unexpected(std::move(value).error());
        return std::optional<T>(std::move(*value));
    }
};
template <typename T> struct FieldRule<std::vector<T>> {
    static Result<std::vector<T>> read(const JsonNode& n) {
        if (n.kind != JsonNode::Kind::array)
            return std::unexpected(invalid_type(n, "a sequence"));
        std::vector<T> out;
        out.reserve(n.elements.size());
        for (const auto& element : n.elements) {
            auto value = FieldRule<T>::read(element);
            if (!value)
                return std::unexpected(std::move(value).error());
            out.push_back(std::move(*value));
        }
        return out;
    }
};

template <typename T> Result<std::vector<T>> read_list(const JsonNode& node) {
    return FieldRule<std::vector<T>>::read(node);
}

// Reads a value of a parsed nlohmann::json by T's rule (argument extraction, value readers).
template <typename T> Result<T> read_json_value(const nlohmann::json& value) {
    auto node = node_from_value(value);
    if (!node)
        return std::unexpected(std::move(node).error());
    return FieldRule<T>::read(*node);
}

// Parses text and reads it by T's rule; anything but white space after the value fails with
// "trailing characters" (after the record itself read cleanly).
template <typename T> Result<T> read_json_text(std::string_view text) {
    auto doc = parse_json_text(text);
    if (!doc)
        return std::unexpected(std::move(doc).error());
    auto value = FieldRule<T>::read(doc->root);
    if (!value)
        return value;
    if (auto end = doc->check_end(); !end)
        return std::unexpected(std::move(end).error());
    return value;
}

// The fields of one record, in declared (positional) order, bound to the members of a value that
// the read fills in.
class RecordFields {
  public:
    explicit RecordFields(std::string_view record_name) : m_name(record_name) {}

    // A missing key fails the read ("missing field", "invalid length" in the positional form).
    template <typename T> RecordFields& required(std::string_view key, T& target) {
        return add(key, Missing::fail, target, [] {});
    }
    // A missing key (or array element) takes `fallback`.
    template <typename T, typename D> RecordFields& or_default(std::string_view key, T& target, D fallback) {
        return add(key, Missing::use_default, target, [&target, fallback = std::move(fallback)] { target = fallback; });
    }
    // An object may leave the key out (the value stays absent); the positional form must hold it.
    template <typename T> RecordFields& optional(std::string_view key, std::optional<T>& target) {
        return add(key, Missing::absent_in_object, target, [&target] { target.reset(); });
    }

    // Reads the object form or the positional form into the bound members.
    Result<> read(const JsonNode& node) const;

    // Position of the field with exactly this key.
    std::optional<std::size_t> index_of(std::string_view key) const;
    std::size_t size() const { return m_fields.size(); }
    std::string_view key_at(std::size_t index) const { return m_fields[index].key; }

  private:
    enum class Missing { fail, use_default, absent_in_object };
    struct Field {
        std::string_view key;
        Missing missing;
        std::function<Result<>(const JsonNode&)> read;
        std::function<void()> settle;
    };

    template <typename T, typename S>
    RecordFields& add(std::string_view key, Missing missing, T& target, S settle) {
        m_fields.push_back(Field{key, missing,
                                 [&target](const JsonNode& node) -> Result<> {
                                     auto value = FieldRule<T>::read(node);
                                     if (!value)
                                         return std::unexpected(std::move(value).error());
                                     target = std::move(*value);
                                     return {};
                                 },
                                 std::move(settle)});
        return *this;
    }

    Result<> read_object(const JsonNode& node) const;
    Result<> read_array(const JsonNode& node) const;

    std::string m_name;
    std::vector<Field> m_fields;
};

} // namespace velm::json
