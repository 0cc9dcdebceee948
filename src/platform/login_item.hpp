#pragma once
// Launch at login: a per-user entry that the desktop session starts when the user logs in. On a
// freedesktop session this is an XDG autostart entry, "<config home>/autostart/<name>.desktop".

#include "core/error.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velm::platform {

// The launch-at-login facility as its users see it: switch the entry on or off, ask whether it is on.
class LoginItem {
  public:
    virtual ~LoginItem() = default;
    virtual Result<> enable() = 0;
    virtual Result<> disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

struct AutostartEntryOptions {
    // File name without ".desktop"; also what the session shows when it lists the entry.
    std::string name;
    std::string display_name;
    std::filesystem::path executable;
    // Arguments after the executable, each passed as one argument however it is spelled.
    std::vector<std::string> args;
};

// The XDG autostart entry. Errors carry the code "autostart" and the system's reason.
class AutostartEntry final : public LoginItem {
  public:
    explicit AutostartEntry(AutostartEntryOptions options);
    Result<> enable() override;
    Result<> disable() override;
    // On when the file exists and is not switched off by "Hidden=true" or
    // "X-GNOME-Autostart-enabled=false" (as the session's own settings tools leave it).
    Result<bool> is_enabled() override;

    // "$XDG_CONFIG_HOME/autostart/<name>.desktop" (or under $HOME/.config); fails without either.
    Result<std::filesystem::path> entry_path() const;
    // The whole file as it is written.
    std::string entry_text() const;

  private:
    AutostartEntryOptions m_options;
};

// One argument of a desktop entry's Exec line: quoted where the Exec rules need it, with '%'
// doubled so that it is never taken for a field code, then escaped as a desktop-file string.
std::string desktop_exec_argument(std::string_view arg, bool always_quote = false);

// The path of the running executable (/proc/self/exe).
Result<std::filesystem::path> current_executable();

} // namespace velm::platform
