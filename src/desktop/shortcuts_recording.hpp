#pragma once
// Recording a shortcut in the settings panel: while it runs, a keyboard listener of its own
// reports every key press (with the modifiers held) to the pages as "shortcut-hook-key", and the
// global hot keys stay unregistered so that pressing one records it instead of firing it.
// One recording per process.

#include "platform/keyboard_hook.hpp"

#include "platform/global_hotkeys.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velm::shell {
class AppHandle;
class Application;
}

namespace velm::desktop {

// The payload of "shortcut-hook-key".
struct HookKeyEvent {
    std::string key;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;

    bool operator==(const HookKeyEvent&) const = default;
};
nlohmann::ordered_json to_json(const HookKeyEvent& event);

// Modifier flags of a recording.
enum HookModifier : std::uint8_t { k_hook_ctrl = 1, k_hook_alt = 2, k_hook_shift = 4, k_hook_meta = 8 };

// The flag a modifier key (by KeyboardEvent.code) sets, 0 for any other key.
std::uint8_t hook_modifier_of(std::string_view code);
// The name a recorded key is reported by ("A", "0", "Numpad0", "F5", ";", "ArrowUp" ...); no
// value for the keys that are not reported (modifiers, lock keys, Print Screen, media keys).
std::optional<std::string_view> hook_key_name(std::string_view code);

// Starts the listener for a recording; the X11 one unless replaced (tests).
using KeyboardListenerFactory =
    std::function<std::expected<std::unique_ptr<platform::KeyboardListener>, std::string>(
        platform::RawKeyHandler handler)>;
void set_keyboard_listener_factory(KeyboardListenerFactory factory);

// Ends a recording that still runs, saves and clears the input-method hot keys and starts the
// listener, whose key presses are then sent through `app`. Never fails: a listener that cannot
// start is written to stderr and the recording runs without events.
void start_keyboard_hook(std::shared_ptr<shell::AppHandle> app);
// Ends the listener and restores what start_keyboard_hook changed. Harmless when idle.
void stop_keyboard_hook();
// Whether a listener is running.
bool keyboard_hook_running();

// The keyboard grab of a recording: while it is held every key goes to the global-shortcut
// service's connection and no other program, as a system-wide hook that swallows the keys would
// have it. It belongs to the window whose page records, and is let go when the recording stops,
// when that window is hidden or destroyed, and at the latest after its time limit, so that a page
// that never stops cannot keep the desktop's keyboard. Thread-safe.
class RecordingGrab {
  public:
    // Runs `done` once `delay` has passed, on any thread.
    using Timer = std::function<void(std::chrono::milliseconds delay, std::function<void()> done)>;
    static constexpr std::chrono::milliseconds k_limit{30000};

    explicit RecordingGrab(Timer timer, std::chrono::milliseconds limit = k_limit);

    // Grabs the keyboard through `service` for the recording of `window_label`, replacing a grab
    // still held. The service's failure is returned; the recording then runs without the grab.
    platform::HotKeyResult begin(std::shared_ptr<platform::GlobalHotkeys> service, std::string window_label);
    // Lets the keyboard go; harmless when nothing is held.
    void release();
    // The recording window was hidden: the grab is let go when it is that window's.
    void window_hidden(std::string_view label);
    // The label of the window whose recording holds the grab.
    std::optional<std::string> window() const;
    bool held() const;

  private:
    void release_locked();

    Timer m_timer;
    std::chrono::milliseconds m_limit;
    mutable std::mutex m_lock;
    std::shared_ptr<platform::GlobalHotkeys> m_service;
    std::optional<std::string> m_window;
    std::uint64_t m_generation = 0;
};

// The application's recording grab, timed on its main loop. Main thread.
RecordingGrab& recording_grab(shell::Application& app);

} // namespace velm::desktop
