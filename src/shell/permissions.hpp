#pragma once
// The permission set: which of the shell's built-in functions ("plugin:<family>|<command>") the
// pages of each window label may call, and the URL opener's scope.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velm::shell {

// Shell-style wildcard match over the whole text, case-sensitive: "*" any run (also across "/"),
// "?" one character, "[abc]" / "[!abc]" one character of / outside the set.
bool wildcard_match(std::string_view pattern, std::string_view text);

enum class Origin { local, remote };

struct CommandGrant {
    Origin origin = Origin::local;
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
};

struct PermissionScope {
    std::vector<std::string> allow_urls;
    std::vector<std::string> deny_urls;
};

struct PermissionSet {
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::string, PermissionScope> global_scopes;
    bool app_permissions_declared = false;
};

// The application's set: 111 family commands for local pages of "capture", "main", "notepad-*"
// and "tile-*"; the opener's scope "mailto:*", "tel:*", "http://*", "https://*".
const PermissionSet& app_permissions();

// "plugin:window|set_size" -> true. The family and command of such a name.
bool is_family_command(std::string_view name);
struct FamilyCommand {
    std::string_view family;
    std::string_view command;
};
FamilyCommand split_family_command(std::string_view name);

enum class Access { admitted, refused };
// Whether a call may run. Family commands are always checked; the application's own commands only
// for remote pages (or when the set declares application permissions).
Access check_access(const PermissionSet& set, std::string_view command, std::string_view window_label,
                    std::string_view webview_label, Origin origin);
// "Command <name> not allowed by ACL"
std::string refusal_text(std::string_view command);

// The opener's scope: empty when `url` may be opened, else the refusal text
// "Not allowed to open url <url>" (+ " with <program>").
std::string opener_refusal(const PermissionSet& set, std::string_view url, std::string_view program = {});

} // namespace velm::shell
