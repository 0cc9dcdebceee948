#include "shell/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velm::shell::manifest {

Result<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        if (version.build.empty())
            return fail("semver", "empty build label in " + std::string(text));
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (version.pre.empty())
            return fail("semver", "empty pre-release label in " + std::string(text));
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = i < 2 ? core.find('.') : core.size();
        if (dot == std::string_view::npos)
            return fail("semver", "expected three numbers in " + std::string(text));
        std::string_view number = core.substr(0, dot);
        if (number.empty() || (number.size() > 1 && number.front() == '0'))
            return fail("semver", "invalid number in " + std::string(text));
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
        if (ec != std::errc() || end != number.data() + number.size())
            return fail("semver", "invalid number in " + std::string(text));
        core = i < 2 ? core.substr(dot + 1) : std::string_view{};
    }
    return version;
}

WindowOptions main_window() {
    WindowOptions window;
    window.label = "main";
    window.url = "index.html";
    window.title = std::string(product_name);
    window.units = Units::logical;
    window.width = 1180;
    window.height = 760;
    window.min_width = 900;
    window.min_height = 620;
    window.center = false;
    window.transparent = true;
    window.decorations = false;
    window.visible = false;
    window.resizable = true;
    window.always_on_top = false;
    window.skip_taskbar = false;
    window.focus = true;
    return window;
}

nlohmann::json plugin_config() {
    return nlohmann::json{{"cli", {{"args", nlohmann::json::array()}, {"description", "Velm 便签 - notes on your desktop"}}}};
}

namespace {

// Coverage of the glyph at a point of the 256-unit square: a note card with a folded corner
// and three lines of writing, drawn as strokes.
bool glyph_covers(double x, double y) {
    auto in_rounded = [](double x, double y, double l, double t, double r, double b, double radius) {
        double cx = std::clamp(x, l + radius, r - radius);
        double cy = std::clamp(y, t + radius, b - radius);
        double dx = x - cx, dy = y - cy;
        return x >= l && x <= r && y >= t && y <= b && dx * dx + dy * dy <= radius * radius;
    };
    const double l = 40, t = 32, r = 216, b = 224, stroke = 18, fold = 56;
    bool outer = in_rounded(x, y, l, t, r, b, 28);
    bool inner = in_rounded(x, y, l + stroke, t + stroke, r - stroke, b - stroke, 12);
    // The folded corner at the bottom right: cut the card along the diagonal, draw the fold.
    double diag = (x - (r - fold)) + (y - (b - fold));
    if (diag > fold)
        return false;
    bool fold_edge = diag > fold - stroke && x > r - fold - 1 && y > b - fold - 1;
    bool card = (outer && !inner) || fold_edge;
    auto line = [&](double top, double right) { return x >= l + 40 && x <= right && y >= top && y <= top + 14; };
    return card || line(84, r - 40) || line(122, r - 40) || line(160, r - 80);
}

Icon render_icon() {
    Icon icon;
    icon.width = 256;
    icon.height = 256;
    icon.rgba.assign(256 * 256 * 4, 0);
    constexpr int k_samples = 4;
    for (int py = 0; py < 256; ++py)
        for (int px = 0; px < 256; ++px) {
            int hits = 0;
            for (int sy = 0; sy < k_samples; ++sy)
                for (int sx = 0; sx < k_samples; ++sx)
                    hits += glyph_covers(px + (sx + 0.5) / k_samples, py + (sy + 0.5) / k_samples);
            if (!hits)
                continue;
            auto* p = &icon.rgba[(py * 256 + px) * 4];
            p[0] = 121;
            p[1] = 79;
            p[2] = 39;
            p[3] = static_cast<std::uint8_t>(hits * 255 / (k_samples * k_samples));
        }
    return icon;
}

} // namespace

const Icon& default_window_icon() {
    static const Icon icon = render_icon();
    return icon;
}

} // namespace velm::shell::manifest
