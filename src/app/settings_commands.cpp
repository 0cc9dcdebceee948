#include "app/settings_commands.hpp"

#include "app/desktop_setup.hpp"
#include "app/managed_states.hpp"
#include "app/runtime.hpp"
#include "core/app_config.hpp"
#include "core/data_dir_move.hpp"
#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "core/ui_language.hpp"
#include "notes/store_lock.hpp"
#include "shell/shell.hpp"

#include <cstdio>

namespace velm::app {

using nlohmann::json;

namespace {

// Keeps the record's member order, as config.json has it.
shell::AnswerValue config_json(const AppConfig& config) { return app_config_to_value(config); }

std::expected<AppConfig, std::string> read_config_arg(const json& value) {
    auto config = app_config_from_value(value);
    if (!config)
        return std::unexpected(std::move(config).error().message);
    return std::move(config).value();
}

// The name is written the same in every interface language; it is still looked up by language so
// that a translated name has its place.
std::string_view app_display_name(UiLanguage language) {
    switch (language) {
    case UiLanguage::English:
        return "Velm 便签";
    case UiLanguage::TraditionalChinese:
        return "Velm 便签";
    case UiLanguage::SimplifiedChinese:
        break;
    }
    return "Velm 便签";
}

} // namespace

Result<AppConfig> config_get() {
    auto current = VELM_TRY(load_current_settings());
    return std::move(current.config);
}

Result<std::string> app_name() {
    auto current = VELM_TRY(load_current_settings());
    return std::string(app_display_name(resolve_locale(current.config.locale)));
}

Result<AppConfig> config_save(shell::AppHandle& handle, shell::Application* app, const AppConfig& config) {
    auto previous = VELM_TRY(load_current_settings()).config;
    if (app != nullptr)
        VELM_TRY(apply_desktop_config(*app, previous, config));
    auto saved = VELM_TRY(save_current_settings(config));
    if (app != nullptr) {
        if (auto refreshed = refresh_desktop_shell(*app, saved); !refreshed)
            std::fprintf(stderr, "failed to refresh desktop shell state: %s\n", to_string(refreshed.error()).c_str());
    }
    (void)handle.emit("config-changed", config_json(saved)); // a failed send never changes the answer
    return saved;
}

Result<AppConfig> config_migrate_data_dir(shell::AppHandle& handle, McpState* mcp, std::string_view new_data_dir,
                                          std::function<void(const std::filesystem::path&)> allow_asset_folder) {
    if (mcp == nullptr)
        return fail("mcpState", "MCP 状态不可用");
    DataDirMoveServices services;
    services.lock_note_store = []() -> Result<std::shared_ptr<void>> {
        auto guard = VELM_TRY(notes::lock_note_store());
        return std::shared_ptr<void>(std::make_shared<notes::StoreLockGuard>(std::move(guard)));
    };
    services.allow_asset_folder = std::move(allow_asset_folder);
    auto config = VELM_TRY(change_data_dir(mcp->gate, new_data_dir, services));
    (void)handle.emit("config-changed", config_json(config));
    return config;
}

namespace {

// The move runs on the task pool; what it needs of the shell is fetched on the main thread first.
void migrate_data_dir_handler(shell::CommandCall&& call) {
    std::shared_ptr<McpState> mcp;
    if (call.app)
        mcp = call.app->state<McpState>();
    auto owned = std::make_shared<shell::CommandCall>(std::move(call));
    spawn_task([owned, mcp] {
        run_and_answer(*owned, [&](shell::CommandCall& c) -> Reply {
            auto target = VELM_TRY(arg_text(c, "newDataDir"));
            if (!c.app)
                return std::unexpected(Rejection(new_app_error("internal", "no application")));
            // Through the handle: the application may be gone by the time the move ends.
            auto allow = [handle = c.app](const std::filesystem::path& dir) {
                handle->post([dir](shell::Application& app) {
                    // A grant needs an existing folder; pictures may be added to it later.
                    std::error_code ec;
                    std::filesystem::create_directories(dir, ec);
                    (void)app.allow_asset_root(dir);
                });
            };
            auto config = VELM_TRY(config_migrate_data_dir(*c.app, mcp.get(), target, allow));
            return config_json(config);
        });
    });
}

} // namespace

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
        CommandEntry{"config_migrate_data_dir", Runs::async, &migrate_data_dir_handler},
        sync_command("app_name",
                     [](shell::CommandCall&) -> Reply {
                         auto name = VELM_TRY(app_name());
                         return shell::AnswerValue(name);
                     }),
    };
}

} // namespace velm::app
