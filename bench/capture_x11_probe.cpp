// What the capture figures need of the X display, as a program of its own that the node driver
// (capture_app_bench.mjs) runs beside the application:
//
//   bench_capture_x11 paint ui|photo            the root window shows a synthetic screen of its
//                                               size (kept after the program ends)
//   bench_capture_x11 floor [runs]              median of a bare XShmGetImage of the whole screen
//   bench_capture_x11 press <title> <keysym>... types the keys through XTest (modifiers first) and
//                                               prints "mapped <ms>": from the press of the last
//                                               key to a window of that title being mapped
//   bench_capture_x11 ping <pid>                pings the main loop of that process through its
//                                               top-level window (_NET_WM_PING, which GDK answers
//                                               on the main thread) until standard input closes,
//                                               then prints "pings <n> longest <ms> median <ms>"
//
// Without a window manager (the bench runs on a bare Xvfb), a top-level window's map is reported
// on the root window, so the time is the moment the X server maps it.

#include "capture_pictures.hpp"
#include "platform/screen_capture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Display* open_display() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the X display\n");
        std::exit(2);
    }
    return display;
}

int paint(const char* kind) {
    auto painted = velm::bench::paint_root(kind);
    if (!painted) {
        std::fprintf(stderr, "%s\n", painted.error().c_str());
        return 2;
    }
    std::printf("painted %ux%u %s\n", painted->first, painted->second, kind);
    return 0;
}

int floor(int runs) {
    std::vector<double> ms;
    std::uint32_t width = 0, height = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto grab = velm::platform::x11_shm_grab_root();
        ms.push_back(ms_since(start));
        if (!grab) {
            std::fprintf(stderr, "no MIT-SHM grab: %s\n", grab.error().c_str());
            return 2;
        }
        width = grab->width;
        height = grab->height;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("floor %.3f %ux%u\n", ms[ms.size() / 2], width, height);
    return 0;
}

std::optional<std::string> window_name(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        std::string name(reinterpret_cast<char*>(data), count);
        XFree(data);
        return name;
    }
    char* legacy = nullptr;
    if (XFetchName(display, window, &legacy) && legacy) {
        std::string name(legacy);
        XFree(legacy);
        return name;
    }
    return std::nullopt;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

int press(const char* title, int count, char** names) {
    Display* display = open_display();
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    std::vector<KeyCode> keys;
    for (int i = 0; i < count; ++i) {
        KeySym keysym = XStringToKeysym(names[i]);
        KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
        if (code == 0) {
            std::fprintf(stderr, "unknown key %s\n", names[i]);
            return 2;
        }
        keys.push_back(code);
    }
    XSync(display, False);
    for (std::size_t i = 0; i + 1 < keys.size(); ++i)
        XTestFakeKeyEvent(display, keys[i], True, CurrentTime);
    XFlush(display);
    auto start = Clock::now();
    XTestFakeKeyEvent(display, keys.back(), True, CurrentTime);
    XFlush(display);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XFlush(display);
    const int fd = ConnectionNumber(display);
    while (ms_since(start) < 30000) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify || event.xmap.override_redirect)
                continue;
            if (auto name = window_name(display, event.xmap.window); name && *name == title) {
                std::printf("mapped %.3f\n", ms_since(start));
                XCloseDisplay(display);
                return 0;
            }
        }
        pollfd wait{fd, POLLIN, 0};
        poll(&wait, 1, 100);
    }
    std::fprintf(stderr, "no window \"%s\" was mapped within 30 s\n", title);
    return 1;
}

std::optional<long> window_pid(Display* display, Window window) {
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
            Success ||
        !data)
        return std::nullopt;
    long pid = count == 1 ? static_cast<long>(*reinterpret_cast<unsigned long*>(data)) : -1;
    XFree(data);
    return pid;
}

int ping(long pid) {
    Display* display = open_display();
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(display);
    Window target = None;
    Window parent = None, root_return = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, root, &root_return, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && target == None; ++i) {
            XWindowAttributes attributes;
            if (window_pid(display, children[i]) == pid && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                target = children[i];
        }
        if (children)
            XFree(children);
    }
    if (target == None) {
        std::fprintf(stderr, "no mapped top-level window of process %ld\n", pid);
        return 2;
    }
    // GDK answers on the root window with the substructure masks.
    XSelectInput(display, root, SubstructureNotifyMask);
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom net_ping = XInternAtom(display, "_NET_WM_PING", False);
    std::vector<double> latencies;
    long serial = 0;
    bool ready = false;
    const int fd = ConnectionNumber(display);
    for (;;) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(net_ping);
        event.xclient.data.l[1] = ++serial; // stands in for the time stamp; echoed back
        event.xclient.data.l[2] = static_cast<long>(target);
        auto sent = Clock::now();
        XSendEvent(display, target, False, NoEventMask, &event);
        XFlush(display);
        bool answered = false;
        while (!answered) {
            while (!answered && XPending(display)) {
                XEvent reply;
                XNextEvent(display, &reply);
                answered = reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                           static_cast<Atom>(reply.xclient.data.l[0]) == net_ping && reply.xclient.data.l[1] == serial;
            }
            if (answered)
                break;
            pollfd wait{fd, POLLIN, 0};
            poll(&wait, 1, 1000);
            if (ms_since(sent) > 30000) {
                std::fprintf(stderr, "no answer to a ping within 30 s\n");
                return 1;
            }
        }
        latencies.push_back(ms_since(sent));
        if (!ready) {
            ready = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
        // A ping every 2 ms or so, until the driver closes standard input.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 2) > 0) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    std::printf("pings %zu longest %.3f median %.3f\n", sorted.size(), sorted.back(), sorted[sorted.size() / 2]);
    XCloseDisplay(display);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "paint") == 0)
        return paint(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "floor") == 0)
        return floor(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 9);
    if (argc >= 4 && std::strcmp(argv[1], "press") == 0)
        return press(argv[2], argc - 3, argv + 3);
    if (argc == 3 && std::strcmp(argv[1], "ping") == 0)
        return ping(std::atol(argv[2]));
    std::fprintf(stderr, "usage: %s paint ui|photo | floor [runs] | press <title> <keysym>... | ping <pid>\n", argv[0]);
    return 2;
}
