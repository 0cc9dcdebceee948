#include "core/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace velm::json {

namespace {

// Line starts of a text, so that any byte index maps to a line and column.
class LineTable {
  public:
    explicit LineTable(std::string_view text) {
        m_starts.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                m_starts.push_back(i + 1);
    }
    // The position after `consumed` bytes were read: the line of the last byte read, and the
    // number of bytes read on that line (so the column of that byte, counted from 1).
    TextPosition after_consumed(std::size_t consumed) const {
        auto it = std::upper_bound(m_starts.begin(), m_starts.end(), consumed);
        // A line start equal to `consumed` means the last byte read was the line feed before it;
        // upper_bound puts us on that new line with column 0, as wanted.
        std::size_t line = static_cast<std::size_t>(it - m_starts.begin());
        return TextPosition{line, consumed - m_starts[line - 1]};
    }

  private:
    std::vector<std::size_t> m_starts;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The parser's error in its own words, without its prefixes, at the place it stopped.
AppError syntax_error(std::string_view text, const LineTable& lines, std::size_t byte, const std::string& last_token,
                      const nlohmann::detail::exception& ex) {
    std::size_t consumed = std::min(byte, text.size());
    // The parser's token text runs together what it read since the last token; the bracket it
    // stopped on is the byte just read.
    if (!last_token.empty() && byte >= 1 && byte <= text.size() && (text[byte - 1] == ']' || text[byte - 1] == '}')) {
        std::size_t i = byte - 1; // the bracket
        while (i > 0 && is_json_space(text[i - 1]))
            --i;
        if (i > 0 && text[i - 1] == ',')
            return json_error("trailing comma", lines.after_consumed(consumed));
    }
    std::string_view what = ex.what();
    if (what.starts_with("[json.exception.")) {
        if (auto end = what.find("] "); end != std::string_view::npos)
            what.remove_prefix(end + 2);
    }
    if (what.starts_with("parse error")) {
        if (auto end = what.find(": "); end != std::string_view::npos)
            what.remove_prefix(end + 2);
    }
    return json_error(std::string(what), lines.after_consumed(consumed));
}

// Where the bracket that opens one container too many stands, in a text the parser read well up
// to it: brackets outside strings are the structure there.
std::size_t too_deep_at(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth)
                return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return text.size();
}

// nlohmann's own tree builder, refusing one container more than the limit before it is built.
template <typename Json> class LimitedDom {
  public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    LimitedDom(std::string_view text, Json& root) : m_text(text), m_dom(root, /*allow_exceptions=*/false) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) { return m_dom.number_float(value, text); }
    bool string(string_t& value) { return m_dom.string(value); }
    bool binary(binary_t& value) { return m_dom.binary(value); }
    bool start_object(std::size_t size) { return enter() && m_dom.start_object(size); }
    bool key(string_t& value) { return m_dom.key(value); }
    bool end_object() {
        --m_depth;
        return m_dom.end_object();
    }
    bool start_array(std::size_t size) { return enter() && m_dom.start_array(size); }
    bool end_array() {
        --m_depth;
        return m_dom.end_array();
    }
    bool parse_error(std::size_t byte, const std::string& last_token, const nlohmann::detail::exception& ex) {
        m_error = syntax_error(m_text, LineTable(m_text), byte, last_token, ex);
        return false;
    }

    // Why the parse stopped, when it did.
    std::optional<AppError> take_error() {
        if (m_too_deep)
            return json_error(std::string(kDepthLimitMessage), LineTable(m_text).after_consumed(too_deep_at(m_text) + 1));
        return std::move(m_error);
    }

  private:
    bool enter() {
        if (++m_depth > kMaxJsonDepth) {
            m_too_deep = true;
            return false;
        }
        return true;
    }

    std::string_view m_text;
    nlohmann::detail::json_sax_dom_parser<Json> m_dom;
    std::size_t m_depth = 0;
    bool m_too_deep = false;
    std::optional<AppError> m_error;
};

