#pragma once
// Accelerator texts of the shortcut settings ("Ctrl+Shift+K", "Alt+Q"): their grammar, the hot key
// of the global-shortcut service that one stands for, the validation of the four settings, the
// action a pressed hot key starts and the conflict check of the settings panel. No window or
// service state here: the functions that need the running application are in
// shortcuts_service.hpp.

#include "core/app_config.hpp"
#include "core/error.hpp"
#include "platform/global_hotkeys.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velm::desktop {

enum class ShortcutKeyKind {
    letter,      // `character`, upper-case
    digit,       // `number` 0..9
    function,    // `number` 1..12
    punctuation, // `character`
    space,
    tab,
    enter,
    backspace,
    delete_key,
    escape,
    arrow_up,
    arrow_down,
    arrow_left,
    arrow_right,
    home,
    end,
    page_up,
    page_down,
};

struct ShortcutKey {
    ShortcutKeyKind kind = ShortcutKeyKind::space;
    char character = 0;
    int number = 0;

    bool operator==(const ShortcutKey&) const = default;
};

struct ParsedShortcut {
    ShortcutKey key;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;

    bool operator==(const ParsedShortcut&) const = default;
};

// No value for a text outside the grammar: fewer than two pieces, a word that is no modifier,
// Shift as the only modifier, or a key name that is not accepted.
std::optional<ParsedShortcut> parse_shortcut(std::string_view text);

// No value for the punctuation characters that have no key code.
std::optional<platform::HotKey> shortcut_to_hotkey(const ParsedShortcut& shortcut);

// parse_shortcut then shortcut_to_hotkey; a failure of either is "unsupportedShortcut"
// "unsupported <field> shortcut config: <value>" with the detail field.
Result<platform::HotKey> parse_global_shortcut_setting(std::string_view field, std::string_view value);

struct ValidatedShortcuts {
    std::optional<platform::HotKey> quick_note;
    std::optional<platform::HotKey> capture;
    std::optional<platform::HotKey> toggle_visibility;

    bool operator==(const ValidatedShortcuts&) const = default;
};

// Each non-empty global shortcut must parse; no two of the three and the close-notepad shortcut
// may be the same hot key ("duplicateShortcut" with the details field and conflictingField).
Result<ValidatedShortcuts> validate_shortcut_settings(const AppConfig& config);

enum class GlobalShortcutAction { quick_note, capture, toggle_visibility };

// The answer of the conflict check; its JSON keeps the member order.
struct ShortcutCheckResult {
    bool available = false;
    std::string conflict_type;
    std::string message;

    bool operator==(const ShortcutCheckResult&) const = default;
};
nlohmann::ordered_json to_json(const ShortcutCheckResult& result);

// Whether the shortcut `text` (exactly as the page sent it) could be taken: held here already,
// free (registered for a moment and released again), or refused by the service. Never fails;
// leaves the settings and the shortcut registry alone.
ShortcutCheckResult check_global_shortcut(platform::GlobalHotkeys& service, std::string_view text);

} // namespace velm::desktop
