#pragma once

// One pixel of the screen as 0xRRGGBB, read from the root window: what the
// probes of the bench programs poll.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

inline unsigned long rootPixel(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
}
