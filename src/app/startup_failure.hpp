#pragma once
// The dialog of a start-up that cannot go on (settings or data folder that cannot be read or made).

#include <string>

namespace velm::app {

// Main thread, with the toolkit started: shows `reason` with the folders concerned in a plain
// dialog in the settings' interface language, and returns once the user has closed it. Nothing
// without a display.
void report_startup_failure(const std::string& reason);

} // namespace velm::app
