#include "shell/command_call.hpp"

#include "core/json_reader.hpp"
#include "shell/assets.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>

namespace velm::shell {

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
    auto lower = [](unsigned char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = lower(static_cast<unsigned char>(a[i]));
        unsigned char y = lower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

AnswerValue answer_value_of(const RawAnswer& answer) {
    if (answer.kind == RawAnswer::Kind::bytes) {
        AnswerValue list = AnswerValue::array();
        list.get_ref<AnswerValue::array_t&>().reserve(answer.bytes.size());
        for (std::uint8_t b : answer.bytes)
            list.push_back(b);
        return list;
    }
    return AnswerValue::parse(answer.json_text(), nullptr, false);
}

void append_answer_text(const RawAnswer& answer, std::string& text) {
    if (answer.kind == RawAnswer::Kind::json_text) {
        text.append(answer.json_text());
        return;
    }
    text.reserve(text.size() + answer.bytes.size() * 4 + 2);
    text.push_back('[');
    char digits[4];
    for (std::size_t i = 0; i < answer.bytes.size(); ++i) {
        if (i)
            text.push_back(',');
        auto end = std::to_chars(digits, digits + sizeof digits, answer.bytes[i]).ptr;
        text.append(digits, end);
    }
    text.push_back(']');
}

std::string answer_text_of(const RawAnswer& answer) {
    if (answer.kind == RawAnswer::Kind::json_text && !answer.shared_text)
        return answer.text;
    std::string text;
    append_answer_text(answer, text);
    return text;
}

struct Responder::State {
    Sink sink;
    RawSink raw_sink;
    std::atomic<bool> answered{false};
    bool claim() {
        bool expected = false;
        return answered.compare_exchange_strong(expected, true);
    }
    void send(bool ok, AnswerValue value) {
        if (!claim())
            return;
        if (sink)
            sink(ok, std::move(value));
        sink = nullptr;
        raw_sink = nullptr;
    }
    void send_raw(RawAnswer answer) {
        if (!claim())
            return;
        if (raw_sink)
            raw_sink(std::move(answer));
        else if (sink)
            sink(true, answer_value_of(answer));
        sink = nullptr;
        raw_sink = nullptr;
    }
};

Responder::Responder(Sink sink) : m_state(std::make_shared<State>()) { m_state->sink = std::move(sink); }

Responder::Responder(Sink sink, RawSink raw_sink) : m_state(std::make_shared<State>()) {
    m_state->sink = std::move(sink);
    m_state->raw_sink = std::move(raw_sink);
}

Responder::~Responder() {
    if (m_state && !m_state->answered.load())
        m_state->send(false, AnswerValue("command ended without an answer"));
}

void Responder::resolve(AnswerValue value) {
    if (m_state)
        m_state->send(true, std::move(value));
}

void Responder::reject(AnswerValue value) {
    if (m_state)
        m_state->send(false, std::move(value));
}

void Responder::resolve_raw(RawAnswer answer) {
    if (m_state)
        m_state->send_raw(std::move(answer));
}

void Responder::resolve_json_text(std::shared_ptr<const std::string> json_text) {
    resolve_raw(RawAnswer{RawAnswer::Kind::json_text, {}, {}, std::move(json_text)});
}

void Responder::resolve_json_text(std::string json_text) {
    resolve_raw(RawAnswer{RawAnswer::Kind::json_text, std::move(json_text), {}});
}

void Responder::resolve_bytes(Bytes bytes) { resolve_raw(RawAnswer{RawAnswer::Kind::bytes, {}, std::move(bytes)}); }

bool Responder::answered() const { return !m_state || m_state->answered.load(); }

namespace {

bool read_length(std::string_view text, std::size_t& out) {
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Parts up to this length are set aside whole when their first byte comes (address space only:
// nothing is touched before it is read); longer ones grow as their bytes arrive, so a layout that
// claims more than the body holds costs no more memory than the body brought.
constexpr std::size_t k_reserve_whole = 512u << 20;
// The most asked of the reader at a time.
constexpr std::size_t k_read_step = 16u << 20;

std::unexpected<std::string> malformed(std::string_view why) {
    return std::unexpected("malformed command call: " + std::string(why));
}

template <typename Buffer> void make_room(Buffer& out, std::size_t length) {
    if (out.capacity() >= length || out.capacity() > out.size())
        return;
    if (length <= k_reserve_whole) {
        out.reserve(length);
        return;
    }
    out.reserve(std::min(length, std::max<std::size_t>(out.capacity() * 2, 64 * 1024)));
}

} // namespace

std::expected<BodyCallReader, std::string> BodyCallReader::create(std::string_view layout) {
    BodyCallReader reader;
    std::size_t start = 0;
    bool first = true;
    while (start <= layout.size()) {
        std::size_t comma = layout.find(',', start);
        std::string_view item = layout.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        Part part;
        if (first) {
            if (!read_length(item, part.length))
                return malformed("bad layout");
            first = false;
        } else {
            auto colon = item.rfind(':');
            if (colon == std::string_view::npos || !read_length(item.substr(colon + 1), part.length))
                return malformed("bad layout");
            auto key = percent_decode(item.substr(0, colon));
            if (!key || key->empty())
                return malformed("bad layout");
            for (const auto& seen : reader.m_parts)
                if (seen.key == *key)
                    return malformed("a key sent twice");
            part.key = std::move(*key);
        }
        if (part.length > SIZE_MAX - reader.m_total)
            return malformed("bad layout");
        reader.m_total += part.length;
        reader.m_parts.push_back(std::move(part));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return reader;
}

std::expected<void, std::string> BodyCallReader::feed(const BodyReader& read, std::size_t limit) {
    if (m_spent)
        return malformed("body after a refusal");
    auto part_done = [this]() -> std::expected<void, std::string> {
        if (m_part == 0) {
            auto args = json::parse_json_value(m_json);
            std::string().swap(m_json);
            if (!args && args.error().message.starts_with(json::kDepthLimitMessage)) {
                m_spent = true;
                return malformed("arguments nested too deeply");
            }
            if (!args || !args->is_object()) {
                m_spent = true;
                return malformed("arguments are not an object");
            }
            m_call.args = std::move(*args);
        } else {
            m_call.args.erase(m_parts[m_part].key);
            m_call.byte_args.insert_or_assign(std::move(m_parts[m_part].key), std::move(m_bytes));
            m_bytes = Bytes();
        }
        ++m_part;
        m_in_part = 0;
        return {};
    };
    for (;;) {
        // Parts of length 0 are whole before any byte comes.
        while (m_part < m_parts.size() && m_in_part == m_parts[m_part].length)
            if (auto done = part_done(); !done)
                return done;
        if (m_part == m_parts.size() || limit == 0)
            return {};
        std::size_t length = m_parts[m_part].length;
        std::size_t step = std::min({length - m_in_part, limit, k_read_step});
        std::uint8_t* dst = nullptr;
        if (m_part == 0) {
            make_room(m_json, length);
            step = std::min(step, m_json.capacity() - m_in_part);
            m_json.resize(m_in_part + step);
            dst = reinterpret_cast<std::uint8_t*>(m_json.data()) + m_in_part;
        } else {
            make_room(m_bytes, length);
            step = std::min(step, m_bytes.capacity() - m_in_part);
            m_bytes.resize(m_in_part + step);
            dst = m_bytes.data() + m_in_part;
        }
        std::size_t got = 0;
        while (got < step) {
            std::size_t n = read(dst + got, step - got);
            if (n == 0)
                break;
            got += n;
        }
        m_in_part += got;
        m_received += got;
        limit -= got;
        if (got < step) {
            if (m_part == 0)
                m_json.resize(m_in_part);
            else
                m_bytes.resize(m_in_part);
            return {};
        }
    }
}

std::expected<BodyCall, std::string> BodyCallReader::finish() {
    if (m_spent)
        return malformed("body after a refusal");
    if (!complete())
        return malformed("body shorter than its layout");
    if (auto done = feed([](std::uint8_t*, std::size_t) { return std::size_t{0}; }, 0); !done)
        return std::unexpected(done.error());
    m_spent = true;
    return std::move(m_call);
}

bool is_json_text(std::string_view text, std::size_t max_depth) {
    const char* p = text.data();
    const char* end = p + text.size();
    // One entry per open container: true for an object.
    std::vector<bool> open;
    auto space = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    };
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    auto string = [&]() -> bool {
        ++p; // the opening quote
        for (;;) {
            // Runs of plain characters in one step: the bulk of a large text.
            while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
                ++p;
            if (p == end || static_cast<unsigned char>(*p) < 0x20)
                return false;
            if (*p == '"') {
                ++p;
                return true;
            }
            ++p; // the backslash
            if (p == end)
                return false;
            char c = *p++;
            if (c == 'u') {
                if (end - p < 4 || !hex(p[0]) || !hex(p[1]) || !hex(p[2]) || !hex(p[3]))
                    return false;
                p += 4;
            } else if (!std::strchr("\"\\/bfnrt", c) || c == 0) {
                return false;
            }
        }
    };
    auto digits = [&] {
        const char* start = p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        return p > start;
    };
    auto number = [&]() -> bool {
        if (*p == '-')
            ++p;
        if (p < end && *p == '0')
            ++p;
        else if (!digits())
            return false;
        if (p < end && *p == '.') {
            ++p;
            if (!digits())
                return false;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            if (!digits())
                return false;
        }
        return true;
    };
    auto word = [&](std::string_view w) {
        if (static_cast<std::size_t>(end - p) < w.size() || std::string_view(p, w.size()) != w)
            return false;
        p += w.size();
        return true;
    };
    // An object member's name and its colon; the value follows.
    auto member_name = [&]() -> bool {
        space();
        if (p == end || *p != '"' || !string())
            return false;
        space();
        if (p == end || *p != ':')
            return false;
        ++p;
        return true;
    };
    // A value, or the close of an empty container, is expected here; after it, "," or a close.
    for (;;) {
        space();
        if (p == end)
            return false;
        bool ok = true;
        switch (*p) {
        case '{':
        case '[':
            if (open.size() >= max_depth)
                return false;
            open.push_back(*p == '{');
            ++p;
            space();
            if (p < end && *p == (open.back() ? '}' : ']')) {
                ++p;
                open.pop_back();
                break;
            }
            if (open.back() && !member_name())
                return false;
            continue;
        case '"':
            ok = string();
            break;
        case 't':
            ok = word("true");
            break;
        case 'f':
            ok = word("false");
            break;
        case 'n':
            ok = word("null");
            break;
        default:
            ok = (*p == '-' || (*p >= '0' && *p <= '9')) && number();
        }
        if (!ok)
            return false;
        // After a value: close containers, or go on to the next member.
        for (;;) {
            space();
            if (open.empty())
                return p == end;
            if (p == end)
                return false;
            if (*p == (open.back() ? '}' : ']')) {
                ++p;
                open.pop_back();
                continue;
            }
            if (*p != ',')
                return false;
            ++p;
            if (open.back() && !member_name())
                return false;
            break;
        }
    }
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where a JSON text's outermost value starts inside its opening bracket or brace; nothing when the
// text opens otherwise.
std::optional<std::size_t> after_opening(std::string_view text, char opener) {
    std::size_t at = 0;
    while (at < text.size() && blank(text[at]))
        ++at;
    if (at == text.size() || text[at] != opener)
        return std::nullopt;
    return at + 1;
}

// The offset just past the string literal that starts with the quote at `at` in valid JSON text.
std::size_t string_end(std::string_view text, std::size_t at) {
    const char* data = text.data();
    ++at;
    for (;;) {
        const void* hit = std::memchr(data + at, '"', text.size() - at);
        if (!hit)
            return text.size();
        std::size_t quote = static_cast<const char*>(hit) - data;
        std::size_t slashes = 0;
        while (quote - slashes > at && data[quote - slashes - 1] == '\\')
            ++slashes;
        at = quote + 1;
        if (slashes % 2 == 0)
            return at;
    }
}

} // namespace

std::optional<std::vector<ArrayRun>> json_array_runs(std::string_view text, std::size_t run_bytes) {
    auto opened = after_opening(text, '[');
    if (!opened)
        return std::nullopt;
    std::size_t at = *opened, size = text.size();
    std::vector<ArrayRun> runs;
    std::size_t begin = at;
    std::size_t depth = 0; // below the array's own brackets
    bool any = false;      // the run holds something other than blanks
    const char* data = text.data();
    while (at < size) {
        char c = data[at];
        if (c == '"') {
            // An unended string runs to the end of the text, where no run is whole.
            at = string_end(text, at);
            any = true;
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0) {
                if (any)
                    runs.push_back({begin, at});
                return runs;
            }
            --depth;
        } else if (c == ',' && depth == 0 && at - begin >= run_bytes) {
            runs.push_back({begin, at});
            begin = at + 1;
            any = false;
            ++at;
            continue;
        }
        if (!blank(c))
            any = true;
        ++at;
    }
    return std::nullopt;
}

std::optional<std::vector<LongStringMember>> json_long_string_members(std::string_view text, std::size_t min_bytes) {
    auto opened = after_opening(text, '{');
    if (!opened)
        return std::nullopt;
    std::size_t at = *opened, size = text.size();
    std::vector<LongStringMember> members;
    std::size_t depth = 0;    // below the object's own braces
    bool want_key = true;     // at the object's own level, the next string is a key
    std::size_t key_begin = 0, key_end = 0;
    bool after_colon = false; // the next value is a member's value of the object's own level
    while (at < size) {
        char c = text[at];
        if (c == '"') {
            std::size_t end = string_end(text, at);
            if (depth == 0 && want_key) {
                key_begin = at;
                key_end = end;
                want_key = false;
            } else if (depth == 0 && after_colon) {
                if (end - at >= min_bytes)
                    members.push_back({key_begin, key_end, at, end});
                after_colon = false;
            }
            at = end;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
            after_colon = false;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                return members;
            --depth;
        } else if (depth == 0 && c == ':') {
            after_colon = true;
        } else if (depth == 0 && c == ',') {
            want_key = true;
            after_colon = false;
        } else if (!blank(c)) {
            after_colon = false;
        }
        ++at;
    }
    return std::nullopt;
}

namespace {

// The length of the escape at `slash`: two bytes, six for "\\uXXXX", twelve for the escapes of a
// surrogate pair, which stay together so that no piece holds half of a character.
std::size_t escape_length(std::string_view text, std::size_t slash) {
    auto unit = [&](std::size_t at) -> int {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
            return -1;
        int value = 0;
        for (std::size_t i = at + 2; i < at + 6; ++i) {
            char c = text[i];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    };
    int first = unit(slash);
    if (first < 0)
        return 2;
    if (first >= 0xD800 && first <= 0xDBFF) {
        int second = unit(slash + 6);
        if (second >= 0xDC00 && second <= 0xDFFF)
            return 12;
    }
    return 6;
}

} // namespace

std::vector<std::size_t> json_string_cuts(std::string_view inside, std::size_t piece_bytes) {
    std::vector<std::size_t> cuts;
    const char* data = inside.data();
    std::size_t size = inside.size(), walk = 0;
    piece_bytes = std::max<std::size_t>(piece_bytes, 1);
    while (walk < size) {
        std::size_t target = std::min(size, walk + piece_bytes);
        // Over the escapes up to the target, each taken whole; most texts have few.
        for (;;) {
            const void* hit = std::memchr(data + walk, '\\', target - walk);
            if (!hit) {
                walk = target;
                break;
            }
            std::size_t slash = static_cast<const char*>(hit) - data;
            walk = std::min(size, slash + escape_length(inside, slash));
            if (walk >= target)
                break;
        }
        while (walk < size && (static_cast<unsigned char>(data[walk]) & 0xC0) == 0x80)
            ++walk;
        cuts.push_back(walk);
    }
    return cuts;
}

std::expected<BodyCall, std::string> read_body_call(std::string_view layout, const BodyReader& read) {
    auto reader = BodyCallReader::create(layout);
    if (!reader)
        return std::unexpected(reader.error());
    if (auto fed = reader->feed(read, SIZE_MAX); !fed)
        return std::unexpected(fed.error());
    if (!reader->complete())
        return malformed("body shorter than its layout");
    std::uint8_t extra;
    if (read(&extra, 1) != 0)
        return malformed("body longer than its layout");
    return reader->finish();
}

} // namespace velm::shell
