#include "desktop/window_spec.hpp"

#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "desktop/desktop_state.hpp"
#include "notes/note_rules.hpp"
#include "shell/shell.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velm::desktop {

namespace {

constexpr double k_default_side = 260;
constexpr double k_min_side = 220;

bool is_note_window_label(std::string_view label) {
    return label.starts_with("notepad-") || label.starts_with("tile-");
}

bool is_transparent_label(std::string_view label) { return label == "main" || is_note_window_label(label); }

int logical_pixels(double value) {
    if (!std::isfinite(value) || value < 1)
        return 1;
    return static_cast<int>(std::min(std::round(value), 1e6));
}

std::int32_t to_i32_toward_zero(double value) {
    if (std::isnan(value))
        return 0;
    value = std::trunc(value);
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::uint32_t to_u32_rounded(double value) {
    if (!(value > 0))
        return 0;
    value = std::round(value);
    if (value >= 4294967295.0)
        return 4294967295u;
    return static_cast<std::uint32_t>(value);
}

void apply_bounds(shell::Window& window, const WindowBounds& bounds) {
    window.set_position({bounds.x, bounds.y});
    auto clamp = [](std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, 1u << 20)); };
    window.set_size({clamp(bounds.width), clamp(bounds.height)});
}

} // namespace

Result<WindowBounds> read_record(const json::JsonNode& node, std::type_identity<WindowBounds>) {
    WindowBounds bounds;
    VELM_TRY(json::RecordFields("WindowBounds")
                 .required("x", bounds.x)
                 .required("y", bounds.y)
                 .required("width", bounds.width)
                 .required("height", bounds.height)
                 .read(node));
    return bounds;
}

std::expected<WindowBounds, std::string> read_window_bounds(const nlohmann::json& value) {
    auto bounds = json::read_json_value<WindowBounds>(value);
    if (!bounds)
        return std::unexpected(std::move(bounds).error().message);
    return *bounds;
}

Result<shell::Window*> build_spec_window(shell::Application& app, std::string_view label, const WindowSpec& recipe,
                                         bool focus) {
    shell::WindowOptions options;
    options.label = std::string(label);
    options.url = recipe.url;
    options.title = recipe.title;
    options.units = shell::Units::logical;
    options.width = logical_pixels(recipe.width);
    options.height = logical_pixels(recipe.height);
    options.min_width = logical_pixels(recipe.min_width);
    options.min_height = logical_pixels(recipe.min_height);
    options.transparent = is_transparent_label(label);
    options.decorations = recipe.decorations;
    options.visible = false;
    options.always_on_top = recipe.always_on_top;
    options.skip_taskbar = recipe.skip_taskbar;
    options.focus = focus;
    // Quick-note and pinned-note pages import dropped files themselves.
    options.native_file_drop = !is_note_window_label(label);
    // Note windows come and go all day; each new web view would leave memory behind in WebKit.
    options.reuse_view = is_note_window_label(label);
    auto window = app.create_window(options);
    if (!window)
        return std::unexpected(window_shell_error(window.error().message));
    return *window;
}

Result<std::string> open_or_update_window(shell::Application& app, std::string_view label, const WindowSpec& recipe) {
    close_hidden_note_windows(app);
    if (auto* window = app.window(label)) {
        // GTK window operations report no failure; shadows belong to the window manager here.
        window->set_title(recipe.title);
        if (recipe.bounds)
            apply_bounds(*window, *recipe.bounds);
        window->unminimize();
        window->show();
        window->focus();
        return std::string(label);
    }
    auto* window = VELM_TRY(build_spec_window(app, label, recipe, recipe.focus));
    if (recipe.bounds)
        apply_bounds(*window, *recipe.bounds);
    return std::string(label);
}

