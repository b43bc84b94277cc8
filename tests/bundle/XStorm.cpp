// Floods a window with what a user and a window manager can throw at it,
// straight through the X server (xdotool is far too slow for this):
//
//   ov_x_storm input WINDOW COUNT    COUNT input events over the window:
//                                    pointer motion, key and button presses
//                                    with their releases, wheel clicks
//   ov_x_storm window WINDOW COUNT   COUNT window changes: one-pixel moves
//                                    back and forth and the focus taken away
//                                    and given back
//
// WINDOW is a decimal or 0x window id; the display is $DISPLAY. Prints how
// many it sent.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ov_x_storm input|window WINDOW COUNT\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "ov_x_storm: no display\n");
        return 1;
    }
    Window window = std::strtoul(argv[2], nullptr, 0);
    long count = std::strtol(argv[3], nullptr, 10);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return 1;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    int w = attributes.width, h = attributes.height;

    long sent = 0;
    if (std::strcmp(argv[1], "input") == 0) {
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return 1;
        // Letters only: nothing that quits, hides or opens the panel.
        KeyCode key = XKeysymToKeycode(display, XK_a);
        while (sent < count) {
            long i = sent;
            switch (i % 8) {
            case 0: XTestFakeKeyEvent(display, key, True, 0); break;
            case 1: XTestFakeKeyEvent(display, key, False, 0); break;
            case 2: XTestFakeButtonEvent(display, 1, True, 0); break;
            case 3: XTestFakeButtonEvent(display, 1, False, 0); break;
            case 4: XTestFakeButtonEvent(display, 4, True, 0); break;
            case 5: XTestFakeButtonEvent(display, 4, False, 0); break;
            default:
                XTestFakeMotionEvent(display, -1, x + 1 + static_cast<int>(i % (w - 2)), y + 1 + static_cast<int>((i / 7) % (h - 2)), 0);
            }
            ++sent;
            if (sent % 1000 == 0) XFlush(display);
            if (sent % 20000 == 0) XSync(display, False);
        }
    } else if (std::strcmp(argv[1], "window") == 0) {
        // Requests in root coordinates, which the window manager turns into
        // moves of its frame: there and back by a pixel.
        int wx = x, wy = y;
        while (sent < count) {
            switch (sent % 4) {
            case 0: XMoveWindow(display, window, wx + 1 + static_cast<int>(sent % 40), wy); break;
            case 1: XMoveWindow(display, window, wx, wy); break;
            case 2: XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime); break;
            default: XSetInputFocus(display, window, RevertToParent, CurrentTime); break;
            }
            ++sent;
            // Paced, so the window manager acts on each rather than only on
            // the last of a burst.
            if (sent % 4 == 0) {
                XSync(display, False);
                usleep(500);
            }
        }
    } else {
        return 2;
    }
    XSync(display, False);
    std::printf("sent %ld\n", sent);
    XCloseDisplay(display);
    return 0;
}