// Builds the tree from nlohmann's SAX events. The events carry no positions, so the builder walks
// the text alongside: every event starts at the next byte that is neither white space nor a
// separator, and the token's extent is known from its first byte (the parser has checked it).
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
  public:
    TreeBuilder(std::string_view text, const LineTable& lines) : m_text(text), m_lines(lines) {
        if (m_text.starts_with("\xEF\xBB\xBF"))
            m_cursor = 3;
    }

    bool null() override { return scalar(JsonNode{}, 4); }
    bool boolean(bool value) override {
        JsonNode node;
        node.kind = JsonNode::Kind::boolean;
        node.boolean = value;
        return scalar(std::move(node), value ? 4 : 5);
    }
    bool number_integer(number_integer_t value) override {
        JsonNode node;
        if (value == 0) {
            // "-0" is not an integer to the record readers: it reads as the float -0.0.
            node.kind = JsonNode::Kind::floating;
            node.floating = -0.0;
        } else {
            node.kind = JsonNode::Kind::integer;
            node.integer = value;
        }
        return scalar(std::move(node), 0);
    }
    bool number_unsigned(number_unsigned_t value) override {
        JsonNode node;
        node.kind = JsonNode::Kind::unsigned_integer;
        node.unsigned_integer = value;
        return scalar(std::move(node), 0);
    }
    bool number_float(number_float_t value, const string_t&) override {
        JsonNode node;
        node.kind = JsonNode::Kind::floating;
        node.floating = value;
        return scalar(std::move(node), 0);
    }
    bool string(string_t& value) override {
        JsonNode node;
        node.kind = JsonNode::Kind::string;
        node.text = std::move(value);
        return scalar(std::move(node), 0);
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(JsonNode::Kind::object); }
    bool key(string_t& value) override {
        std::size_t start = next_token();
        std::size_t end = string_end(start);
        m_cursor = end;
        m_key = std::move(value);
        m_key_end = m_lines.after_consumed(end);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonNode::Kind::array); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t byte, const std::string& last_token,
                     const nlohmann::detail::exception& ex) override {
        m_error = syntax_error(m_text, m_lines, byte, last_token, ex);
        return false;
    }

    std::optional<AppError> take_error() { return std::move(m_error); }
    JsonNode take_root() { return std::move(m_root); }
    std::size_t cursor() const { return m_cursor; }

  private:
    std::size_t next_token() const {
        std::size_t i = m_cursor;
        while (i < m_text.size() && (is_json_space(m_text[i]) || m_text[i] == ',' || m_text[i] == ':'))
            ++i;
        return i;
    }

    std::size_t string_end(std::size_t start) const {
        std::size_t i = start + 1;
        while (i < m_text.size() && m_text[i] != '"')
            i += m_text[i] == '\\' ? 2 : 1;
        return std::min(i + 1, m_text.size());
    }

    std::size_t number_end(std::size_t start) const {
        std::size_t i = start;
        while (i < m_text.size()) {
            char c = m_text[i];
            if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
                break;
            ++i;
        }
        return i;
    }

    // length 0: the extent follows from the token's first byte.
    bool scalar(JsonNode node, std::size_t length) {
        std::size_t start = next_token();
        std::size_t end;
        if (length > 0)
            end = start + length;
        else if (node.kind == JsonNode::Kind::string)
            end = string_end(start);
        else
            end = number_end(start);
        m_cursor = std::min(end, m_text.size());
        node.before = m_lines.after_consumed(start);
        node.after = m_lines.after_consumed(m_cursor);
        place(std::move(node));
        return true;
    }

    bool open(JsonNode::Kind kind) {
        std::size_t start = next_token();
        m_cursor = start + 1;
        if (m_stack.size() >= kMaxJsonDepth) {
            m_error = json_error(std::string(kDepthLimitMessage), m_lines.after_consumed(m_cursor));
            return false;
        }
        JsonNode node;
        node.kind = kind;
        node.before = m_lines.after_consumed(start);
        m_stack.push_back(place(std::move(node)));
        return true;
    }

    bool close() {
        std::size_t start = next_token();
        m_cursor = start + 1;
        m_stack.back()->after = m_lines.after_consumed(m_cursor);
        m_stack.pop_back();
        return true;
    }

    JsonNode* place(JsonNode node) {
        if (m_stack.empty()) {
            m_root = std::move(node);
            return &m_root;
        }
        JsonNode& parent = *m_stack.back();
        if (parent.kind == JsonNode::Kind::object) {
            parent.members.push_back(JsonMember{std::move(m_key), m_key_end, std::move(node)});
            return &parent.members.back().value;
        }
        parent.elements.push_back(std::move(node));
        return &parent.elements.back();
    }

    std::string_view m_text;
    const LineTable& m_lines;
    std::size_t m_cursor = 0;
    JsonNode m_root;
    std::vector<JsonNode*> m_stack;
    std::string m_key;
    TextPosition m_key_end;
    std::optional<AppError> m_error;
};

