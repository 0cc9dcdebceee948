// The keyboard of the end-to-end runs: types on the X display through XTest, as a person would,
// or holds a key combination the way another program would.
//
//   velm-e2e-keys tap <keysym>...           press the keys in order, let go in reverse
//   velm-e2e-keys grab <keysym>...          grab the combination (all but the last are
//                                           modifiers) on the root window, print "grabbed",
//                                           keep it until standard input closes
//   velm-e2e-keys focus <title>             map a small window of that title, give it the
//                                           keyboard focus, print "focused", then print
//                                           "press <keysym>" for every key press it receives,
//                                           until standard input closes
//   velm-e2e-keys click <x> <y>             move the pointer to the screen point, press and let
//                                           go of the primary button with no time between (a
//                                           touchpad tap)
//   velm-e2e-keys press <x> <y>             move there and press the primary button, holding it
//   velm-e2e-keys move <x> <y>              move the pointer there (a button held stays held)
//   velm-e2e-keys release                   let go of the primary button
//
// Keysyms are X names: Control_L, Alt_L, Shift_L, Super_L, n, space, F5.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int g_error = 0;

int remember_error(Display*, XErrorEvent* event) {
    g_error = event->error_code;
    return 0;
}

bool keysyms(int argc, char** argv, std::vector<KeySym>& out) {
    for (int i = 2; i < argc; ++i) {
        KeySym keysym = XStringToKeysym(argv[i]);
        if (keysym == NoSymbol) {
            std::fprintf(stderr, "unknown keysym %s\n", argv[i]);
            return false;
        }
        out.push_back(keysym);
    }
    return !out.empty();
}

unsigned int modifier_mask(KeySym keysym) {
    switch (keysym) {
    case XK_Control_L:
    case XK_Control_R:
        return ControlMask;
    case XK_Shift_L:
    case XK_Shift_R:
        return ShiftMask;
    case XK_Alt_L:
    case XK_Alt_R:
        return Mod1Mask;
    case XK_Super_L:
    case XK_Super_R:
        return Mod4Mask;
    default:
        return 0;
    }
}

// A program of its own that has the keyboard focus and tells what reaches it.
int focus_window(const char* title) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    ::Window root = DefaultRootWindow(display);
    ::Window window = XCreateSimpleWindow(display, root, 40, 40, 160, 120, 0, 0, 0xffffff);
    XStoreName(display, window, title);
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify && event.xmap.window == window)
            break;
    }
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    bool announced = false;
    for (;;) {
        // Focus is confirmed by the server's own FocusIn, so the caller knows keys will come here.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == FocusIn && event.xfocus.window == window && !announced) {
                announced = true;
                std::printf("focused\n");
            } else if (event.type == KeyPress) {
                KeySym keysym = XLookupKeysym(&event.xkey, 0);
                const char* name = XKeysymToString(keysym);
                std::printf("press %s\n", name != nullptr ? name : "?");
            }
            std::fflush(stdout);
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            break;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    XCloseDisplay(display);
    return 0;
}

} // namespace

// The pointer gestures, through XTest as a mouse or touchpad gives them.
int pointer(int argc, char** argv) {
    const std::string mode = argv[1];
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    XSetErrorHandler(remember_error);
    if (mode != "release") {
        if (argc != 4) {
            std::fprintf(stderr, "usage: %s %s <x> <y>\n", argv[0], mode.c_str());
            return 2;
        }
        XTestFakeMotionEvent(display, -1, std::atoi(argv[2]), std::atoi(argv[3]), 0);
    }
    if (mode == "click" || mode == "press")
        XTestFakeButtonEvent(display, 1, True, 0);
    if (mode == "click" || mode == "release")
        XTestFakeButtonEvent(display, 1, False, 0);
    XSync(display, False);
    XCloseDisplay(display);
    return g_error == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    std::vector<KeySym> keys;
    if (argc == 3 && std::strcmp(argv[1], "focus") == 0)
        return focus_window(argv[2]);
    if (argc >= 2 && (std::strcmp(argv[1], "click") == 0 || std::strcmp(argv[1], "press") == 0 ||
                      std::strcmp(argv[1], "move") == 0 || std::strcmp(argv[1], "release") == 0))
        return pointer(argc, argv);
    if (argc < 3 || !keysyms(argc, argv, keys)) {
        std::fprintf(stderr, "usage: %s tap|grab <keysym>...\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    XSetErrorHandler(remember_error);
    const std::string mode = argv[1];
    if (mode == "tap") {
        for (KeySym keysym : keys)
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), True, 0);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, 0);
        XSync(display, False);
        XCloseDisplay(display);
        return g_error == 0 ? 0 : 1;
    }
    if (mode == "grab") {
        unsigned int mask = 0;
        for (std::size_t i = 0; i + 1 < keys.size(); ++i)
            mask |= modifier_mask(keys[i]);
        XGrabKey(display, XKeysymToKeycode(display, keys.back()), mask, DefaultRootWindow(display), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(display, False);
        if (g_error != 0) {
            std::fprintf(stderr, "grab refused (X error %d)\n", g_error);
            return 1;
        }
        std::printf("grabbed\n");
        std::fflush(stdout);
        char buffer[64];
        while (read(0, buffer, sizeof buffer) > 0) {
        }
        XCloseDisplay(display);
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
