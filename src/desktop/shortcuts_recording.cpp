#include "desktop/shortcuts_recording.hpp"

#include "shell/shell.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velm::desktop {

namespace {

struct NamedCode {
    std::string_view code;
    std::string_view name;
};

// Keys reported under a name other than their code; every other reported key keeps its code.
constexpr std::array<NamedCode, 12> k_renamed{{
    {"Semicolon", ";"},
    {"Equal", "="},
    {"Comma", ","},
    {"Minus", "-"},
    {"Period", "."},
    {"Slash", "/"},
    {"Backquote", "`"},
    {"BracketLeft", "["},
    {"Backslash", "\\"},
    {"BracketRight", "]"},
    {"Quote", "'"},
    // The keypad's Enter is the same key to a shortcut.
    {"NumpadEnter", "Enter"},
}};

constexpr std::array<std::string_view, 20> k_same_name{
    "Backspace",     "Tab",          "Enter",  "Escape",         "Space",     "PageUp",
    "PageDown",      "End",          "Home",   "ArrowLeft",      "ArrowUp",   "ArrowRight",
    "ArrowDown",     "Insert",       "Delete", "NumpadMultiply", "NumpadAdd", "NumpadSubtract",
    "NumpadDecimal", "NumpadDivide",
};

constexpr std::array<std::string_view, 26> k_letters{"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                     "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                                     "S", "T", "U", "V", "W", "X", "Y", "Z"};
constexpr std::array<std::string_view, 10> k_numbers{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr std::array<std::string_view, 10> k_numpad{"Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4",
                                                    "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9"};
constexpr std::array<std::string_view, 12> k_function{"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                      "F7", "F8", "F9", "F10", "F11", "F12"};

std::atomic<std::uint8_t> g_modifiers{0};

std::mutex g_app_lock;
std::shared_ptr<shell::AppHandle> g_app;

std::mutex g_listener_lock;
std::unique_ptr<platform::KeyboardListener> g_listener;

std::mutex g_ime_lock;
std::vector<platform::SavedImeHotKey> g_saved_ime;

std::mutex g_factory_lock;
KeyboardListenerFactory g_factory;

void on_key(std::string_view code, platform::KeyDirection direction) {
    if (std::uint8_t flag = hook_modifier_of(code)) {
        if (direction == platform::KeyDirection::down)
            g_modifiers.fetch_or(flag);
        else
            g_modifiers.fetch_and(static_cast<std::uint8_t>(~flag));
        return;
    }
    if (direction != platform::KeyDirection::down)
        return;
    auto name = hook_key_name(code);
    if (!name)
        return;
    std::uint8_t flags = g_modifiers.load();
    HookKeyEvent event{std::string(*name), (flags & k_hook_ctrl) != 0, (flags & k_hook_alt) != 0,
                       (flags & k_hook_shift) != 0, (flags & k_hook_meta) != 0};
    std::lock_guard lock(g_app_lock);
    if (g_app)
        (void)g_app->emit("shortcut-hook-key", to_json(event)); // a lost event is only a lost key
}

std::expected<std::unique_ptr<platform::KeyboardListener>, std::string> start_listener() {
    KeyboardListenerFactory factory;
    {
        std::lock_guard lock(g_factory_lock);
        factory = g_factory;
    }
    if (factory)
        return factory(&on_key);
    return platform::start_x11_keyboard_listener(&on_key);
}

} // namespace

nlohmann::ordered_json to_json(const HookKeyEvent& event) {
    nlohmann::ordered_json out;
    out["key"] = event.key;
    out["ctrl"] = event.ctrl;
    out["alt"] = event.alt;
    out["shift"] = event.shift;
    out["meta"] = event.meta;
    return out;
}

std::uint8_t hook_modifier_of(std::string_view code) {
    if (code == "ControlLeft" || code == "ControlRight")
        return k_hook_ctrl;
    if (code == "AltLeft" || code == "AltRight")
        return k_hook_alt;
    if (code == "ShiftLeft" || code == "ShiftRight")
        return k_hook_shift;
    if (code == "MetaLeft" || code == "MetaRight")
        return k_hook_meta;
    return 0;
}

std::optional<std::string_view> hook_key_name(std::string_view code) {
    auto last_index = [&](std::string_view prefix, char first, char last) -> std::optional<std::size_t> {
        if (code.size() != prefix.size() + 1 || !code.starts_with(prefix) || code.back() < first ||
            code.back() > last)
            return std::nullopt;
        return static_cast<std::size_t>(code.back() - first);
    };
    if (auto letter = last_index("Key", 'A', 'Z'))
        return k_letters[*letter];
    if (auto digit = last_index("Digit", '0', '9'))
        return k_numbers[*digit];
    if (auto numpad = last_index("Numpad", '0', '9'))
        return k_numpad[*numpad];
    for (auto name : k_function)
        if (code == name)
            return name;
    for (auto name : k_same_name)
        if (code == name)
            return name;
    for (const auto& renamed : k_renamed)
        if (code == renamed.code)
            return renamed.name;
    return std::nullopt;
}

void set_keyboard_listener_factory(KeyboardListenerFactory factory) {
    std::lock_guard lock(g_factory_lock);
    g_factory = std::move(factory);
}

void start_keyboard_hook(std::shared_ptr<shell::AppHandle> app) {
    stop_keyboard_hook();
    {
        auto saved = platform::save_and_clear_ime_hotkeys();
        std::lock_guard lock(g_ime_lock);
        g_saved_ime = std::move(saved);
    }
    {
        std::lock_guard lock(g_app_lock);
        g_app = std::move(app);
    }
    g_modifiers.store(0);

    auto listener = start_listener();
    if (!listener) {
        std::fprintf(stderr, "[keyboard_hook] keyboard listener failed: %s\n", listener.error().c_str());
        std::fprintf(stderr, "[keyboard_hook] hook thread failed to start\n");
        return;
    }
    std::lock_guard lock(g_listener_lock);
    g_listener = std::move(listener).value();
}

void stop_keyboard_hook() {
    std::unique_ptr<platform::KeyboardListener> listener;
    {
        // Destroying the listener waits for its thread, which never takes this lock.
        std::lock_guard lock(g_listener_lock);
        listener = std::move(g_listener);
        listener.reset();
    }
    {
        std::lock_guard lock(g_app_lock);
        g_app.reset();
    }
    g_modifiers.store(0);
    std::vector<platform::SavedImeHotKey> saved;
    {
        std::lock_guard lock(g_ime_lock);
        saved = std::exchange(g_saved_ime, {});
    }
    platform::restore_ime_hotkeys(saved);
}

bool keyboard_hook_running() {
    std::lock_guard lock(g_listener_lock);
    return g_listener != nullptr;
}

RecordingGrab::RecordingGrab(Timer timer, std::chrono::milliseconds limit)
    : m_timer(std::move(timer)), m_limit(limit) {}

platform::HotKeyResult RecordingGrab::begin(std::shared_ptr<platform::GlobalHotkeys> service,
                                            std::string window_label) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_lock);
        release_locked();
        if (!service)
            return std::unexpected(std::string("global shortcut service is not available"));
        if (auto grabbed = service->grab_keyboard(); !grabbed)
            return grabbed;
        m_service = std::move(service);
        m_window = std::move(window_label);
        generation = ++m_generation;
    }
    if (m_timer) {
        m_timer(m_limit, [this, generation] {
            std::lock_guard lock(m_lock);
            // Only the grab it was set for: a later recording has its own time.
            if (m_generation == generation)
                release_locked();
        });
    }
    return {};
}

void RecordingGrab::release() {
    std::lock_guard lock(m_lock);
    release_locked();
}

void RecordingGrab::window_hidden(std::string_view label) {
    std::lock_guard lock(m_lock);
    if (m_window && *m_window == label)
        release_locked();
}

std::optional<std::string> RecordingGrab::window() const {
    std::lock_guard lock(m_lock);
    return m_window;
}

bool RecordingGrab::held() const {
    std::lock_guard lock(m_lock);
    return m_service != nullptr;
}

void RecordingGrab::release_locked() {
    ++m_generation;
    if (m_service)
        m_service->release_keyboard();
    m_service.reset();
    m_window.reset();
}

RecordingGrab& recording_grab(shell::Application& app) {
    if (auto grab = app.state<RecordingGrab>())
        return *grab;
    // Timed on the application's own lifetime: its time limit is dropped once the run has ended,
    // before the grab goes with the application's states.
    auto grab = std::make_shared<RecordingGrab>(
        [lifetime = app.main_loop()](std::chrono::milliseconds delay, std::function<void()> done) {
            lifetime->post(std::move(done), delay);
        });
    app.manage(grab);
    return *grab;
}

} // namespace velm::desktop
