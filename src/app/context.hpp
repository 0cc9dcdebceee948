#pragma once
// The application context handed to the shell once at start-up: the manifest's identity, the one
// configured window and the plugin configuration.

#include "shell/manifest.hpp"
#include "shell/shell.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace velm::app {

inline constexpr std::string_view kProductName = shell::manifest::product_name;

struct AppContext {
    std::string identifier;
    std::string product_name;
    std::string version;
    // The one window that exists by configuration ("main", created hidden); others are made by code.
    shell::WindowOptions main_window;
    nlohmann::json plugins;
};

// Builds the context. Runs on the context thread; a failure there is fatal to the start-up.
AppContext create_context();

} // namespace velm::app