SurfaceSize surface_size(shell::Application& app) {
    SurfaceSize start;
    auto config = load_current_config(app);
    if (!config || !config->remember_surface_size)
        return start;
    std::optional<std::pair<double, double>> taken;
    for (const auto& label : app.window_labels()) {
        if (!is_note_window_label(label))
            continue;
        auto* window = app.window(label);
        if (!window || !window->is_visible())
            continue;
        auto size = window->inner_size();
        double scale = window->scale_factor() > 0 ? window->scale_factor() : 1;
        double width = size.width / scale;
        double height = size.height / scale;
        if (!(width > 0) || !(height > 0))
            continue;
        if (window->is_focused()) {
            taken = {width, height};
            break;
        }
        if (!taken)
            taken = {width, height};
    }
    if (taken)
        return {std::max(taken->first, k_min_side), std::max(taken->second, k_min_side), k_min_side, k_min_side};
    if (config->surface_width && config->surface_height)
        return {std::max<double>(*config->surface_width, k_min_side), std::max<double>(*config->surface_height, k_min_side),
                k_min_side, k_min_side};
    return start;
}

WindowSpec note_window_spec(shell::Application& app, WindowKind kind, std::string url,
                            const std::optional<WindowBounds>& bounds) {
    WindowSpec recipe;
    recipe.url = std::move(url);
    recipe.title = std::string(window_title(kind, current_ui_language(app)));
    auto size = surface_size(app);
    recipe.width = size.width;
    recipe.height = size.height;
    recipe.min_width = size.min_width;
    recipe.min_height = size.min_height;
    recipe.bounds = bounds;
    recipe.decorations = false;
    recipe.always_on_top = true;
    recipe.shadow = false;
    recipe.skip_taskbar = true;
    return recipe;
}

void remember_surface_size(shell::Window& window) {
    auto current = load_current_settings();
    if (!current || !current->config.remember_surface_size)
        return;
    AppConfig* config = &current->config;
    auto size = window.inner_size();
    double scale = window.scale_factor() > 0 ? window.scale_factor() : 1;
    std::uint32_t width = to_u32_rounded(size.width / scale);
    std::uint32_t height = to_u32_rounded(size.height / scale);
    if (width == 0 || height == 0)
        return;
    if (config->surface_width == width && config->surface_height == height)
        return;
    config->surface_width = width;
    config->surface_height = height;
    (void)save_current_settings(std::move(*config));
}

WindowBounds place_around_point(std::int32_t x, std::int32_t y, double width, double height, double scale,
                                const std::optional<PlacementArea>& work_area) {
    std::int32_t physical_width = to_i32_toward_zero(width * scale);
    std::int32_t physical_height = to_i32_toward_zero(height * scale);
    auto centred = [](std::int32_t at, std::int32_t side) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(at) - side / 2,
                                                                  std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    };
    std::int64_t left = centred(x, physical_width);
    std::int64_t top = centred(y, physical_height);
    if (work_area) {
        // Larger than the work area: the right or bottom edge wins, as min(max(..)) gives.
        left = std::min<std::int64_t>(std::max<std::int64_t>(left, work_area->left),
                                      std::int64_t(work_area->right) - physical_width);
        top = std::min<std::int64_t>(std::max<std::int64_t>(top, work_area->top),
                                     std::int64_t(work_area->bottom) - physical_height);
    }
    auto to_i32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    };
    return WindowBounds{to_i32(left), to_i32(top), static_cast<std::uint32_t>(std::max(physical_width, 0)),
                        static_cast<std::uint32_t>(std::max(physical_height, 0))};
}

