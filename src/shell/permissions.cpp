#include "shell/permissions.hpp"

#include <array>
#include <optional>

namespace velm::shell {

namespace {

// Matches one bracketed set at p (p points at '['); returns the index after ']' or npos when the
// bracket is not closed, in which case '[' is an ordinary character.
std::optional<std::size_t> match_set(std::string_view pattern, std::size_t p, char c, bool& matched) {
    std::size_t i = p + 1;
    bool negate = false;
    if (i < pattern.size() && pattern[i] == '!') {
        negate = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    while (i < pattern.size() && (first || pattern[i] != ']')) {
        first = false;
        char lo = pattern[i];
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            char hi = pattern[i + 2];
            if (lo <= c && c <= hi)
                found = true;
            i += 3;
        } else {
            if (lo == c)
                found = true;
            ++i;
        }
    }
    if (i >= pattern.size())
        return std::nullopt;
    matched = found != negate;
    return i + 1;
}

bool match_from(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t) {
    while (p < pattern.size()) {
        char pc = pattern[p];
        if (pc == '*') {
            while (p < pattern.size() && pattern[p] == '*')
                ++p;
            if (p == pattern.size())
                return true;
            // The empty run first, then one more character at a time.
            for (std::size_t k = t; k <= text.size(); ++k)
                if (match_from(pattern, p, text, k))
                    return true;
            return false;
        }
        if (t >= text.size())
            return false;
        if (pc == '?') {
            ++p;
            ++t;
            continue;
        }
        if (pc == '[') {
            bool matched = false;
            if (auto next = match_set(pattern, p, text[t], matched)) {
                if (!matched)
                    return false;
                p = *next;
                ++t;
                continue;
            }
        }
        if (pc != text[t])
            return false;
        ++p;
        ++t;
    }
    return t == text.size();
}

constexpr std::array<std::string_view, 113> k_allowed_commands = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:clipboard-manager|image_type",
    "plugin:clipboard-manager|read_image",
    "plugin:clipboard-manager|read_text",
    "plugin:clipboard-manager|write_image",
    "plugin:clipboard-manager|write_text",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|hide",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|set_always_on_top",
    "plugin:window|set_focus",
    "plugin:window|set_position",
    "plugin:window|set_size",
    "plugin:window|show",
    "plugin:window|start_dragging",
    "plugin:window|start_resize_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
};

CommandGrant app_grant() {
    return CommandGrant{Origin::local, {"capture", "main", "notepad-*", "tile-*"}, {}};
}

PermissionSet build_app_permissions() {
    PermissionSet set;
    for (std::string_view key : k_allowed_commands) {
        std::vector<CommandGrant> grants{app_grant()};
        if (key == "plugin:window|inner_size" || key == "plugin:window|is_maximized" ||
            key == "plugin:window|outer_position")
            grants.push_back(app_grant());
        set.allowed.emplace(std::string(key), std::move(grants));
    }
    set.global_scopes.emplace("opener", PermissionScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}});
    set.app_permissions_declared = false;
    return set;
}

bool grant_admits(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
                  Origin origin) {
    if (grant.origin != origin)
        return false;
    for (const auto& pattern : grant.webview_patterns)
        if (wildcard_match(pattern, webview_label))
            return true;
    for (const auto& pattern : grant.window_patterns)
        if (wildcard_match(pattern, window_label))
            return true;
    return false;
}

} // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) { return match_from(pattern, 0, text, 0); }

const PermissionSet& app_permissions() {
    static const PermissionSet set = build_app_permissions();
    return set;
}

bool is_family_command(std::string_view name) { return name.starts_with("plugin:"); }

FamilyCommand split_family_command(std::string_view name) {
    if (!is_family_command(name))
        return {};
    std::string_view rest = name.substr(7);
    auto bar = rest.find('|');
    if (bar == std::string_view::npos)
        return {rest, {}};
    std::string_view command = rest.substr(bar + 1);
    if (auto more = command.find('|'); more != std::string_view::npos)
        command = command.substr(0, more);
    return {rest.substr(0, bar), command};
}

Access check_access(const PermissionSet& set, std::string_view command, std::string_view window_label,
                    std::string_view webview_label, Origin origin) {
    bool consulted = is_family_command(command) || origin == Origin::remote || set.app_permissions_declared;
    if (!consulted)
        return Access::admitted;
    if (set.denied.find(std::string(command)) != set.denied.end())
        return Access::refused;
    auto it = set.allowed.find(std::string(command));
    if (it == set.allowed.end())
        return Access::refused;
    for (const auto& grant : it->second)
        if (grant_admits(grant, window_label, webview_label, origin))
            return Access::admitted;
    return Access::refused;
}

std::string refusal_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string opener_refusal(const PermissionSet& set, std::string_view url, std::string_view program) {
    auto refused = [&] {
        std::string text = "Not allowed to open url " + std::string(url);
        if (!program.empty())
            text += " with " + std::string(program);
        return text;
    };
    auto scope = set.global_scopes.find("opener");
    if (scope == set.global_scopes.end())
        return refused();
    // No entry of the scope names a program, so a call that names one is never admitted.
    if (!program.empty())
        return refused();
    for (const auto& deny : scope->second.deny_urls)
        if (wildcard_match(deny, url))
            return refused();
    for (const auto& allow : scope->second.allow_urls)
        if (wildcard_match(allow, url))
            return {};
    return refused();
}

} // namespace velm::shell
