#pragma once
// The user's well-known folders on a freedesktop system. Each lookup reads the environment and the
// files afresh; none creates a folder or tests that it exists.

#include <filesystem>
#include <optional>

namespace velm::platform {

// Roaming application data: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
// Absent when neither gives an absolute folder.
std::optional<std::filesystem::path> roaming_app_data_dir();

// Local application data: $XDG_DATA_HOME when absolute, else $HOME/.local/share.
std::optional<std::filesystem::path> local_app_data_dir();

// Documents: $XDG_DOCUMENTS_DIR when set, else the XDG_DOCUMENTS_DIR line of
// <config home>/user-dirs.dirs ("$HOME/..." or an absolute path), else $HOME/Documents.
std::optional<std::filesystem::path> documents_dir();

// $HOME when it is set to an absolute path.
std::optional<std::filesystem::path> home_dir();

} // namespace velm::platform
