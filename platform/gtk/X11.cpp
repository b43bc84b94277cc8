/*
 * Wraps the Xlib calls the GTK backend shares. Connection records the displays it opens in a
 * shared set, so the installed error handler can tell them from GTK's and pass other errors to the
 * handler it replaced. Property readers build on readCardinals, and the window-manager check,
 * supported-atom lookup and frame extents build on those. requestFrameExtents asks the window
 * manager about an unmapped probe window and polls the connection until an answer or a deadline,
 * while primaryRefreshRate works out Hz from RandR mode timings. initializeThreads must run before
 * any connection opens.
 */
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include "foundation/Log.h"

#include "platform/gtk/X11.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace ov::platform::gtk::x11 {

namespace {

// Connection's constructor and destructor change the set, and handleError reads it, possibly on
// different threads.
std::mutex connectionsMutex;
std::set<Display*> ownConnections;  // protected by connectionsMutex
XErrorHandler previousErrorHandler = nullptr;

int handleError(Display* display, XErrorEvent* error) {
    bool own;
    {
        std::lock_guard lock(connectionsMutex);
        own = ownConnections.count(display) != 0;
    }
    // When no handler was installed before ours, errors on other connections are also logged and
    // ignored here.
    if (!own && previousErrorHandler) return previousErrorHandler(display, error);
    // Xlib holds the display's lock here: no requests on it, only its error text.
    static std::once_flag logged;
    // Only the first error in the process is logged; returning 0 lets Xlib carry on after every
    // error.
    std::call_once(logged, [&] {
        char text[128] = {};
        XGetErrorText(display, error->error_code, text, sizeof text);
        foundation::log(std::string("X error on a display connection of our own, ignored: ") + text +
                        " (request " + std::to_string(error->request_code) + ")");
    });
    return 0;
}

void (*lastWords)() = nullptr;

int handleConnectionLoss(Display*) {
    // Another connection may fail while the first is being handled.
    static std::atomic<bool> handling{false};
    // exchange returns the old value, so only the first thread to arrive logs and runs lastWords;
    // every thread still exits, because Xlib exits anyway if this handler returns.
    if (!handling.exchange(true)) {
        foundation::log("lost the connection to the X display");
        if (lastWords) lastWords();
    }
    ::_exit(1);
}

}  // namespace

void installConnectionLossHandler(void (*last)()) {
    lastWords = last;
    XSetIOErrorHandler(handleConnectionLoss);
}

Connection::Connection(const char* name) : display_(XOpenDisplay(name)) {
    // When XOpenDisplay fails, nothing is registered, operator bool is false and the destructor
    // does nothing.
    if (!display_) return;
    std::lock_guard lock(connectionsMutex);
    ownConnections.insert(display_);
}

Connection::~Connection() {
    if (!display_) return;
    {
        // Erased under the lock before XCloseDisplay frees the Display, so the set never holds a
        // freed pointer.
        std::lock_guard lock(connectionsMutex);
        ownConnections.erase(display_);
    }
    XCloseDisplay(display_);
}

::Window Connection::root() const { return display_ ? DefaultRootWindow(display_) : 0; }

void initializeThreads() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}

void installErrorHandler() {
    static std::once_flag once;
    // The once_flag keeps a second call from saving handleError as its own previous handler, which
    // would recurse.
    std::call_once(once, [] { previousErrorHandler = XSetErrorHandler(handleError); });
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::vector<unsigned long> readCardinals(Display* display, ::Window window, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // At most 1024 items are read from offset 0, and longer properties are cut off. A failed
    // request, an absent property or an 8- or 16-bit format gives an empty vector.
    if (XGetWindowProperty(display, window, atom(display, property), 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) == Success &&
        data && format == 32) {
        // 32-bit items come as longs, sign-extended.
        auto* longs = reinterpret_cast<unsigned long*>(data);
        // On 64-bit longs, a stored 0xFFFFFFFF arrives as 0xFFFFFFFFFFFFFFFF; the mask gives back
        // 0xFFFFFFFF.
        for (unsigned long i = 0; i < count; ++i) items.push_back(longs[i] & 0xFFFFFFFFul);
    }
    if (data) XFree(data);
    return items;
}

std::vector<Atom> readAtoms(Display* display, ::Window window, const char* property) {
    auto items = readCardinals(display, window, property);
    return {items.begin(), items.end()};
}

std::optional<std::vector<std::uint8_t>> readBytes(Display* display, ::Window window, const char* property) {
    Atom name = atom(display, property);
    std::vector<std::uint8_t> bytes;
    long offset = 0;  // in 32-bit units, as the protocol counts
    for (;;) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        // Each request asks for up to 65536 32-bit units, which is 262144 bytes.
        if (XGetWindowProperty(display, window, name, offset, 1 << 16, False, AnyPropertyType, &type, &format,
                               &count, &remaining, &data) != Success) {
            return std::nullopt;
        }
        if (type == 0 /* None */) {
            if (data) XFree(data);
            return std::nullopt;
        }
        // Properties of other formats give none rather than being read as bytes.
        if (format != 8) {
            if (data) XFree(data);
            return std::nullopt;
        }
        bytes.insert(bytes.end(), data, data + count);
        XFree(data);
        if (remaining == 0) return bytes;
        // For format 8, count is in bytes but the offset is in 32-bit units: after a full chunk of
        // 262144 bytes the offset grows by 65536.
        offset += static_cast<long>(count / 4);
    }
}

