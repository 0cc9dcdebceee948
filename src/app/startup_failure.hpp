#pragma once
// The dialog of a start-up that cannot go on (settings or data folder that cannot be read or made).

#include "core/ui_language.hpp"

#include <string>

namespace velm::app {

// Main thread, with the toolkit started: shows `reason` with the folders concerned in a plain
// dialog in the settings' interface language, and returns once the user has closed it. Nothing
// without a display.
void report_startup_failure(const std::string& reason);

struct StartupFailureText {
    std::string headline;
    std::string details;
    std::string button;
};
// The dialog's texts in `language`; the system's reasons in `reason` are given in that language.
StartupFailureText startup_failure_text(const std::string& reason, UiLanguage language, const std::string& config_file,
                                        const std::string& data_dir);

} // namespace velm::app
