#pragma once
// JSON text as every store and command result writes it: members in the value's own order, only
// the characters JSON requires escaped (non-ASCII written as UTF-8), and numbers in their shortest
// form that reads back, whole floating-point numbers keeping ".0" (0.25, 1.0, 50.0, 1e20, 1e-7).

#include "core/error.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velm {

enum class JsonLayout { compact, pretty };

// Pretty: two-space indentation, ": " after keys, "[]" and "{}" for empty containers, no final
// line feed. Fails with "json" when a string is not valid UTF-8.
Result<std::string> dump_json(const nlohmann::ordered_json& value, JsonLayout layout);
Result<std::string> dump_json(const nlohmann::json& value, JsonLayout layout);

// A string as a JSON string literal, quotes included: '"', '\\' and the control characters
// escaped (the short forms where JSON has them, else "\u00XX"), every other byte as it is. The
// bytes are not checked for UTF-8; dump_json checks before it writes.
void append_json_string(std::string& out, std::string_view text);
std::string json_string_literal(std::string_view text);

// A double as a JSON number: shortest digits that read back; plain notation while the exponent is
// small, else "<digits>e<exp>".
std::string json_number_text(double value);

} // namespace velm
