#pragma once
// Quick-note windows ("notepad-*"): the standby pool of hidden, loaded pads, showing a pad on
// request, returning it when the user closes it, the registry of pads in editing use and the
// request to close the latest one. Main thread unless said otherwise.

#include "core/error.hpp"
#include "desktop/desktop_state.hpp"
#include "desktop/window_spec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::shell {
class Application;
}

namespace velm::desktop {

inline constexpr std::string_view k_notepad_prefix = "notepad-";
inline constexpr std::string_view k_standby_notepad_url = "index.html?view=notepad&standby=1";
inline constexpr std::string_view k_empty_notepad_url = "index.html?view=notepad";
inline constexpr std::string_view k_close_requested_event = "notepad:close-requested";

// Adds one hidden standby pad when the pool has room. Fails with "noPool" without a pool.
Result<> replenish_notepad_pool(shell::Application& app);
// replenish_notepad_pool with its failure written to stderr; the target of run_after_delay.
void replenish_pool_on_main_thread(shell::Application& app);

// How a pad without bounds opens: beside the window `anchor` (when it is on screen), and whether
// a new pad takes the keyboard focus (a pad the user did not ask to type in leaves it where it is).
struct PadOpening {
    std::string anchor = "main";
    bool take_focus = true;
};

// Shows a standby pad (no note) or builds/brings forward a pad; answers its label.
Result<std::string> open_notepad(shell::Application& app, const std::optional<std::string>& note_id,
                                 const std::optional<WindowBounds>& bounds, const PadOpening& how = {});
// Any thread: open_notepad run on the main thread, waited for here (the window commands and the
// MCP tool that opens a note in a window). Fails with "appExiting" when the run ends first.
Result<std::string> open_quick_note_window_task(shell::Application& app, std::optional<std::string> note_id,
                                                std::optional<WindowBounds> bounds, PadOpening how = {});

// The quick-note shortcut's step: open_notepad without a note, failure written to stderr.
void open_notepad_on_main_thread(shell::Application& app, const std::optional<WindowBounds>& bounds);

// Hides the pad and returns it to the pool, or closes it when the pool is full.
Result<> recycle_notepad(shell::Application& app, std::string_view label);

// Registry updates; nothing happens without a DesktopState.
void track_notepad_window(shell::Application& app, std::string_view label);
void forget_notepad_window(shell::Application& app, std::string_view label);

// Chooses the pad that a close-notepad request from `caller` closes and marks it as `closing`.
// Nothing is chosen when a close is under way, the registry changed since `seen_version`, or the
// caller is not a visible pad in editing use. Then the last-tracked editing pad that is visible.
std::optional<std::string> pick_notepad_to_close(NotepadRegistry& registry, std::string_view caller,
                                                 const std::vector<std::string>& visible,
                                                 std::uint64_t seen_version);

// The close-notepad request of the pad `caller`: sends "notepad:close-requested" to the chosen pad.
Result<> close_latest_notepad(shell::Application& app, std::string_view caller);
Result<> set_notepad_editing(shell::Application& app, std::string_view caller, bool editing);
Result<> finish_notepad_close(shell::Application& app, std::string_view caller);

} // namespace velm::desktop