bool windowManagerRunning(Display* display) {
    ::Window root = DefaultRootWindow(display);
    // The root property names the window manager's check window, which must name itself in turn.
    auto check = readCardinals(display, root, "_NET_SUPPORTING_WM_CHECK");
    if (check.empty()) return false;
    // The check window names itself too; a stale root property does not.
    auto own = readCardinals(display, static_cast<::Window>(check[0]), "_NET_SUPPORTING_WM_CHECK");
    return !own.empty() && own[0] == check[0];
}

bool windowManagerSupports(Display* display, const char* atomName) {
    auto supported = readAtoms(display, DefaultRootWindow(display), "_NET_SUPPORTED");
    return std::find(supported.begin(), supported.end(), atom(display, atomName)) != supported.end();
}

// The four items come in _NET_FRAME_EXTENTS order: left, right, top, bottom. Fewer than four gives
// none.
std::optional<FrameExtents> frameExtents(Display* display, ::Window window) {
    auto items = readCardinals(display, window, "_NET_FRAME_EXTENTS");
    if (items.size() < 4) return std::nullopt;
    return FrameExtents{static_cast<int>(items[0]), static_cast<int>(items[1]), static_cast<int>(items[2]),
                        static_cast<int>(items[3])};
}

std::optional<FrameExtents> requestFrameExtents(Display* display, bool decorated, unsigned long functions,
                                                bool resizable, int timeoutMs) {
    ::Window root = DefaultRootWindow(display);
    XSetWindowAttributes attributes{};
    // Selecting PropertyChangeMask makes the window manager's write of _NET_FRAME_EXTENTS arrive
    // as a PropertyNotify on the probe.
    attributes.event_mask = PropertyChangeMask;
    ::Window probe = XCreateWindow(display, root, 0, 0, 200, 200, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWEventMask, &attributes);
    // _MOTIF_WM_HINTS: flags (functions, decorations), functions, decorations, input mode, status.
    long hints[5] = {decorated ? 1L : 3L, static_cast<long>(functions), 0, 0, 0};
    Atom motif = atom(display, "_MOTIF_WM_HINTS");
    XChangeProperty(display, probe, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
    if (!resizable) {
        XSizeHints size{};
        // Equal minimum and maximum sizes tell the window manager the window cannot be resized.
        size.flags = PMinSize | PMaxSize;
        size.min_width = size.max_width = 200;
        size.min_height = size.max_height = 200;
        XSetWMNormalHints(display, probe, &size);
    }
    Atom type = atom(display, "_NET_WM_WINDOW_TYPE");
    Atom normal = atom(display, "_NET_WM_WINDOW_TYPE_NORMAL");
    XChangeProperty(display, probe, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&normal), 1);

    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = atom(display, "_NET_REQUEST_FRAME_EXTENTS");
    request.xclient.format = 32;
    // Sent to the root with the substructure masks, as EWMH requests to the window manager are;
    // XFlush pushes it out now.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(display);

    Atom extentsAtom = atom(display, "_NET_FRAME_EXTENTS");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::optional<FrameExtents> result;
    for (;;) {
        XEvent event;
        bool answered = false;
        // Takes every queued PropertyNotify for the probe and leaves other events queued; any one
        // naming _NET_FRAME_EXTENTS counts as the answer.
        while (XCheckTypedWindowEvent(display, probe, PropertyNotify, &event)) {
            if (event.xproperty.atom == extentsAtom) answered = true;
        }
        if (answered) {
            result = frameExtents(display, probe);
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Waits at most 20 ms for input on the connection's socket, so the deadline is checked at
        // least that often.
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 20)));
    }
    // The probe is destroyed whether or not an answer came.
    XDestroyWindow(display, probe);
    XFlush(display);
    return result;
}

double primaryRefreshRate(Display* display) {
    int eventBase = 0, errorBase = 0;
    // Without RandR or screen resources the rate is 0, the same as an unknown rate.
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) return 0;
    ::Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources) return 0;
    RROutput primary = XRRGetOutputPrimary(display, root);
    double rate = 0;
    auto rateOfOutput = [&](RROutput output) -> double {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
        if (!info) return 0;
        double hz = 0;
        if (info->crtc) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
                for (int i = 0; i < resources->nmode; ++i) {
                    const XRRModeInfo& mode = resources->modes[i];
                    if (mode.id != crtc->mode || mode.hTotal == 0 || mode.vTotal == 0) continue;
                    double lines = mode.vTotal;
                    if (mode.modeFlags & RR_DoubleScan) lines *= 2;
                    if (mode.modeFlags & RR_Interlace) lines /= 2;
                    // For example, 148500000 / (2200 × 1125) gives 60 Hz. Interlacing halves the
                    // lines, and so doubles the rate.
                    hz = static_cast<double>(mode.dotClock) / (mode.hTotal * lines);
                }
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(info);
        return hz;
    };
    if (primary) rate = rateOfOutput(primary);
    // Falls back to the outputs in order until one gives a positive rate; an output with no CRTC
    // gives 0.
    for (int i = 0; rate <= 0 && i < resources->noutput; ++i) rate = rateOfOutput(resources->outputs[i]);
    XRRFreeScreenResources(resources);
    return rate;
}

}  // namespace ov::platform::gtk::x11
