#pragma once
// A listener for every key press and release of the whole display, used while a shortcut is
// recorded. On X11 it is an XRecord context on two display connections of its own, read on a
// thread of its own. It observes the keys; unlike a low-level hook of other systems it cannot keep
// them from the program that has the focus (only a full keyboard grab could, and that would hide
// the modifier keys from the settings page as well).
//
// The input-method hot keys that some systems switch off while recording have no counterpart on
// X11 (input methods keep their own triggers): saving and clearing them does nothing here.

#include "core/error.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::platform {

enum class KeyDirection { down, up };

// Called on the listener's thread for every key of the keyboard. `code` is the key's
// KeyboardEvent.code as global_hotkeys.hpp names it, or empty for a key without one.
using RawKeyHandler = std::function<void(std::string_view code, KeyDirection direction)>;

class KeyboardListener {
  public:
    virtual ~KeyboardListener() = default; // stops the thread and waits for it
};

// Starts the listener on `display_name` (nullopt: $DISPLAY) and returns once the X server records
// for it, so that every key after the return reaches `handler`. Fails, with the reason as text,
// when the display cannot be opened or has no RECORD extension.
std::expected<std::unique_ptr<KeyboardListener>, std::string>
start_x11_keyboard_listener(RawKeyHandler handler, std::optional<std::string> display_name = std::nullopt);

// One input-method hot key as the system reported it.
struct SavedImeHotKey {
    unsigned int id = 0;
    unsigned int modifiers = 0;
    unsigned int virtual_key = 0;
};

// Saves the input-method hot keys and switches them off; none exist on X11, so nothing is saved.
std::vector<SavedImeHotKey> save_and_clear_ime_hotkeys();
// Puts saved input-method hot keys back.
void restore_ime_hotkeys(const std::vector<SavedImeHotKey>& saved);

} // namespace velm::platform
