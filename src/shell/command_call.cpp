#include "shell/command_call.hpp"

#include "shell/assets.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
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

// Reads `n` bytes into `out`. The buffer grows only as bytes arrive (doubling, from 64 KiB), so a
// layout that claims more than the body holds costs no more memory than the body brought.
template <typename Buffer> bool read_part(const BodyReader& read, Buffer& out, std::size_t n) {
    constexpr std::size_t k_first_step = 64 * 1024;
    out.clear();
    while (out.size() < n) {
        std::size_t at = out.size();
        std::size_t step = std::min(n - at, std::max(k_first_step, at));
        out.resize(at + step);
        auto* dst = reinterpret_cast<std::uint8_t*>(out.data()) + at;
        for (std::size_t left = step; left > 0;) {
            std::size_t got = read(dst, left);
            if (got == 0) {
                out.clear();
                return false;
            }
            dst += got;
            left -= got;
        }
    }
    return true;
}

} // namespace

std::expected<BodyCall, std::string> read_body_call(std::string_view layout, const BodyReader& read) {
    auto malformed = [](std::string_view why) { return std::unexpected("malformed command call: " + std::string(why)); };
    std::vector<std::pair<std::string, std::size_t>> parts;
    std::size_t json_length = 0;
    std::size_t start = 0;
    bool first = true;
    while (start <= layout.size()) {
        std::size_t comma = layout.find(',', start);
        std::string_view item = layout.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (first) {
            if (!read_length(item, json_length))
                return malformed("bad layout");
            first = false;
        } else {
            auto colon = item.rfind(':');
            std::size_t length = 0;
            if (colon == std::string_view::npos || !read_length(item.substr(colon + 1), length))
                return malformed("bad layout");
            auto key = percent_decode(item.substr(0, colon));
            if (!key || key->empty())
                return malformed("bad layout");
            for (const auto& part : parts)
                if (part.first == *key)
                    return malformed("a key sent twice");
            parts.emplace_back(std::move(*key), length);
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }

    std::string json_text;
    if (!read_part(read, json_text, json_length))
        return malformed("body shorter than its layout");
    BodyCall call;
    call.args = nlohmann::json::parse(json_text, nullptr, false);
    if (!call.args.is_object())
        return malformed("arguments are not an object");
    std::string().swap(json_text);
    for (auto& [key, length] : parts) {
        Bytes bytes;
        if (!read_part(read, bytes, length))
            return malformed("body shorter than its layout");
        call.args.erase(key);
        call.byte_args.insert_or_assign(std::move(key), std::move(bytes));
    }
    std::uint8_t extra;
    if (read(&extra, 1) != 0)
        return malformed("body longer than its layout");
    return call;
}

} // namespace velm::shell
