#pragma once

// Xlib helpers the backend shares. Include this after GTK and C++ headers:
// Xlib defines macros (None, Bool, Status, True, False) that break later ones.
// Inside ov::platform, X11's window type must be written ::Window.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::platform::gtk::x11 {

// A connection of our own. EGL, the display link, gamma and the cursor keep
// their own so they never contend with GTK's, and may be used off the main
// thread (XInitThreads ran first).
class Connection {
public:
    explicit Connection(const char* name = nullptr);  // $DISPLAY when null
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return display_; }
    explicit operator bool() const { return display_ != nullptr; }
    ::Window root() const;

private:
    Display* display_ = nullptr;
};

// Before any connection opens: Xlib's thread support.
void initializeThreads();
// After GTK opened its display: an error handler that logs errors on our own
// connections instead of ending the process (a render thread may still draw
// into a window GTK has just destroyed); other connections keep the handler
// they had.
void installErrorHandler();
// Losing a connection to the server ends the process (Xlib allows nothing
// else): `last` runs first, once, on whichever thread noticed; then the
// process exits with status 1.
void installConnectionLossHandler(void (*last)());

Atom atom(Display* display, const char* name);

// A property's 32-bit items (Xlib hands them over as longs); empty when absent.
std::vector<unsigned long> readCardinals(Display* display, ::Window window, const char* property);
std::vector<Atom> readAtoms(Display* display, ::Window window, const char* property);
// The whole of an 8-bit property of any type; none when absent.
std::optional<std::vector<std::uint8_t>> readBytes(Display* display, ::Window window, const char* property);

// A window manager announces itself through _NET_SUPPORTING_WM_CHECK.
bool windowManagerRunning(Display* display);
bool windowManagerSupports(Display* display, const char* atomName);

struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool operator==(const FrameExtents&) const = default;
};
std::optional<FrameExtents> frameExtents(Display* display, ::Window window);

// Motif hint bits, as GDK writes them.
inline constexpr unsigned long kFunctionResize = 2, kFunctionMove = 4, kFunctionMinimize = 8,
                               kFunctionMaximize = 16, kFunctionClose = 32;

// The frame the window manager would give a window of this kind, asked with
// _NET_REQUEST_FRAME_EXTENTS on a window that is never mapped. None when no
// answer came within `timeoutMs`.
std::optional<FrameExtents> requestFrameExtents(Display* display, bool decorated, unsigned long functions,
                                                bool resizable, int timeoutMs);

// The refresh rate of the primary output's mode (the first active one when
// none is primary), in Hz; 0 when RandR does not know (Xvfb reports 0).
double primaryRefreshRate(Display* display);

}  // namespace ov::platform::gtk::x11
