#include "core/time.hpp"

#include <array>
#include <cstdio>

namespace velm {
namespace chr = std::chrono;

namespace {

// Proleptic Gregorian calendar <-> days since 1970-01-01 (H. Hinnant's algorithms).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

constexpr Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Civil{y + (m <= 2), m, d};
}

bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

struct Broken {
    Civil date;
    unsigned hour, minute, second;
    std::int64_t nanos;
};

Broken break_down(UtcTime time) {
    auto days = chr::floor<chr::days>(time);
    auto rest = time - days;
    Broken b;
    b.date = civil_from_days(days.time_since_epoch().count());
    auto secs = chr::floor<chr::seconds>(rest);
    b.nanos = (rest - secs).count();
    auto s = secs.count();
    b.hour = static_cast<unsigned>(s / 3600);
    b.minute = static_cast<unsigned>(s / 60 % 60);
    b.second = static_cast<unsigned>(s % 60);
    return b;
}

class Cursor {
  public:
    explicit Cursor(std::string_view text) : m_text(text) {}
    // Reads exactly `count` digits.
    Result<std::int64_t> digits(std::size_t count) {
        std::int64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (m_pos >= m_text.size())
                return fail("parse", "premature end of input");
            char c = m_text[m_pos];
            if (c < '0' || c > '9')
                return fail("parse", "input contains invalid characters");
            value = value * 10 + (c - '0');
            ++m_pos;
        }
        return value;
    }
    Result<char> one_of(std::string_view allowed) {
        if (m_pos >= m_text.size())
            return fail("parse", "premature end of input");
        char c = m_text[m_pos];
        if (allowed.find(c) == std::string_view::npos)
            return fail("parse", "input contains invalid characters");
        ++m_pos;
        return c;
    }
    bool peek(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }
    bool at_digit() const { return m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9'; }
    void skip() { ++m_pos; }
    bool done() const { return m_pos >= m_text.size(); }

  private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

Result<UtcTime> parse_impl(std::string_view text) {
    Cursor in(text);
    std::int64_t year = VELM_TRY(in.digits(4));
    VELM_TRY(in.one_of("-"));
    std::int64_t month = VELM_TRY(in.digits(2));
    VELM_TRY(in.one_of("-"));
    std::int64_t day = VELM_TRY(in.digits(2));
    VELM_TRY(in.one_of("Tt "));
    std::int64_t hour = VELM_TRY(in.digits(2));
    VELM_TRY(in.one_of(":"));
    std::int64_t minute = VELM_TRY(in.digits(2));
    VELM_TRY(in.one_of(":"));
    std::int64_t second = VELM_TRY(in.digits(2));
    std::int64_t nanos = 0;
    if (in.peek('.')) {
        in.skip();
        if (!in.at_digit())
            return fail("parse", in.done() ? "premature end of input" : "input contains invalid characters");
        int count = 0;
        while (in.at_digit()) {
            std::int64_t digit = VELM_TRY(in.digits(1));
            // Digits past nanoseconds carry no value we can hold; they are read and dropped.
            if (count < 9)
                nanos = nanos * 10 + digit;
            ++count;
        }
        for (; count < 9; ++count)
            nanos *= 10;
    }
    char zone = VELM_TRY(in.one_of("Zz+-"));
    std::int64_t offset_minutes = 0;
    if (zone == '+' || zone == '-') {
        std::int64_t oh = VELM_TRY(in.digits(2));
        VELM_TRY(in.one_of(":"));
        std::int64_t om = VELM_TRY(in.digits(2));
        if (oh > 23 || om > 59)
            return fail("parse", "input is out of range");
        offset_minutes = (oh * 60 + om) * (zone == '-' ? -1 : 1);
    }
    if (!in.done())
        return fail("parse", "trailing input");
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, static_cast<unsigned>(month)) || hour > 23 ||
        minute > 59 || second > 59)
        return fail("parse", "input is out of range");
    std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    std::int64_t local_seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    std::int64_t utc_seconds = local_seconds - offset_minutes * 60;
    // Nanosecond instants reach from 1677 to 2262.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    if (utc_seconds > limit || utc_seconds < -limit)
        return fail("parse", "input is out of range");
    return UtcTime(chr::seconds(utc_seconds) + chr::nanoseconds(nanos));
}

} // namespace

UtcTime utc_now() { return chr::time_point_cast<chr::nanoseconds>(chr::system_clock::now()); }

std::string format_rfc3339(UtcTime time) {
    Broken b = break_down(time);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(b.date.year),
                  b.date.month, b.date.day, b.hour, b.minute, b.second);
    std::string out = buf;
    if (b.nanos != 0) {
        char frac[32];
        if (b.nanos % 1'000'000 == 0)
            std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(b.nanos / 1'000'000));
        else if (b.nanos % 1'000 == 0)
            std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(b.nanos / 1'000));
        else
            std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(b.nanos));
        out += frac;
    }
    out += 'Z';
    return out;
}

Result<UtcTime> parse_rfc3339(std::string_view text) {
    auto parsed = parse_impl(text);
    if (!parsed)
        return std::unexpected(new_app_error("json", parsed.error().message));
    return parsed;
}

std::string format_utc_stamp(UtcTime time) {
    Broken b = break_down(time);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld%02u%02u%02u%02u%02u", static_cast<long long>(b.date.year), b.date.month,
                  b.date.day, b.hour, b.minute, b.second);
    return buf;
}

std::string format_rfc1123(UtcTime time) {
    static constexpr std::array<const char*, 7> weekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Broken b = break_down(time);
    std::int64_t days = chr::floor<chr::days>(time).time_since_epoch().count();
    std::int64_t weekday = ((days % 7) + 7) % 7; // 1970-01-01 was a Thursday
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02u:%02u:%02u GMT", weekdays[static_cast<std::size_t>(weekday)],
                  b.date.day, months[b.date.month - 1], static_cast<long long>(b.date.year), b.hour, b.minute,
                  b.second);
    return buf;
}

UtcTime utc_from_file_time(std::filesystem::file_time_type time) {
    return chr::time_point_cast<chr::nanoseconds>(chr::file_clock::to_sys(time));
}

Result<UtcTime> json::FieldRule<UtcTime>::read(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::string)
        return std::unexpected(invalid_type(node, "an RFC 3339 formatted date and time string"));
    auto parsed = parse_impl(node.text);
    if (!parsed)
        return std::unexpected(json_error(parsed.error().message, node.after));
    return parsed;
}

} // namespace velm
