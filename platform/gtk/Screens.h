#pragma once

// The runner's coordinates against GDK's. The runner counts points with y
// up from the primary monitor's bottom-left; GDK counts the same points with
// y down from the X screen's top-left. Converting needs only the primary
// monitor's bottom edge.

#include <gdk/gdk.h>

#include <optional>
#include <vector>

#include "foundation/Value.h"
#include "platform/Application.h"

namespace ov::platform::gtk {

struct ScreenSpace {
    double primaryBottom = 0;  // GDK y of the primary monitor's bottom edge

    foundation::Rect toRunner(double x, double y, double width, double height) const {
        return {{x, primaryBottom - y - height}, {width, height}};
    }
    foundation::Rect toRunner(const GdkRectangle& r) const { return toRunner(r.x, r.y, r.width, r.height); }
    // The rectangle's top-left corner in GDK's coordinates.
    foundation::Point topLeftInGdk(const foundation::Rect& r) const {
        return {r.origin.x, primaryBottom - r.origin.y - r.size.height};
    }
};

// A window's frame around its content, in points.
struct FrameInsets {
    double left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const FrameInsets&) const = default;
};

ScreenSpace screenSpaceOf(GdkDisplay* display);
std::vector<Screen> screensOf(GdkDisplay* display);
Screen screenOfMonitor(GdkDisplay* display, GdkMonitor* monitor);
// The monitor a Screen describes: same name and frame, else the one whose
// frame overlaps it most. Null when none overlaps.
GdkMonitor* monitorForScreen(GdkDisplay* display, const Screen& screen);

}  // namespace ov::platform::gtk
