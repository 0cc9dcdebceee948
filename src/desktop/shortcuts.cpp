#include "desktop/shortcuts.hpp"

#include "core/unicode_text.hpp"

#include <array>
#include <utility>
#include <vector>

namespace velm::desktop {

namespace {

bool is_punctuation(unsigned char c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

struct NamedKey {
    std::string_view name; // lower-case, as written in an accelerator
    ShortcutKeyKind kind;
    std::string_view code;
};

constexpr std::array<NamedKey, 14> k_named_keys{{
    {"space", ShortcutKeyKind::space, "Space"},
    {"tab", ShortcutKeyKind::tab, "Tab"},
    {"enter", ShortcutKeyKind::enter, "Enter"},
    {"backspace", ShortcutKeyKind::backspace, "Backspace"},
    {"delete", ShortcutKeyKind::delete_key, "Delete"},
    {"escape", ShortcutKeyKind::escape, "Escape"},
    {"arrowup", ShortcutKeyKind::arrow_up, "ArrowUp"},
    {"arrowdown", ShortcutKeyKind::arrow_down, "ArrowDown"},
    {"arrowleft", ShortcutKeyKind::arrow_left, "ArrowLeft"},
    {"arrowright", ShortcutKeyKind::arrow_right, "ArrowRight"},
    {"home", ShortcutKeyKind::home, "Home"},
    {"end", ShortcutKeyKind::end, "End"},
    {"pageup", ShortcutKeyKind::page_up, "PageUp"},
    {"pagedown", ShortcutKeyKind::page_down, "PageDown"},
}};

constexpr std::array<std::pair<char, std::string_view>, 11> k_punctuation_codes{{
    {'`', "Backquote"},
    {'\\', "Backslash"},
    {'[', "BracketLeft"},
    {']', "BracketRight"},
    {',', "Comma"},
    {'=', "Equal"},
    {'-', "Minus"},
    {'.', "Period"},
    {'\'', "Quote"},
    {';', "Semicolon"},
    {'/', "Slash"},
}};

// "F" + a decimal number 1..12, leading zeros allowed.
std::optional<int> function_number(std::string_view piece) {
    if (piece.size() < 2 || (piece[0] != 'F' && piece[0] != 'f'))
        return std::nullopt;
    std::string_view digits = piece.substr(1);
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    if (digits.size() > 2)
        return std::nullopt;
    int number = 0;
    for (char c : digits)
        number = number * 10 + (c - '0');
    if (number < 1 || number > 12)
        return std::nullopt;
    return number;
}

std::optional<ShortcutKey> parse_key(std::string_view piece) {
    if (piece.size() == 1) {
        auto c = static_cast<unsigned char>(piece[0]);
        if (c >= 'a' && c <= 'z')
            return ShortcutKey{ShortcutKeyKind::letter, static_cast<char>(c - 'a' + 'A'), 0};
        if (c >= 'A' && c <= 'Z')
            return ShortcutKey{ShortcutKeyKind::letter, static_cast<char>(c), 0};
        if (c >= '0' && c <= '9')
            return ShortcutKey{ShortcutKeyKind::digit, 0, c - '0'};
        if (is_punctuation(c))
            return ShortcutKey{ShortcutKeyKind::punctuation, static_cast<char>(c), 0};
    }
    if (auto number = function_number(piece))
        return ShortcutKey{ShortcutKeyKind::function, 0, *number};
    std::string lower = ascii_lower(piece);
    for (const auto& named : k_named_keys)
        if (named.name == lower)
            return ShortcutKey{named.kind, 0, 0};
    return std::nullopt;
}

std::string_view field_name(int index) {
    constexpr std::array<std::string_view, 4> names{"globalShortcut", "toggleVisibilityShortcut",
                                                    "captureShortcut", "closeNotepadShortcut"};
    return names[static_cast<std::size_t>(index)];
}

} // namespace

std::optional<ParsedShortcut> parse_shortcut(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        std::string_view piece =
            trim_white_space(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
        if (!piece.empty())
            pieces.push_back(piece);
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    if (pieces.size() < 2)
        return std::nullopt;

    ParsedShortcut parsed;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        std::string word = ascii_lower(pieces[i]);
        if (word == "ctrl" || word == "control" || word == "cmdorctrl" || word == "commandorcontrol")
            parsed.ctrl = true;
        else if (word == "alt" || word == "option")
            parsed.alt = true;
        else if (word == "shift")
            parsed.shift = true;
        else if (word == "meta" || word == "cmd" || word == "command" || word == "super")
            parsed.meta = true;
        else
            return std::nullopt;
    }
    if (!parsed.ctrl && !parsed.alt && !parsed.meta)
        return std::nullopt;
    auto key = parse_key(pieces.back());
    if (!key)
        return std::nullopt;
    parsed.key = *key;
    return parsed;
}

std::optional<platform::HotKey> shortcut_to_hotkey(const ParsedShortcut& shortcut) {
    platform::HotKey hotkey;
    if (shortcut.ctrl)
        hotkey.modifiers |= platform::k_mod_control;
    if (shortcut.alt)
        hotkey.modifiers |= platform::k_mod_alt;
    if (shortcut.shift)
        hotkey.modifiers |= platform::k_mod_shift;
    if (shortcut.meta)
        hotkey.modifiers |= platform::k_mod_super;

    const ShortcutKey& key = shortcut.key;
    switch (key.kind) {
    case ShortcutKeyKind::letter:
        hotkey.code = std::string("Key") + key.character;
        return hotkey;
    case ShortcutKeyKind::digit:
        hotkey.code = "Digit" + std::to_string(key.number);
        return hotkey;
    case ShortcutKeyKind::function:
        hotkey.code = "F" + std::to_string(key.number);
        return hotkey;
    case ShortcutKeyKind::punctuation:
        for (const auto& [character, code] : k_punctuation_codes) {
            if (character == key.character) {
                hotkey.code = std::string(code);
                return hotkey;
            }
        }
        return std::nullopt;
    default:
        for (const auto& named : k_named_keys) {
            if (named.kind == key.kind) {
                hotkey.code = std::string(named.code);
                return hotkey;
            }
        }
        return std::nullopt;
    }
}

Result<platform::HotKey> parse_global_shortcut_setting(std::string_view field, std::string_view value) {
    if (auto parsed = parse_shortcut(value))
        if (auto hotkey = shortcut_to_hotkey(*parsed))
            return *hotkey;
    std::string message = "unsupported " + std::string(field) + " shortcut config: " + std::string(value);
    return fail(with_detail(new_app_error_owned("unsupportedShortcut", std::move(message)), "field", field));
}

Result<ValidatedShortcuts> validate_shortcut_settings(const AppConfig& config) {
    // Indices as field_name() counts them; the pairs are compared in this order.
    std::array<std::optional<platform::HotKey>, 4> keys;
    const std::array<const std::string*, 3> global{
        &config.global_shortcut, &config.toggle_visibility_shortcut, &config.capture_shortcut};
    for (int i = 0; i < 3; ++i) {
        const std::string& text = *global[static_cast<std::size_t>(i)];
        if (text.empty())
            continue; // switched off
        keys[static_cast<std::size_t>(i)] = VELM_TRY(parse_global_shortcut_setting(field_name(i), text));
    }
    // An unusable close-notepad shortcut only takes no part in the comparison: the page that
    // matches it never fires.
    if (auto parsed = parse_shortcut(config.close_notepad_shortcut))
        keys[3] = shortcut_to_hotkey(*parsed);

    constexpr std::array<std::pair<int, int>, 6> pairs{{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};
    for (auto [a, b] : pairs) {
        const auto& first = keys[static_cast<std::size_t>(a)];
        const auto& second = keys[static_cast<std::size_t>(b)];
        if (first && second && *first == *second) {
            std::string message = std::string(field_name(a)) + " shortcut must differ from " +
                                  std::string(field_name(b)) + " shortcut";
            AppError error = new_app_error_owned("duplicateShortcut", std::move(message));
            error = with_detail(std::move(error), "field", field_name(a));
            error = with_detail(std::move(error), "conflictingField", field_name(b));
            return fail(std::move(error));
        }
    }
    return ValidatedShortcuts{keys[0], keys[2], keys[1]};
}

nlohmann::ordered_json to_json(const ShortcutCheckResult& result) {
    nlohmann::ordered_json out;
    out["available"] = result.available;
    out["conflictType"] = result.conflict_type;
    out["message"] = result.message;
    return out;
}

ShortcutCheckResult check_global_shortcut(platform::GlobalHotkeys& service, std::string_view text) {
    const std::string shortcut(text);
    std::optional<platform::HotKey> hotkey;
    if (auto parsed = parse_shortcut(text))
        hotkey = shortcut_to_hotkey(*parsed);
    if (!hotkey)
        return {false, "invalid", "快捷键 " + shortcut + " 不受支持"};
    if (service.is_registered(*hotkey))
        return {true, "current", "快捷键 " + shortcut + " 当前正在使用"};
    if (auto registered = service.register_hotkey(*hotkey); !registered)
        return {false, "registered",
                "快捷键 " + shortcut + " 注册失败，可能已被系统或其他应用占用：" + registered.error()};
    if (auto released = service.unregister(*hotkey); !released)
        return {false, "unknown", "检测完成，但释放临时快捷键失败：" + released.error()};
    return {true, "none", "快捷键 " + shortcut + " 未检测到冲突"};
}

} // namespace velm::desktop