template <typename Json> Result<JsonNode> convert(const Json& value, std::size_t depth) {
    JsonNode node;
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        break;
    case nlohmann::json::value_t::boolean:
        node.kind = JsonNode::Kind::boolean;
        node.boolean = value.template get<bool>();
        break;
    case nlohmann::json::value_t::number_integer: {
        auto v = value.template get<std::int64_t>();
        if (v >= 0) {
            node.kind = JsonNode::Kind::unsigned_integer;
            node.unsigned_integer = static_cast<std::uint64_t>(v);
        } else {
            node.kind = JsonNode::Kind::integer;
            node.integer = v;
        }
        break;
    }
    case nlohmann::json::value_t::number_unsigned:
        node.kind = JsonNode::Kind::unsigned_integer;
        node.unsigned_integer = value.template get<std::uint64_t>();
        break;
    case nlohmann::json::value_t::number_float:
        node.kind = JsonNode::Kind::floating;
        node.floating = value.template get<double>();
        break;
    case nlohmann::json::value_t::string:
        node.kind = JsonNode::Kind::string;
        node.text = value.template get_ref<const std::string&>();
        break;
    case nlohmann::json::value_t::binary:
        node.kind = JsonNode::Kind::array;
        for (auto byte : value.get_binary()) {
            JsonNode element;
            element.kind = JsonNode::Kind::unsigned_integer;
            element.unsigned_integer = byte;
            node.elements.push_back(std::move(element));
        }
        break;
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
        if (depth >= kMaxJsonDepth)
            return std::unexpected(json_error(std::string(kDepthLimitMessage), {}));
        if (value.is_object()) {
            node.kind = JsonNode::Kind::object;
            for (auto it = value.begin(); it != value.end(); ++it) {
                auto child = convert(it.value(), depth + 1);
                if (!child)
                    return child;
                node.members.push_back(JsonMember{it.key(), {}, std::move(*child)});
            }
            // A parsed argument is read in key order, whichever container held it.
            std::stable_sort(node.members.begin(), node.members.end(),
                             [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
        } else {
            node.kind = JsonNode::Kind::array;
            for (const auto& element : value) {
                auto child = convert(element, depth + 1);
                if (!child)
                    return child;
                node.elements.push_back(std::move(*child));
            }
        }
        break;
    }
    return node;
}

void append_escaped_char(std::string& out, char32_t cp) {
    switch (cp) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case 0: out += "\\0"; return;
    default: break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
        char buf[16];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(cp), 16);
        (void)ec;
        out += "\\u{";
        out.append(buf, end);
        out += "}";
        return;
    }
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            std::size_t before = out.size();
            append_escaped_char(out, c);
            if (out.size() == before)
                out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // C1 controls are two-byte sequences C2 80..C2 9F; everything else passes as it stands.
        if (c == 0xC2 && i + 1 < text.size()) {
            unsigned char d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0x80 && d <= 0x9F) {
                append_escaped_char(out, d);
                i += 2;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    out.push_back('"');
    return out;
}

Result<std::uint64_t> unsigned_in_range(const JsonNode& node, std::uint64_t max, std::string_view name) {
    switch (node.kind) {
    case JsonNode::Kind::unsigned_integer:
        if (node.unsigned_integer > max)
            return std::unexpected(invalid_value(node, name));
        return node.unsigned_integer;
    case JsonNode::Kind::integer:
        return std::unexpected(invalid_value(node, name));
    default:
        return std::unexpected(invalid_type(node, name));
    }
}

} // namespace

Result<> JsonDocument::check_end() const {
    if (trailing)
        return std::unexpected(json_error("trailing characters", *trailing));
    return {};
}

