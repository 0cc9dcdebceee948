#pragma once
// The contract between the shell's command bridge and the application's dispatcher: one call of a
// page, its one-shot answer, and the handles through which a command reaches the windows.

#include <any>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

namespace velm::shell {

class Application;

// Header names compare without regard to ASCII case, as HTTP header names do.
struct HeaderNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
// Values are the raw bytes the page sent.
using Headers = std::map<std::string, std::string, HeaderNameLess>;

using Bytes = std::vector<std::uint8_t>;
// Answers keep the member order their writer chose (records list their keys in a fixed order);
// a sorted nlohmann::json converts into it implicitly.
using AnswerValue = nlohmann::ordered_json;
using Payload = std::variant<nlohmann::json, Bytes>;
// Members of a JSON call that travelled as bytes beside the JSON text (see BodyCall), by key.
using ByteArgs = std::map<std::string, Bytes, std::less<>>;

// An answer already in its final form, so that a large one is written once and never built as a
// JSON tree: JSON text the command wrote itself, or bytes whose JSON form is the list of their
// values (0–255). The bridge sends it as it is where it can: as a response body on the
// large-payload path.
struct RawAnswer {
    enum class Kind { json_text, bytes };
    Kind kind = Kind::json_text;
    std::string text; // json_text: one complete, valid JSON value in UTF-8
    Bytes bytes;      // bytes
    // json_text kept by its writer between answers (then `text` is empty): shared, not copied.
    std::shared_ptr<const std::string> shared_text{};
    std::string_view json_text() const {
        return shared_text ? std::string_view(*shared_text) : std::string_view(text);
    }
};

// The JSON form of a raw answer: its text parsed, or the bytes as a list of numbers.
AnswerValue answer_value_of(const RawAnswer& answer);
// The JSON text of a raw answer without building a tree: the text itself, or "[1,2,…]".
std::string answer_text_of(const RawAnswer& answer);
// The same appended to `out`, so that a large text is copied once, straight to where it goes.
void append_answer_text(const RawAnswer& answer, std::string& out);

// Thread-safe handle of the running application: usable from the main thread, the task pool or any
// other thread. Window work is carried to the main thread by the implementation.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // Sends an event to every window's page. Returns false when it could not be sent.
    virtual bool emit(std::string_view event, const AnswerValue& payload) = 0;
    // Sends an event to the pages of the windows with this label.
    virtual bool emit_to(std::string_view label, std::string_view event, const AnswerValue& payload) = 0;
    // The running shell, on the main thread while it runs. Anywhere else, or once the
    // application is gone, it throws std::logic_error instead of handing out a dangling object:
    // pool threads look managed states up with state<T>() and reach windows through post().
    virtual Application& application() = 0;
    // Any thread: runs `work` on the main thread while the application still runs; dropped after
    // (and by handles that have no main loop behind them).
    virtual void post(std::function<void(Application&)> /*work*/) {}
    // Any thread: as post(), once `delay` has passed on the main loop's clock.
    virtual void post_after(std::chrono::milliseconds /*delay*/, std::function<void(Application&)> /*work*/) {}
    // Any thread: a managed state of the application (see Application::manage); null once the
    // application is gone, or when none of that type is kept.
    template <typename T> std::shared_ptr<T> state() {
        auto any = find_state(typeid(T));
        return any.has_value() ? std::any_cast<std::shared_ptr<T>>(any) : nullptr;
    }

  protected:
    virtual std::any find_state(std::type_index /*type*/) { return {}; }
};

// The window whose page made a call.
struct WindowRef {
    std::string label;
};

// Takes exactly one answer; later answers are ignored. An answer may be given from any thread.
// A call dropped without an answer is rejected, so a page never waits forever.
class Responder {
  public:
    using Sink = std::function<void(bool ok, AnswerValue value)>;
    // Takes the successful raw answers; without one they reach `sink` in their JSON form.
    using RawSink = std::function<void(RawAnswer answer)>;
    explicit Responder(Sink sink);
    Responder(Sink sink, RawSink raw_sink);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    ~Responder();

    void resolve(AnswerValue value);
    void reject(AnswerValue value);
    // Resolves with a value already written: see RawAnswer.
    void resolve_raw(RawAnswer answer);
    void resolve_json_text(std::string json_text);
    void resolve_json_text(std::shared_ptr<const std::string> json_text);
    void resolve_bytes(Bytes bytes);
    bool answered() const;

  private:
    struct State;
    std::shared_ptr<State> m_state;
};

struct CommandCall {
    std::string command;
    Payload payload;
    Headers headers;
    WindowRef window;
    std::shared_ptr<AppHandle> app;
    Responder answer;
    // Byte-list members of a JSON call sent on the large-payload path: read straight into bytes,
    // never into the JSON payload, which then lacks these keys.
    ByteArgs byte_args{};
    // Events the command sends to every window once its answer is on its way, in this order: the
    // page that asked then has its answer without waiting behind each window's handling of them.
    std::vector<std::pair<std::string, AnswerValue>> events_after_answer{};

