#include "app/settings_commands.hpp"

#include "app/desktop_setup.hpp"
#include "core/app_config.hpp"
#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "shell/shell.hpp"

#include <cstdio>

namespace velm::app {

using nlohmann::json;

namespace {

json config_json(const AppConfig& config) { return json::parse(app_config_response(config)); }

std::expected<AppConfig, std::string> read_config_arg(const json& value) {
    auto config = app_config_from_value(value);
    if (!config)
        return std::unexpected(std::move(config).error().message);
    return std::move(config).value();
}

} // namespace

Result<AppConfig> config_get() {
    auto paths = VELM_TRY(resolve_app_paths());
    return load_config(paths);
}

Result<AppConfig> config_save(shell::AppHandle& handle, shell::Application* app, const AppConfig& config) {
    auto paths = VELM_TRY(resolve_app_paths());
    auto previous = VELM_TRY(load_config(paths));
    if (app != nullptr)
        VELM_TRY(apply_desktop_config(*app, previous, config));
    auto saved = VELM_TRY(save_config(paths, config));
    if (app != nullptr) {
        if (auto refreshed = refresh_desktop_shell(*app, saved); !refreshed)
            std::fprintf(stderr, "failed to refresh desktop shell state: %s\n", to_string(refreshed.error()).c_str());
    }
    (void)handle.emit("config-changed", config_json(saved)); // a failed send never changes the answer
    return saved;
}

std::vector<CommandEntry> settings_commands() {
    return {
        sync_command("config_get",
                     [](shell::CommandCall&) -> Reply {
                         auto config = VELM_TRY(config_get());
                         return config_json(config);
                     }),
        sync_command("config_save",
                     [](shell::CommandCall& call) -> Reply {
                         auto config = VELM_TRY(arg_record<AppConfig>(call, "config", &read_config_arg));
                         if (!call.app)
                             return std::unexpected(Rejection(new_app_error("internal", "no application")));
                         auto saved = VELM_TRY(config_save(*call.app, &call.app->application(), config));
                         return config_json(saved);
                     }),
    };
}

} // namespace velm::app
