#include "app/window_commands.hpp"

#include "desktop/main_window.hpp"
#include "app/runtime.hpp"
#include "desktop/desktop_state.hpp"
#include "desktop/notepad_windows.hpp"
#include "desktop/tile_windows.hpp"
#include "desktop/window_spec.hpp"
#include "shell/shell.hpp"

#include <algorithm>
#include <limits>

namespace velm::app {

namespace {

const ValueReader<desktop::WindowBounds> k_bounds_reader = [](const nlohmann::json& value) {
    return desktop::read_window_bounds(value);
};

ArgResult<std::optional<desktop::WindowBounds>> arg_bounds(const shell::CommandCall& call) {
    return arg_optional_record<desktop::WindowBounds>(call, "bounds", k_bounds_reader);
}

shell::Application& application_of(shell::CommandCall& call) { return call.app->application(); }

// The async commands run on the task pool, where only the handle may be used: the window work
// goes to the main thread and is awaited there.
Reply open_notepad_window(shell::CommandCall& call) {
    auto note_id = VELM_TRY(arg_optional_text(call, "noteId"));
    auto bounds = VELM_TRY(arg_bounds(call));
    // `focus: false` (a pad for a file the page just imported) shows it beside the page's window
    // and leaves the focus there, so the user's next click and keys stay where they were; any
    // other pad takes the keyboard.
    auto focus = VELM_TRY(arg_optional_value<bool>(call, "focus"));
    desktop::PadOpening how;
    how.anchor = call.window.label;
    how.take_focus = focus.value_or(true);
    return reply(run_on_main_and_wait(*call.app, [&](shell::Application& app) {
        return desktop::open_quick_note_window_task(app, std::move(note_id), bounds, std::move(how));
    }));
}

Reply open_tile_window(shell::CommandCall& call) {
    auto note_id = VELM_TRY(arg_text(call, "noteId"));
    auto bounds = VELM_TRY(arg_bounds(call));
    return reply(run_on_main_and_wait(*call.app, [&](shell::Application& app) { return desktop::open_tile(app, note_id, bounds); }));
}

Reply toggle_tile_window(shell::CommandCall& call) {
    auto note_id = VELM_TRY(arg_text(call, "noteId"));
    auto bounds = VELM_TRY(arg_bounds(call));
    return reply(run_on_main_and_wait(*call.app, [&](shell::Application& app) { return desktop::toggle_tile(app, note_id, bounds); }));
}

// Out of line: GCC 12 otherwise warns of the label's bytes as maybe uninitialized once the
// waiting call below is inlined.
[[gnu::noinline]] bool is_quick_note_label(const std::string& label) { return label.starts_with(desktop::k_notepad_prefix); }

Reply recycle_notepad_window(shell::CommandCall& call) {
    auto label = VELM_TRY(arg_text(call, "label"));
    // Only quick-note windows go back to the pool: a page naming the main window or a pinned
    // note must not hide it into the pool, where the next quick note would take it over.
    if (!is_quick_note_label(label))
        return std::unexpected(Rejection(desktop::window_shell_error("not a quick-note window: " + label)));
    return reply(run_on_main_and_wait(*call.app, [label](shell::Application& app) { return desktop::recycle_notepad(app, label); }));
}

Reply open_note_in_editor(shell::CommandCall& call) {
    auto note_id = VELM_TRY(arg_text(call, "noteId"));
    VELM_TRY(run_on_main_and_wait(*call.app, [](shell::Application& app) { return desktop::show_main_window(app); }));
    (void)call.app->emit("open-note", shell::AnswerValue(note_id));
    return shell::AnswerValue(nullptr);
}

Reply set_notepad_editing(shell::CommandCall& call) {
    auto editing = VELM_TRY(arg_bool(call, "editing"));
    return reply(desktop::set_notepad_editing(application_of(call), call.window.label, editing));
}

Reply close_latest_notepad(shell::CommandCall& call) {
    return reply(desktop::close_latest_notepad(application_of(call), call.window.label));
}

Reply finish_notepad_close(shell::CommandCall& call) {
    return reply(desktop::finish_notepad_close(application_of(call), call.window.label));
}

Reply finish_exit_save(shell::CommandCall& call) {
    desktop::exit_save_answered(application_of(call), call.window.label);
    return shell::AnswerValue(nullptr);
}

Reply start_window_drag_with_offset(shell::CommandCall& call) {
    auto dx = VELM_TRY(arg_f64(call, "dx"));
    auto dy = VELM_TRY(arg_f64(call, "dy"));
    auto* window = application_of(call).window(call.window.label);
    if (!window)
        return std::unexpected(Rejection(desktop::window_shell_error("window not found: " + call.window.label)));
    double scale = window->scale_factor() > 0 ? window->scale_factor() : 1;
    auto position = window->outer_position();
    auto add = [](int base, std::int32_t offset) {
        return static_cast<int>(std::clamp<std::int64_t>(std::int64_t(base) + offset, std::numeric_limits<int>::min(),
                                                         std::numeric_limits<int>::max()));
    };
    window->set_position({add(position.x, drag_offset(dx, scale)), add(position.y, drag_offset(dy, scale))});
    auto dragging = window->start_dragging();
    if (!dragging)
        return std::unexpected(Rejection(desktop::window_shell_error(dragging.error().message)));
    return shell::AnswerValue(nullptr);
}

} // namespace

std::int32_t drag_offset(double logical, double scale) {
    double value = std::round(logical * scale);
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::vector<CommandEntry> window_commands() {
    return {
        async_command("open_notepad_window", open_notepad_window),
        async_command("open_tile_window", open_tile_window),
        async_command("toggle_tile_window", toggle_tile_window),
        async_command("recycle_notepad_window", recycle_notepad_window),
        async_command("open_note_in_editor", open_note_in_editor),
        sync_command("set_notepad_editing", set_notepad_editing),
        sync_command("close_latest_notepad", close_latest_notepad),
        sync_command("finish_notepad_close", finish_notepad_close),
        sync_command("start_window_drag_with_offset", start_window_drag_with_offset),
        sync_command("finish_exit_save", finish_exit_save),
    };
}

} // namespace velm::app
