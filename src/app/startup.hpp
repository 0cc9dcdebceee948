#pragma once
// Start-up of the desktop application and the hand-over from a second launch.

#include "app/process_entry.hpp"
#include "core/error.hpp"
#include "platform/single_instance.hpp"
#include "shell/shell.hpp"

namespace velm::app {

// Exit status of a start-up that failed, after its report on standard error.
inline constexpr int kStartupFailed = 101;

// Starts the desktop application and runs it; the result is the exit status.
int run(const ArgList& args);

// Registers the managed states, opens the data folder's pictures to the pages, runs the desktop
// setup and the MCP server's start. Main thread, once, after the window "main" exists.
Result<> setup_app(shell::Application& app, const ArgList& args);

// A later launch's arguments, delivered on the main thread.
void on_second_instance(shell::Application& app, const platform::InstanceMessage& message);

} // namespace velm::app
