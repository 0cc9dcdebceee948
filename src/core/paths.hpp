#pragma once
// Where the application keeps its files: the configuration folder and the data folder.

#include "core/error.hpp"

#include <filesystem>

namespace velm {

struct AppPaths {
    std::filesystem::path config_dir;
    std::filesystem::path data_dir;
};

// Resolved afresh at every call; nothing is cached.
Result<std::filesystem::path> resolve_config_dir();
Result<AppPaths> resolve_app_paths();

} // namespace velm
