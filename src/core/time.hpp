#pragma once
// UTC instants and their text forms: RFC 3339 for records, a compact stamp for backup names,
// RFC 1123 for protocol headers.

#include "core/error.hpp"
#include "core/json_reader.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace velm {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime utc_now();

// "2026-12-15T20:30:49Z", with the fraction of a second only when it is not zero, in 3, 6 or 9
// digits (the fewest that hold it exactly).
std::string format_rfc3339(UtcTime time);

// RFC 3339 with any offset ("Z", "+08:00", "-05:30"), taken as the same instant in UTC. A "t" or a
// blank in place of "T" and a lower-case "z" are accepted too. Failures name what was wrong:
// "premature end of input", "input contains invalid characters", "trailing input",
// "input is out of range".
Result<UtcTime> parse_rfc3339(std::string_view text);

// "%Y%m%d%H%M%S" in UTC, 14 digits.
std::string format_utc_stamp(UtcTime time);

// "Tue, 15 Dec 2026 20:30:49 GMT".
std::string format_rfc1123(UtcTime time);

// A file time (as the file system reports it) as a UTC instant.
UtcTime utc_from_file_time(std::filesystem::file_time_type time);

namespace json {
// A time field reads an RFC 3339 string; the parse failure's text is the message.
template <> struct FieldRule<UtcTime> {
    static Result<UtcTime> read(const JsonNode& node);
};
} // namespace json

} // namespace velm