Result<JsonDocument> parse_json_text(std::string_view text) {
    LineTable lines(text);
    TreeBuilder builder(text, lines);
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                        /*strict=*/false);
    if (auto error = builder.take_error())
        return std::unexpected(std::move(*error));
    if (!ok)
        return std::unexpected(json_error("invalid JSON", lines.after_consumed(builder.cursor())));
    JsonDocument doc;
    doc.root = builder.take_root();
    std::size_t i = builder.cursor();
    while (i < text.size() && is_json_space(text[i]))
        ++i;
    if (i < text.size())
        doc.trailing = lines.after_consumed(i + 1);
    return doc;
}

template <typename Json> Result<Json> parse_json_value(std::string_view text) {
    Json root;
    LimitedDom<Json> dom(text, root);
    bool ok = Json::sax_parse(text.begin(), text.end(), &dom, nlohmann::json::input_format_t::json, /*strict=*/true);
    if (auto error = dom.take_error())
        return std::unexpected(std::move(*error));
    if (!ok)
        return std::unexpected(json_error("invalid JSON", {}));
    return root;
}

template Result<nlohmann::json> parse_json_value<nlohmann::json>(std::string_view);
template Result<nlohmann::ordered_json> parse_json_value<nlohmann::ordered_json>(std::string_view);

Result<JsonNode> node_from_value(const nlohmann::json& value) { return convert(value, 0); }
Result<JsonNode> node_from_value(const nlohmann::ordered_json& value) { return convert(value, 0); }

AppError json_error(std::string message, TextPosition position) {
    if (position.known())
        message += " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
    return new_app_error_owned("json", std::move(message));
}

namespace {
// Scalars are reported where the reader finished them; maps and sequences are refused on sight,
// before their first byte is read.
TextPosition report_position(const JsonNode& found) {
    return found.kind == JsonNode::Kind::object || found.kind == JsonNode::Kind::array ? found.before : found.after;
}
} // namespace

AppError invalid_type(const JsonNode& found, std::string_view expected) {
    return json_error("invalid type: " + describe_value(found) + ", expected " + std::string(expected),
                      report_position(found));
}

AppError invalid_value(const JsonNode& found, std::string_view expected) {
    return json_error("invalid value: " + describe_value(found) + ", expected " + std::string(expected),
                      report_position(found));
}

std::string format_float(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buf[512];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc())
        return std::to_string(value);
    std::string out(buf, end);
    if (out.find('.') == std::string::npos)
        out += ".0";
    return out;
}

std::string describe_value(const JsonNode& value) {
    switch (value.kind) {
    case JsonNode::Kind::null: return "null";
    case JsonNode::Kind::boolean: return std::string("boolean `") + (value.boolean ? "true" : "false") + "`";
    case JsonNode::Kind::integer: return "integer `" + std::to_string(value.integer) + "`";
    case JsonNode::Kind::unsigned_integer: return "integer `" + std::to_string(value.unsigned_integer) + "`";
    case JsonNode::Kind::floating: return "floating point `" + format_float(value.floating) + "`";
    case JsonNode::Kind::string: return "string " + debug_quoted(value.text);
    case JsonNode::Kind::object: return "map";
    case JsonNode::Kind::array: return "sequence";
    }
    return "null";
}

std::string describe_value(const nlohmann::json& value) {
    if (value.is_object())
        return "map";
    if (value.is_array())
        return "sequence";
    auto node = node_from_value(value);
    return node ? describe_value(*node) : "null";
}

Result<std::string> read_string(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::string)
        return std::unexpected(invalid_type(node, "a string"));
    return node.text;
}

Result<std::optional<std::string>> read_optional_string(const JsonNode& node) {
    return FieldRule<std::optional<std::string>>::read(node);
}

Result<bool> read_bool(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::boolean)
        return std::unexpected(invalid_type(node, "a boolean"));
    return node.boolean;
}

Result<std::uint32_t> read_u32(const JsonNode& node) {
    auto value = unsigned_in_range(node, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!value)
        return std::unexpected(std::move(value).error());
    return static_cast<std::uint32_t>(*value);
}

Result<std::optional<std::uint32_t>> read_optional_u32(const JsonNode& node) {
    return FieldRule<std::optional<std::uint32_t>>::read(node);
}

