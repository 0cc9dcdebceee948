#pragma once
// The window builder every run-time window of the desktop integration goes through, its
// description, the window rectangle that pages pass to commands, and the note-window size.

#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "desktop/window_titles.hpp"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velm::shell {
class Application;
class Window;
} // namespace velm::shell

namespace velm::desktop {

// A window rectangle in physical pixels: outer position, inner size.
struct WindowBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const WindowBounds&) const = default;
};

// {"x","y","width","height"} (other keys ignored) or [x, y, width, height]; the reason of a
// failure is the JSON reader's ("missing field `width`", "invalid value: …").
std::expected<WindowBounds, std::string> read_window_bounds(const nlohmann::json& value);
Result<WindowBounds> read_record(const json::JsonNode& node, std::type_identity<WindowBounds>);

struct WindowSpec {
    std::string url;
    std::string title;
    double width = 260;
    double height = 260;
    double min_width = 220;
    double min_height = 220;
    std::optional<WindowBounds> bounds;
    bool decorations = false;
    bool always_on_top = true;
    bool shadow = false;
    bool skip_taskbar = true;
    // Whether a new window takes the keyboard focus when it is first shown.
    bool focus = true;
};

// Builds the window hidden from its recipe, without the update path; `focus` is whether it takes
// the focus when it is first shown.
Result<shell::Window*> build_spec_window(shell::Application& app, std::string_view label, const WindowSpec& recipe,
                                         bool focus);

// Updates the window `label` when it exists (title, bounds, shadow; unminimized, shown, focused),
// else builds it hidden. Leaves the visibility toggle's hidden state first. Answers the label.
Result<std::string> open_or_update_window(shell::Application& app, std::string_view label, const WindowSpec& recipe);

// The logical size of a new note window: the focused, else any, visible note window's size, else
// the remembered size, else 260 x 260; never below 220 x 220.
struct SurfaceSize {
    double width = 260;
    double height = 260;
    double min_width = 220;
    double min_height = 220;

    bool operator==(const SurfaceSize&) const = default;
};
SurfaceSize surface_size(shell::Application& app);

// A quick-note or pinned-note window: frameless, above the others, off the taskbar, at the
// note-window size of `surface_size`, titled for `kind` in the current language.
WindowSpec note_window_spec(shell::Application& app, WindowKind kind, std::string url,
                            const std::optional<WindowBounds>& bounds);

// Stores the window's logical size as the remembered note-window size (when that is on).
void remember_surface_size(shell::Window& window);

// A rectangle of the logical size centred on the pointer, kept inside the pointer's monitor.
std::optional<WindowBounds> bounds_at_cursor(double width, double height);
// The same around a given point of the screen (physical pixels) instead of the pointer's position
// now; none without a display.
std::optional<WindowBounds> bounds_at_point(int x, int y, double width, double height);

struct PlacementArea {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};
// The placement itself: `scale` physical pixels per logical pixel; without a work area the
// rectangle is only centred.
WindowBounds place_around_point(std::int32_t x, std::int32_t y, double width, double height, double scale,
                                const std::optional<PlacementArea>& work_area);

// Where a note window without bounds goes: beside `anchor` (left of it when the right side has no
// room on the work area) and never over it, stepped down past the windows already at `taken`
// positions. With room on neither side, the work area's bottom right corner, stepped up, to keep
// off the anchor's toolbars. All physical pixels; `width`, `height` logical.
WindowBounds place_beside(const WindowBounds& anchor, double width, double height, double scale,
                          const std::optional<PlacementArea>& work_area, const std::vector<std::pair<int, int>>& taken);
// place_beside the window `anchor_label` (outer position and size), with the positions of the
// visible note windows as taken; none when that window is not on screen.
std::optional<WindowBounds> bounds_beside_window(shell::Application& app, std::string_view anchor_label, double width,
                                                 double height);

// The label suffix of a note id: characters other than ASCII letters, digits, '_' and '-' become
// '-', then '-' is trimmed at both ends. Fails for a note id the note library would refuse.
Result<std::string> window_label_suffix(std::string_view note_id);

// "index.html?view=<view>&noteId=<id>"; the id is percent-encoded where it would otherwise end
// or split the query, so the page reads back exactly the id it was opened for.
std::string note_page_url(std::string_view view, std::string_view note_id);

} // namespace velm::desktop
