#pragma once
// The two kinds of screen the capture figures are taken on, made the same way in every program:
// flat panels with text-like strokes (what a desktop mostly shows) and smooth shapes with sensor
// noise (a wallpaper or a photo). 8-bit RGBA, rows top to bottom. paint_root puts one on the
// X screen, so that a grab reads it as it would read a desktop.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <random>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace velm::bench {

struct Screen {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

inline Screen ui_like_screen(std::uint32_t w, std::uint32_t h) {
    Screen p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* px = &p.rgba[(std::size_t(y) * w + x) * 4];
            bool panel = (x / 320 + y / 240) % 2 == 0;
            std::uint8_t base = panel ? 248 : 232;
            bool glyph = (y % 18) < 12 && (x % 9) < 5 && ((x * 31 + y * 17) % 7) < 3 && (x % 640) < 500;
            std::uint8_t v = glyph ? 40 : base;
            px[0] = v;
            px[1] = static_cast<std::uint8_t>(v - (y * 20 / h));
            px[2] = static_cast<std::uint8_t>(std::min<int>(255, v + (x % 320 == 0 ? 0 : 3)));
            px[3] = 255;
        }
    return p;
}

inline Screen photo_like_screen(std::uint32_t w, std::uint32_t h) {
    Screen p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* px = &p.rgba[(std::size_t(y) * w + x) * 4];
            int r = int(128 + 100 * std::sin(x * 0.004) * std::cos(y * 0.003)) + noise(rng);
            int g = int(120 + 90 * std::sin((x + y) * 0.002)) + noise(rng);
            int b = int(140 + 80 * std::cos(y * 0.005)) + noise(rng);
            px[0] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
            px[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            px[2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
            px[3] = 255;
        }
    return p;
}

inline Screen screen_of_kind(std::string_view kind, std::uint32_t w, std::uint32_t h) {
    return kind == "photo" ? photo_like_screen(w, h) : ui_like_screen(w, h);
}

// The root window of $DISPLAY shows a screen of this kind at its size, and keeps it after the
// connection closes (as xsetroot's pictures do). Answers the size.
inline std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> paint_root(std::string_view kind) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::unexpected("cannot open the X display");
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    auto width = static_cast<std::uint32_t>(DisplayWidth(display, screen));
    auto height = static_cast<std::uint32_t>(DisplayHeight(display, screen));
    int depth = DefaultDepth(display, screen);
    if (depth != 24 && depth != 32) {
        XCloseDisplay(display);
        return std::unexpected("the screen is not 24-bit");
    }
    Screen picture = screen_of_kind(kind, width, height);
    Pixmap pixmap = XCreatePixmap(display, root, width, height, static_cast<unsigned>(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    constexpr std::uint32_t kBand = 64;
    std::vector<char> band(std::size_t(width) * kBand * 4);
    for (std::uint32_t top = 0; top < height; top += kBand) {
        std::uint32_t rows = std::min(kBand, height - top);
        const std::uint8_t* src = &picture.rgba[std::size_t(top) * width * 4];
        for (std::size_t i = 0; i < std::size_t(width) * rows; ++i) {
            band[i * 4 + 0] = static_cast<char>(src[i * 4 + 2]);
            band[i * 4 + 1] = static_cast<char>(src[i * 4 + 1]);
            band[i * 4 + 2] = static_cast<char>(src[i * 4 + 0]);
            band[i * 4 + 3] = 0;
        }
        XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(depth), ZPixmap, 0,
                                     band.data(), width, rows, 32, 0);
        image->byte_order = LSBFirst;
        XPutImage(display, pixmap, gc, image, 0, 0, 0, static_cast<int>(top), width, rows);
        image->data = nullptr; // the band is not Xlib's to free
        XDestroyImage(image);
    }
    XFreeGC(display, gc);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XSetCloseDownMode(display, RetainPermanent);
    XCloseDisplay(display);
    return std::pair{width, height};
}

} // namespace velm::bench
