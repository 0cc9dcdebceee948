#pragma once
// The shortcut commands: global_shortcut_check, start_shortcut_recording and
// stop_shortcut_recording.

#include "app/dispatcher.hpp"
#include "desktop/shortcuts.hpp"

#include <memory>
#include <vector>

namespace velm::shell {
class Application;
class AppHandle;
} // namespace velm::shell

namespace velm::app {

std::vector<CommandEntry> shortcut_commands();

// Attaches the application's global-shortcut service, its capture task running on the task pool.
// The desktop start-up calls it before it registers the shortcuts.
Result<> attach_global_shortcuts(shell::Application& app);

// The bodies, on the main thread. Without an attached service the check reports the service's
// absence as a refused registration, and recording only runs the listener.
desktop::ShortcutCheckResult global_shortcut_check(shell::Application& app, std::string_view shortcut);
Result<> start_shortcut_recording(shell::Application& app, std::shared_ptr<shell::AppHandle> handle);
Result<> stop_shortcut_recording(shell::Application& app);

} // namespace velm::app