    bool is_raw() const { return std::holds_alternative<Bytes>(payload); }
};

// A JSON call carried as the body of the app-scheme POST (the large-payload path): the JSON text
// of the arguments object without its byte lists, followed by each byte list's bytes. The layout
// header "x-velm-parts" reads "<json length>[,<key>:<length>]…", keys percent-encoded, lengths in
// bytes, in body order. The request header "x-velm-call: json" tells such a call from a raw-body
// call.
struct BodyCall {
    nlohmann::json args;
    ByteArgs byte_args;
};
inline constexpr std::string_view k_body_call_header = "x-velm-call";
inline constexpr std::string_view k_body_parts_header = "x-velm-parts";
// `read(dst, n)` fills up to n bytes and returns how many; fewer than asked means the body ended.
// Each part is read straight into its own buffer. Fails with a reason for a malformed layout, a
// body shorter or longer than the layout, or arguments that are not a JSON object.
using BodyReader = std::function<std::size_t(std::uint8_t* dst, std::size_t n)>;
std::expected<BodyCall, std::string> read_body_call(std::string_view layout, const BodyReader& read);

// A body call read as its bytes arrive, whether in one request or in pieces of several (see
// k_body_piece_header): each part is filled in place, so no byte is held twice.
class BodyCallReader {
  public:
    static std::expected<BodyCallReader, std::string> create(std::string_view layout);
    // The body's length by its layout, and how much of it came so far.
    std::size_t total() const { return m_total; }
    std::size_t received() const { return m_received; }
    bool complete() const { return m_received == m_total; }
    // Reads up to `limit` bytes of the body from `read`, stopping early when `read` runs dry;
    // fails when the arguments, once whole, are not a JSON object (the reader is spent then).
    std::expected<void, std::string> feed(const BodyReader& read, std::size_t limit);
    // The call, once complete.
    std::expected<BodyCall, std::string> finish();

  private:
    struct Part {
        std::string key;
        std::size_t length = 0;
    };
    std::vector<Part> m_parts; // the first is the JSON text (no key)
    std::size_t m_total = 0;
    std::size_t m_received = 0;
    std::size_t m_part = 0;    // the part being filled
    std::size_t m_in_part = 0; // bytes of it received
    std::string m_json;
    BodyCall m_call;
    Bytes m_bytes; // the byte list being filled
    bool m_spent = false;
};

// Whether `text` is exactly one JSON value (RFC 8259) nested at most `max_depth` deep, so that a
// script made of it is read as data and cannot run anything. Checked in one pass without a tree.
bool is_json_text(std::string_view text, std::size_t max_depth = 512);

// One run of whole members of a JSON array: their text, commas between them included, brackets
// not, as offsets into the array's text.
struct ArrayRun {
    std::size_t begin = 0;
    std::size_t end = 0;
};
// The members of `array_text`, a text is_json_text accepted, in runs of whole members, each run
// ending at the first member boundary at or after `run_bytes` from its start, so that "[" + run +
// "]" is again JSON text; no runs for an empty array; nullopt when the text is no array.
std::optional<std::vector<ArrayRun>> json_array_runs(std::string_view array_text, std::size_t run_bytes);

// A member of a JSON object whose value is a string of at least the asked length: the key's text
// and the value's, quotes included, as offsets into the object's text.
struct LongStringMember {
    std::size_t key_begin = 0;
    std::size_t key_end = 0;
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
};
// The members of `object_text`, a text is_json_text accepted, whose values are strings of at least
// `min_bytes` bytes of JSON text, in order; nullopt when the text is no object.
std::optional<std::vector<LongStringMember>> json_long_string_members(std::string_view object_text, std::size_t min_bytes);
// Where the inside of a JSON string literal (`inside`, quotes left out) is cut into pieces of about
// `piece_bytes`: never within an escape, the two escapes of a surrogate pair or a UTF-8 sequence,
// so that each piece in quotes is again
// a JSON string and the texts of the pieces, joined, are the string's. The end offsets of the pieces.
std::vector<std::size_t> json_string_cuts(std::string_view inside, std::size_t piece_bytes);

// A body call too large for one request goes in pieces, each a POST with the same layout header
// and "x-velm-piece: <upload id>:<offset>", in order; each piece but the last is answered with
// k_piece_answer, the last with the call's answer. An upload id is the page's own whole number.
// A raw-body call goes in pieces the same way, marked "x-velm-call: raw", as the body call "{}"
// with its bytes under the key "body"; it reaches its command as a raw call.
inline constexpr std::string_view k_body_piece_header = "x-velm-piece";
inline constexpr std::string_view k_piece_answer = R"({"ok":true,"piece":true})";
// A call whose large answer may come as a call of the page's answer function: the answer id.
inline constexpr std::string_view k_answer_header = "x-velm-answer";

// Returns false when the name is not a command; the bridge then rejects with "Command {} not found".
using CommandHandler = std::function<bool(CommandCall&&)>;

} // namespace velm::shell
