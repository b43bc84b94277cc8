/*
 * Converts GDK monitors into the runner's Screen list and finds the monitor that matches a Screen.
 * Every frame goes through screenSpaceOf, which anchors the conversion at the bottom edge of the
 * primary monitor, or of monitor 0 when none is marked primary. screensOf lists the primary
 * monitor first. monitorForScreen first looks for an exact match and otherwise takes the largest
 * overlap.
 */
#include "platform/gtk/Screens.h"

#include <algorithm>

namespace ov::platform::gtk {

namespace {

// Null only when the display has no monitors at all.
GdkMonitor* primaryMonitor(GdkDisplay* display) {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    return primary ? primary : gdk_display_get_monitor(display, 0);
}

// Intersection area of two rectangles. Worked example: (0,0,100,100) against (50,50,100,100) gives
// 50×50 = 2500. Disjoint rectangles, or ones that only touch at an edge, give 0.
double overlap(const foundation::Rect& a, const foundation::Rect& b) {
    double w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - std::max(a.origin.x, b.origin.x);
    double h = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - std::max(a.origin.y, b.origin.y);
    return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

// With no monitor, primaryBottom stays 0 and converting only flips y.
ScreenSpace screenSpaceOf(GdkDisplay* display) {
    ScreenSpace space;
    if (GdkMonitor* primary = primaryMonitor(display)) {
        GdkRectangle r;
        gdk_monitor_get_geometry(primary, &r);
        space.primaryBottom = r.y + r.height;
    }
    return space;
}

Screen screenOfMonitor(GdkDisplay* display, GdkMonitor* monitor) {
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    Screen screen;
    screen.frame = screenSpaceOf(display).toRunner(r);
    // A monitor without a model is named by its 1-based index, e.g. the third monitor becomes
    // "Monitor 3".
    const char* model = gdk_monitor_get_model(monitor);
    if (model && *model) {
        screen.name = model;
    } else {
        int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            if (gdk_display_get_monitor(display, i) == monitor) screen.name = "Monitor " + std::to_string(i + 1);
        }
    }
    return screen;
}

std::vector<Screen> screensOf(GdkDisplay* display) {
    std::vector<Screen> screens;
    // The primary monitor first, as the runner expects of a screen list.
    GdkMonitor* primary = primaryMonitor(display);
    if (primary) screens.push_back(screenOfMonitor(display, primary));
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor != primary) screens.push_back(screenOfMonitor(display, monitor));
    }
    return screens;
}

GdkMonitor* monitorForScreen(GdkDisplay* display, const Screen& screen) {
    GdkMonitor* best = nullptr;
    double bestOverlap = 0;
    int count = gdk_display_get_n_monitors(display);
    // The comparison is strict, so the earlier monitor wins a tie. If nothing overlaps, `best`
    // stays null.
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        Screen candidate = screenOfMonitor(display, monitor);
        if (candidate == screen) return monitor;
        double area = overlap(candidate.frame, screen.frame);
        if (area > bestOverlap) {
            bestOverlap = area;
            best = monitor;
        }
    }
    return best;
}

}  // namespace ov::platform::gtk
