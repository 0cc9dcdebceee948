#pragma once
// The contract between the shell's command bridge and the application's dispatcher: one call of a
// page, its one-shot answer, and the handles through which a command reaches the windows.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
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

// Thread-safe handle of the running application: usable from the main thread, the task pool or any
// other thread. Window work is carried to the main thread by the implementation.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // Sends an event to every window's page. Returns false when it could not be sent.
    virtual bool emit(std::string_view event, const AnswerValue& payload) = 0;
    // Sends an event to the pages of the windows with this label.
    virtual bool emit_to(std::string_view label, std::string_view event, const AnswerValue& payload) = 0;
    // The running shell; only to be used on the main thread.
    virtual Application& application() = 0;
    // Any thread: runs `work` on the main thread while the application still runs; dropped after
    // (and by handles that have no main loop behind them).
    virtual void post(std::function<void(Application&)> /*work*/) {}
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
    explicit Responder(Sink sink);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    ~Responder();

    void resolve(AnswerValue value);
    void reject(AnswerValue value);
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

    bool is_raw() const { return std::holds_alternative<Bytes>(payload); }
};

// Returns false when the name is not a command; the bridge then rejects with "Command {} not found".
using CommandHandler = std::function<bool(CommandCall&&)>;

} // namespace velm::shell