WindowBounds place_beside(const WindowBounds& anchor, double width, double height, double scale,
                          const std::optional<PlacementArea>& work_area, const std::vector<std::pair<int, int>>& taken) {
    const std::int64_t w = to_i32_toward_zero(width * scale);
    const std::int64_t h = to_i32_toward_zero(height * scale);
    // Room for a window manager's frame between the two, and the step between stacked pads.
    const std::int64_t gap = std::llround(16 * scale);
    const std::int64_t step = std::llround(32 * scale);
    const std::int64_t right = std::int64_t(anchor.x) + anchor.width + gap;
    const std::int64_t left = std::int64_t(anchor.x) - gap - w;
    std::int64_t x = right;
    std::int64_t y = anchor.y;
    std::int64_t bottom = std::numeric_limits<std::int32_t>::max();
    std::int64_t top = std::numeric_limits<std::int32_t>::min();
    bool upward = false;
    if (work_area) {
        bottom = std::int64_t(work_area->bottom) - h;
        top = work_area->top;
        if (right + w <= work_area->right) {
            x = right;
        } else if (left >= work_area->left) {
            x = left;
        } else {
            // No room on either side: the work area's bottom right corner, over the editor's far
            // corner rather than the toolbars and the list at the window's top and left.
            x = std::int64_t(work_area->right) - w;
            y = bottom;
            upward = true;
        }
        y = std::max<std::int64_t>(std::min<std::int64_t>(y, bottom), top);
    }
    auto is_taken = [&](std::int64_t at) {
        return std::ranges::any_of(taken, [&](const auto& p) { return p.first == x && p.second == at; });
    };
    while (is_taken(y) && (upward ? y - step >= top : y + step <= bottom))
        y += upward ? -step : step;
    auto to_i32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    };
    return WindowBounds{to_i32(x), to_i32(y), static_cast<std::uint32_t>(std::max<std::int64_t>(w, 0)),
                        static_cast<std::uint32_t>(std::max<std::int64_t>(h, 0))};
}

std::optional<WindowBounds> bounds_beside_window(shell::Application& app, std::string_view anchor_label, double width,
                                                 double height) {
    auto* anchor = app.window(anchor_label);
    if (!anchor || !anchor->is_visible() || anchor->is_minimized())
        return std::nullopt;
    auto at = anchor->outer_position();
    auto size = anchor->outer_size();
    WindowBounds rect{at.x, at.y, static_cast<std::uint32_t>(std::max(size.width, 0)),
                      static_cast<std::uint32_t>(std::max(size.height, 0))};
    auto monitor = shell::monitor_area_at({at.x + size.width / 2, at.y + size.height / 2});
    std::optional<PlacementArea> area;
    if (monitor) {
        const auto& r = monitor->work_area;
        area = PlacementArea{r.x, r.y, r.x + r.width, r.y + r.height};
    }
    std::vector<std::pair<int, int>> taken;
    for (const auto& label : app.window_labels()) {
        if (!is_note_window_label(label))
            continue;
        // Shown or still to be shown by its page: a pad just opened is hidden until it paints.
        if (auto* other = app.window(label)) {
            auto p = other->outer_position();
            taken.emplace_back(p.x, p.y);
        }
    }
    return place_beside(rect, width, height, monitor ? monitor->scale : anchor->scale_factor(), area, taken);
}

std::optional<WindowBounds> bounds_at_cursor(double width, double height) {
    auto pointer = shell::pointer_position();
    if (!pointer)
        return std::nullopt;
    return bounds_at_point(pointer->x, pointer->y, width, height);
}

std::optional<WindowBounds> bounds_at_point(int x, int y, double width, double height) {
    shell::PhysicalPosition point{x, y};
    auto* pointer = &point;
    auto monitor = shell::monitor_area_at(*pointer);
    double scale = monitor ? monitor->scale : 1;
    std::optional<PlacementArea> area;
    if (monitor) {
        const auto& r = monitor->work_area;
        area = PlacementArea{r.x, r.y, r.x + r.width, r.y + r.height};
    }
    return place_around_point(pointer->x, pointer->y, width, height, scale, area);
}

Result<std::string> window_label_suffix(std::string_view note_id) {
    VELM_TRY(notes::validate_note_id(note_id));
    std::string suffix;
    suffix.reserve(note_id.size());
    for (unsigned char c : note_id) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        suffix.push_back(kept ? static_cast<char>(c) : '-');
    }
    auto first = suffix.find_first_not_of('-');
    if (first == std::string::npos)
        return std::string();
    auto last = suffix.find_last_not_of('-');
    return suffix.substr(first, last - first + 1);
}

std::string note_page_url(std::string_view view, std::string_view note_id) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string url = "index.html?view=";
    url.append(view).append("&noteId=");
    for (unsigned char c : note_id) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                     c == '.' || c == '~';
        if (plain) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(k_hex[c >> 4]);
            url.push_back(k_hex[c & 0xF]);
        }
    }
    return url;
}

} // namespace velm::desktop
