#include "app/desktop_setup.hpp"

#include <gtest/gtest.h>

namespace velm::app {
namespace {

TEST(StartupTextFile, FirstArgumentEndingInATextExtensionWhateverItsCase) {
    struct Case {
        ArgList args;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"velm-jotleaf"}, std::nullopt},
        {{"velm-jotleaf", "--silent"}, std::nullopt},
        {{"velm-jotleaf", "/home/u/Plan.MD"}, "/home/u/Plan.MD"},
        {{"velm-jotleaf", "NOTES.TXT"}, "NOTES.TXT"},
        {{"velm-jotleaf", "a.Markdown"}, "a.Markdown"},
        {{"velm-jotleaf", "a.markdown.bak", "b.txt"}, "b.txt"},
        {{"velm-jotleaf", "first.md", "second.md"}, "first.md"},
        {{"velm-jotleaf", "md"}, std::nullopt},
        {{"velm-jotleaf", ".md"}, ".md"},
        {{"velm-jotleaf", "relative/dir/x.txt"}, "relative/dir/x.txt"},
        // The program path itself is never taken, whatever it is called.
        {{"/opt/notes.md"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_startup_text_file(c.args), c.expected) << (c.args.size() > 1 ? c.args[1] : c.args[0]);
}

TEST(StartupTextFile, IsTakenOnce) {
    keep_startup_file("/tmp/a.md");
    EXPECT_EQ(take_startup_file(), "/tmp/a.md");
    EXPECT_EQ(take_startup_file(), std::nullopt);
    keep_startup_file(std::nullopt);
    EXPECT_EQ(take_startup_file(), std::nullopt);
}

} // namespace
} // namespace velm::app

namespace velm::app {
namespace {

// What apply_desktop_config asked for, in order.
struct RecordedSteps {
    std::vector<std::string> calls;
    std::optional<AppError> validate_error;
    std::optional<AppError> register_error;
    std::optional<AppError> autostart_error;

    DesktopConfigSteps steps() {
        DesktopConfigSteps s;
        s.validate_shortcuts = [this](const AppConfig& c) -> Result<> {
            calls.push_back("validate " + c.close_notepad_shortcut);
            return validate_error ? Result<>(std::unexpected(*validate_error)) : Result<>();
        };
        s.register_shortcuts = [this](const AppConfig& c) -> Result<> {
            calls.push_back("register " + c.global_shortcut + " " + c.capture_shortcut + " " + c.toggle_visibility_shortcut);
            return register_error ? Result<>(std::unexpected(*register_error)) : Result<>();
        };
        s.sync_autostart = [this](bool on) -> Result<> {
            calls.push_back(on ? "autostart on" : "autostart off");
            return autostart_error ? Result<>(std::unexpected(*autostart_error)) : Result<>();
        };
        return s;
    }
};

AppConfig base_config() {
    AppConfig c;
    c.global_shortcut = "Ctrl+Space";
    c.capture_shortcut = "Alt+Q";
    c.close_notepad_shortcut = "Ctrl+X";
    return c;
}

TEST(ApplyDesktopConfig, TouchesOnlyWhatChangedInItsOrder) {
    struct Case {
        const char* what;
        std::function<void(AppConfig&)> edit;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"theme only", [](AppConfig& c) { c.theme = "dark"; }, {}},
        {"language and close-to-tray", [](AppConfig& c) { c.locale = "en"; c.close_to_tray = false; }, {}},
        {"close-notepad shortcut: validated, nothing registered", [](AppConfig& c) { c.close_notepad_shortcut = "Ctrl+W"; },
         {"validate Ctrl+W"}},
        {"quick-note shortcut", [](AppConfig& c) { c.global_shortcut = "Ctrl+Alt+N"; }, {"register Ctrl+Alt+N Alt+Q "}},
        {"capture shortcut", [](AppConfig& c) { c.capture_shortcut = "Alt+W"; }, {"register Ctrl+Space Alt+W "}},
        {"visibility shortcut", [](AppConfig& c) { c.toggle_visibility_shortcut = "Ctrl+Alt+H"; },
         {"register Ctrl+Space Alt+Q Ctrl+Alt+H"}},
        // Compared as exact text: a blank more is a change.
        {"shortcut with a blank", [](AppConfig& c) { c.global_shortcut = "Ctrl+Space "; }, {"register Ctrl+Space  Alt+Q "}},
        {"autostart only: no shortcut, no validation", [](AppConfig& c) { c.autostart = true; }, {"autostart on"}},
        {"everything at once",
         [](AppConfig& c) {
             c.close_notepad_shortcut = "Ctrl+W";
             c.global_shortcut = "Ctrl+Alt+N";
             c.autostart = true;
         },
         {"validate Ctrl+W", "register Ctrl+Alt+N Alt+Q ", "autostart on"}},
    };
    for (const auto& c : cases) {
        RecordedSteps recorded;
        AppConfig next = base_config();
        c.edit(next);
        ASSERT_TRUE(apply_desktop_config(recorded.steps(), base_config(), next).has_value()) << c.what;
        EXPECT_EQ(recorded.calls, c.calls) << c.what;
    }
    RecordedSteps off;
    AppConfig was_on = base_config();
    was_on.autostart = true;
    ASSERT_TRUE(apply_desktop_config(off.steps(), was_on, base_config()).has_value());
    EXPECT_EQ(off.calls, (std::vector<std::string>{"autostart off"}));
}

TEST(ApplyDesktopConfig, StopsAtTheFirstFailureWithItsErrorUnchanged) {
    AppConfig next = base_config();
    next.close_notepad_shortcut = "Ctrl+Space";
    next.global_shortcut = "Ctrl+Alt+N";
    next.autostart = true;
    const AppError duplicate = with_detail(with_detail(new_app_error("duplicateShortcut", "dup"), "field", "globalShortcut"),
                                           "conflictingField", "closeNotepadShortcut");
    const AppError foreign = new_app_error("desktopConfig", "cannot write the autostart entry");
    struct Case {
        std::function<void(RecordedSteps&)> arrange;
        AppError error;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {[&](RecordedSteps& r) { r.validate_error = duplicate; }, duplicate, {"validate Ctrl+Space"}},
        {[&](RecordedSteps& r) { r.register_error = duplicate; }, duplicate, {"validate Ctrl+Space", "register Ctrl+Alt+N Alt+Q "}},
        {[&](RecordedSteps& r) { r.autostart_error = foreign; }, foreign,
         {"validate Ctrl+Space", "register Ctrl+Alt+N Alt+Q ", "autostart on"}},
    };
    for (const auto& c : cases) {
        RecordedSteps recorded;
        c.arrange(recorded);
        auto applied = apply_desktop_config(recorded.steps(), base_config(), next);
        ASSERT_FALSE(applied.has_value());
        EXPECT_EQ(applied.error(), c.error);
        EXPECT_EQ(recorded.calls, c.calls);
    }
}

} // namespace
} // namespace velm::app