Result<std::uint64_t> read_u64(const JsonNode& node) {
    return unsigned_in_range(node, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::optional<std::uint64_t>> read_optional_u64(const JsonNode& node) {
    return FieldRule<std::optional<std::uint64_t>>::read(node);
}

Result<std::int64_t> read_i64(const JsonNode& node) {
    switch (node.kind) {
    case JsonNode::Kind::integer: return node.integer;
    case JsonNode::Kind::unsigned_integer:
        if (node.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(invalid_value(node, "i64"));
        return static_cast<std::int64_t>(node.unsigned_integer);
    default: return std::unexpected(invalid_type(node, "i64"));
    }
}

Result<std::uint8_t> read_u8(const JsonNode& node) {
    auto value = unsigned_in_range(node, 255, "u8");
    if (!value)
        return std::unexpected(std::move(value).error());
    return static_cast<std::uint8_t>(*value);
}

Result<std::uint16_t> read_u16(const JsonNode& node) {
    auto value = unsigned_in_range(node, 65535, "u16");
    if (!value)
        return std::unexpected(std::move(value).error());
    return static_cast<std::uint16_t>(*value);
}

Result<std::int32_t> read_i32(const JsonNode& node) {
    switch (node.kind) {
    case JsonNode::Kind::integer:
        if (node.integer < std::numeric_limits<std::int32_t>::min())
            return std::unexpected(invalid_value(node, "i32"));
        return static_cast<std::int32_t>(node.integer);
    case JsonNode::Kind::unsigned_integer:
        if (node.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return std::unexpected(invalid_value(node, "i32"));
        return static_cast<std::int32_t>(node.unsigned_integer);
    default: return std::unexpected(invalid_type(node, "i32"));
    }
}

Result<double> read_f64(const JsonNode& node) {
    switch (node.kind) {
    case JsonNode::Kind::floating: return node.floating;
    case JsonNode::Kind::integer: return static_cast<double>(node.integer);
    case JsonNode::Kind::unsigned_integer: return static_cast<double>(node.unsigned_integer);
    default: return std::unexpected(invalid_type(node, "f64"));
    }
}

std::optional<std::size_t> RecordFields::index_of(std::string_view key) const {
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].key == key)
            return i;
    return std::nullopt;
}

Result<> RecordFields::read(const JsonNode& node) const {
    if (node.kind == JsonNode::Kind::object)
        return read_object(node);
    if (node.kind == JsonNode::Kind::array)
        return read_array(node);
    return std::unexpected(invalid_type(node, "struct " + m_name));
}

Result<> RecordFields::read_object(const JsonNode& node) const {
    std::vector<bool> seen(m_fields.size(), false);
    for (const auto& member : node.members) {
        auto index = index_of(member.key);
        if (!index)
            continue;
        if (seen[*index])
            return std::unexpected(json_error("duplicate field `" + member.key + "`", member.key_end));
        VELM_TRY(m_fields[*index].read(member.value));
        seen[*index] = true;
    }
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (seen[i])
            continue;
        if (m_fields[i].missing == Missing::fail)
            return std::unexpected(json_error("missing field `" + std::string(m_fields[i].key) + "`", node.after));
        m_fields[i].settle();
    }
    return {};
}

Result<> RecordFields::read_array(const JsonNode& node) const {
    const auto& elements = node.elements;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (i < elements.size()) {
            VELM_TRY(m_fields[i].read(elements[i]));
            continue;
        }
        if (m_fields[i].missing != Missing::use_default)
            return std::unexpected(json_error("invalid length " + std::to_string(i) + ", expected struct " + m_name +
                                                  " with " + std::to_string(m_fields.size()) + " elements",
                                              node.after));
        m_fields[i].settle();
    }
    if (elements.size() > m_fields.size()) {
        const JsonNode& extra = elements[m_fields.size()];
        if (extra.before.known())
            // The text reader stops at the first element it has no field for.
            return std::unexpected(json_error("trailing characters", {extra.before.line, extra.before.column + 1}));
        return std::unexpected(json_error("invalid length " + std::to_string(elements.size()) +
                                              ", expected fewer elements in array",
                                          {}));
    }
    return {};
}

} // namespace velm::json
