#include "app/startup_failure.hpp"

#include "core/app_config.hpp"
#include "core/os_error_texts.hpp"
#include "core/paths.hpp"
#include "core/ui_language.hpp"
#include "core/unicode_text.hpp"
#include "shell/shell.hpp"

#include <optional>

namespace velm::app {

namespace {

// The interface language of the settings, as far as they can be read at all, for a start-up that
// failed over them.
UiLanguage startup_language(const std::optional<AppPaths>& paths) {
    if (!paths)
        return UiLanguage::SimplifiedChinese;
    auto read = read_settings_file(paths->config_dir / kConfigFileName);
    if (!read || !*read || !(*read)->whole)
        return UiLanguage::SimplifiedChinese;
    auto salvaged = salvage_app_config((*read)->bytes, "");
    return salvaged ? resolve_locale(salvaged->config.locale) : UiLanguage::SimplifiedChinese;
}

} // namespace

StartupFailureText startup_failure_text(const std::string& system_reason, UiLanguage language,
                                        const std::string& config_file, const std::string& data_dir) {
    // The system's reason in the dialog's language; standard error keeps its own words.
    const std::string reason = localize_os_errors(system_reason, language);
    switch (language) {
    case UiLanguage::English:
        return {"Velm 便签 cannot start",
                "The settings file or the data folder cannot be read or made, so the application quits.\n\n" + reason +
                    "\n\nSettings file: " + config_file + "\nData folder: " + data_dir,
                "_Quit"};
    case UiLanguage::TraditionalChinese:
        return {"Velm 便签無法啟動",
                "無法讀取或建立設定檔或資料目錄，程式將結束。\n\n" + reason + "\n\n設定檔：" + config_file +
                    "\n資料目錄：" + data_dir,
                "結束(_Q)"};
    case UiLanguage::SimplifiedChinese:
        break;
    }
    return {"Velm 便签无法启动",
            "无法读取或创建设置文件或数据目录，程序将退出。\n\n" + reason + "\n\n设置文件：" + config_file +
                "\n数据目录：" + data_dir,
            "退出(_Q)"};
}

// A start-up that cannot go on says why on standard error and, where there is a display, in a
// dialog of its own in the interface language: a user who started it from a menu sees no terminal.
void report_startup_failure(const std::string& reason) {
    std::optional<AppPaths> paths;
    if (auto resolved = resolve_app_paths())
        paths = std::move(*resolved);
    const std::string config_file = paths ? path_text(paths->config_dir / kConfigFileName) : std::string("?");
    const std::string data_dir = paths ? path_text(paths->data_dir) : std::string("?");
    auto text = startup_failure_text(reason, startup_language(paths), config_file, data_dir);
    shell::show_failure_dialog("Velm 便签", text.headline, text.details, text.button);
}

} // namespace velm::app
