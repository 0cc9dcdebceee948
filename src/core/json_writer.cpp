#include "core/json_writer.hpp"

#include "core/unicode_text.hpp"

#include <charconv>
#include <cmath>

namespace velm {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

std::string json_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

namespace {

template <typename Json> Result<> append_value(std::string& out, const Json& value, JsonLayout layout, int depth) {
    const bool pretty = layout == JsonLayout::pretty;
    auto newline = [&](int level) {
        if (pretty) {
            out.push_back('\n');
            out.append(static_cast<std::size_t>(level) * 2, ' ');
        }
    };
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "null"; return {};
    case nlohmann::json::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; return {};
    case nlohmann::json::value_t::number_integer: out += std::to_string(value.template get<std::int64_t>()); return {};
    case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(value.template get<std::uint64_t>());
        return {};
    case nlohmann::json::value_t::number_float: out += json_number_text(value.template get<double>()); return {};
    case nlohmann::json::value_t::string: {
        const auto& text = value.template get_ref<const std::string&>();
        if (!is_valid_utf8(text))
            return fail("json", "invalid UTF-8 in a string");
        append_json_string(out, text);
        return {};
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return {};
        }
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out.push_back(',');
            first = false;
            newline(depth + 1);
            VELM_TRY(append_value(out, element, layout, depth + 1));
        }
        newline(depth);
        out.push_back(']');
        return {};
    }
    case nlohmann::json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return {};
        }
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out.push_back(',');
            first = false;
            newline(depth + 1);
            if (!is_valid_utf8(it.key()))
                return fail("json", "invalid UTF-8 in a key");
            append_json_string(out, it.key());
            out += pretty ? ": " : ":";
            VELM_TRY(append_value(out, it.value(), layout, depth + 1));
        }
        newline(depth);
        out.push_back('}');
        return {};
    }
    }
    return {};
}

} // namespace

std::string json_number_text(double value) {
    if (!std::isfinite(value))
        return "null"; // JSON has no spelling for these
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc())
        return "null";
    std::string sci(buf, end); // "-d.ddde+XX"
    bool negative = sci.front() == '-';
    if (negative)
        sci.erase(0, 1);
    auto e = sci.find('e');
    std::string digits = sci.substr(0, e);
    int exponent = std::stoi(sci.substr(e + 1));
    if (auto dot = digits.find('.'); dot != std::string::npos)
        digits.erase(dot, 1);
    // The decimal point stands after `point` digits.
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;
    std::string out = negative ? "-" : "";
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point < length && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point <= 0 && point > -5) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

Result<std::string> dump_json(const nlohmann::ordered_json& value, JsonLayout layout) {
    std::string out;
    VELM_TRY(append_value(out, value, layout, 0));
    return out;
}

Result<std::string> dump_json(const nlohmann::json& value, JsonLayout layout) {
    std::string out;
    VELM_TRY(append_value(out, value, layout, 0));
    return out;
}

} // namespace velm
