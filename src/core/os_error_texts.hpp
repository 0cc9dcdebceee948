#pragma once
// The operating system's reasons in the interface language, for the texts a user reads where the
// page cannot translate them (the dialog of a start-up that cannot go on).

#include "core/ui_language.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velm {

// Why a system call failed with `err`, in `language`: the C library's own translation where that
// language's locale and messages are installed, else the application's text for the common
// reasons (no space, no access, a read-only file system, not found, not a folder, a folder,
// invalid, too many files), else the system's English text (English) or a generic text naming
// the number.
std::string os_error_description(int err, UiLanguage language);

// `message` with each "<the system's text> (os error N)" in it (os_error_text) given as
// os_error_description(N, language).
std::string localize_os_errors(std::string_view message, UiLanguage language);

namespace test_hooks {
// The application's own text for `err`, if it has one.
std::optional<std::string> own_os_error_text(int err, UiLanguage language);
} // namespace test_hooks

} // namespace velm
