#include "desktop/notepad_windows.hpp"

#include "notes/uuid.hpp"
#include "shell/shell.hpp"

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>

namespace velm::desktop {

namespace {

AppError notepad_state_error() { return new_app_error("notepadStateUnavailable", "notepad window state is unavailable"); }

void write_failure(std::string_view prefix, const AppError& error) {
    std::string line(prefix);
    line.append(to_string(error)).push_back('\n');
    std::fputs(line.c_str(), stderr);
}

// The quick-note windows among `labels` that exist, are shown and are not minimised.
std::vector<std::string> visible_notepad_labels(shell::Application& app, const std::vector<std::string>& labels) {
    std::vector<std::string> visible;
    for (const auto& label : labels) {
        auto* window = app.window(label);
        if (window && window->is_visible() && !window->is_minimized())
            visible.push_back(label);
    }
    return visible;
}

} // namespace

Result<> replenish_notepad_pool(shell::Application& app) {
    auto pool = app.state<NotepadPool>();
    if (!pool)
        return fail("noPool", "notepad pool not initialized");
    if (!pool->has_room())
        return {};
    std::string label = std::string(k_notepad_prefix) + notes::new_uuid_v4();
    WindowSpec recipe;
    recipe.url = std::string(k_standby_notepad_url);
    recipe.title = std::string(window_title(WindowKind::notepad, current_ui_language(app)));
    VELM_TRY(build_spec_window(app, label, recipe, false));
    // Another pad may have come back to the pool while this one was being built.
    if (!push_standby_window(*pool, label))
        if (auto* window = app.window(label))
            window->close();
    return {};
}

void replenish_pool_on_main_thread(shell::Application& app) {
    if (auto filled = replenish_notepad_pool(app); !filled)
        write_failure("failed to replenish notepad pool: ", filled.error());
}

Result<std::string> open_notepad(shell::Application& app, const std::optional<std::string>& note_id,
                                 const std::optional<WindowBounds>& bounds, const PadOpening& how) {
    if (!note_id) {
        auto pool = app.state<NotepadPool>();
        while (auto label = pool ? pool->take() : std::nullopt) {
            auto* window = app.window(*label);
            if (!window)
                break;
            auto size = surface_size(app);
            window->set_title(window_title(WindowKind::notepad, current_ui_language(app)));
            int scale = window->scale_factor() > 0 ? window->scale_factor() : 1;
            window->set_size({static_cast<int>(size.width * scale), static_cast<int>(size.height * scale)});
            if (bounds) {
                window->set_position({bounds->x, bounds->y});
                window->set_size({static_cast<int>(std::min<std::uint32_t>(bounds->width, 1u << 20)),
                                  static_cast<int>(std::min<std::uint32_t>(bounds->height, 1u << 20))});
            } else if (auto beside = bounds_beside_window(app, how.anchor, size.width, size.height)) {
                window->set_position({beside->x, beside->y});
            }
            window->show();
            window->focus();
            track_notepad_window(app, *label);
            (void)app.emit("notepad:activate", shell::AnswerValue(*label));
            run_after_delay(app, 100);
            close_hidden_note_windows(app);
            return *label;
        }
    }
    std::string label;
    std::string url;
    if (note_id) {
        label = std::string(k_notepad_prefix) + VELM_TRY(window_label_suffix(*note_id));
        url = note_page_url("notepad", *note_id);
    } else {
        label = std::string(k_notepad_prefix) + notes::new_uuid_v4();
        url = std::string(k_empty_notepad_url);
    }
    // A pad once opened for this note may wait in the pool; showing it for the note takes it out,
    // or the next empty quick note would take the same window over.
    if (note_id)
        if (auto pool = app.state<NotepadPool>())
            pool->remove(label);
    const bool fresh = app.window(label) == nullptr;
    if (fresh && !how.take_focus)
        url += "&background=1";
    auto recipe = note_window_spec(app, WindowKind::notepad, std::move(url), bounds);
    // A pad already on screen for the note stays where the user put it.
    if (fresh && !bounds)
        recipe.bounds = bounds_beside_window(app, how.anchor, recipe.width, recipe.height);
    recipe.focus = how.take_focus;
    auto opened = VELM_TRY(open_or_update_window(app, label, recipe));
    track_notepad_window(app, opened);
    return opened;
}

Result<std::string> open_quick_note_window_task(shell::Application& app, std::optional<std::string> note_id,
                                                std::optional<WindowBounds> bounds, PadOpening how) {
    if (shell::Application::is_main_thread())
        return open_notepad(app, note_id, bounds, how);
    auto task = std::make_shared<std::packaged_task<Result<std::string>()>>(
        [&app, note_id = std::move(note_id), bounds, how = std::move(how)] { return open_notepad(app, note_id, bounds, how); });
    auto done = task->get_future();
    app.run_on_main([task] { (*task)(); });
    try {
        return done.get();
    } catch (const std::future_error&) {
        // The main loop ended and dropped the task unrun.
        return fail("appExiting", "the application is shutting down");
    }
}

void open_notepad_on_main_thread(shell::Application& app, const std::optional<WindowBounds>& bounds) {
    if (auto opened = open_notepad(app, std::nullopt, bounds); !opened)
        write_failure("failed to open notepad from global shortcut: ", opened.error());
}

Result<> recycle_notepad(shell::Application& app, std::string_view label) {
    auto* window = app.window(label);
    if (!window) {
        forget_notepad_window(app, label);
        return {};
    }
    remember_surface_size(*window);
    window->hide();
    forget_notepad_window(app, label);
    auto pool = app.state<NotepadPool>();
    if (pool && push_standby_window(*pool, std::string(label)))
        return {};
    window->close();
    return {};
}

void track_notepad_window(shell::Application& app, std::string_view label) {
    if (auto state = app.state<DesktopState>())
        state->track_notepad(label);
}

void forget_notepad_window(shell::Application& app, std::string_view label) {
    if (auto state = app.state<DesktopState>())
        state->forget_notepad(label);
}

std::optional<std::string> pick_notepad_to_close(NotepadRegistry& registry, std::string_view caller,
                                                 const std::vector<std::string>& visible,
                                                 std::uint64_t seen_version) {
    if (registry.closing || registry.version != seen_version || visible.empty())
        return std::nullopt;
    auto is_visible = [&](std::string_view label) { return std::ranges::find(visible, label) != visible.end(); };
    if (!is_visible(caller))
        return std::nullopt;
    auto own = std::ranges::find_if(registry.entries, [&](const NotepadEntry& e) { return e.label == caller; });
    if (own == registry.entries.end() || !own->editing)
        return std::nullopt;
    for (auto it = registry.entries.rbegin(); it != registry.entries.rend(); ++it) {
        if (it->editing && is_visible(it->label)) {
            registry.closing = it->label;
            return it->label;
        }
    }
    return std::nullopt;
}

Result<> close_latest_notepad(shell::Application& app, std::string_view caller) {
    if (!caller.starts_with(k_notepad_prefix))
        return {};
    auto* own = app.window(caller);
    if (!own)
        return {};
    if (!own->is_visible() || own->is_minimized() || !own->is_focused())
        return {};
    auto state = app.state<DesktopState>();
    if (!state)
        return fail(notepad_state_error());
    auto seen = state->with_notepad_registry([](NotepadRegistry& registry) -> std::optional<NotepadRegistry> {
        if (registry.closing)
            return std::nullopt;
        return registry;
    });
    if (!seen)
        return {};
    std::vector<std::string> labels;
    for (const auto& entry : seen->entries)
        labels.push_back(entry.label);
    auto visible = visible_notepad_labels(app, labels);
    auto chosen = state->with_notepad_registry([&](NotepadRegistry& registry) {
        return pick_notepad_to_close(registry, caller, visible, seen->version);
    });
    if (!chosen)
        return {};
    if (!app.window(*chosen)) {
        state->finish_notepad_close(*chosen);
        return {};
    }
    if (!app.emit_to(*chosen, k_close_requested_event, shell::AnswerValue(nullptr))) {
        state->finish_notepad_close(*chosen);
        return fail(window_shell_error("failed to send notepad:close-requested to " + *chosen));
    }
    return {};
}

Result<> set_notepad_editing(shell::Application& app, std::string_view caller, bool editing) {
    auto state = app.state<DesktopState>();
    if (!state)
        return fail(notepad_state_error());
    state->set_notepad_editing(caller, editing);
    return {};
}

Result<> finish_notepad_close(shell::Application& app, std::string_view caller) {
    auto state = app.state<DesktopState>();
    if (!state)
        return fail(notepad_state_error());
    state->finish_notepad_close(caller);
    return {};
}

} // namespace velm::desktop
