#pragma once

// Windows and views. Coordinates are points, y up, with the origin at the
// bottom-left of the primary monitor; a view's frame is relative to its
// window's content area. Main thread only, unless a method says otherwise.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Value.h"
#include "platform/Events.h"

namespace ov::platform {

struct Screen;

// Style mask bits.
inline constexpr std::uint32_t kBorderlessWindowMask = 0;
inline constexpr std::uint32_t kTitledWindowMask = 1;
inline constexpr std::uint32_t kClosableWindowMask = 2;
inline constexpr std::uint32_t kMiniaturizableWindowMask = 4;
inline constexpr std::uint32_t kResizableWindowMask = 8;
// Panels only: the dark heads-up look.
inline constexpr std::uint32_t kHUDWindowMask = 8192;

class View {
public:
    virtual ~View() = default;
    // Any thread (the frame loop reads it): the frame as last set or laid
    // out; before its first layout in a window, the window's content area.
    virtual foundation::Rect frame() const = 0;
    // Device pixels per point (whole numbers, as GDK scales).
    virtual int backingScaleFactor() const = 0;
    // In a window: places the view inside the content area, which shows the
    // window's background around it (the full-screen letterbox). A frame
    // covering the whole area, or the window leaving full screen, makes it
    // fill the area and follow the window's size again. Never resizes the
    // window.
    virtual void setFrame(const foundation::Rect& frame) = 0;
    // Not owned; receives input, drops and frame changes.
    virtual void setEventHandler(ViewEventHandler* handler) = 0;
    // Takes the whole of `screen`, above everything; false when it cannot.
    virtual bool enterFullScreenMode(const Screen& screen) = 0;
    virtual void exitFullScreenMode() = 0;
    virtual bool isInFullScreenMode() const = 0;
    // Accept file drops (delivered through the handler): text/uri-list from
    // a drag that offers the generic operation, answered as a copy; all
    // local files of one drop in one call, other URIs skipped.
    virtual void registerForFileDrops() = 0;
};

class Window {
public:
    virtual ~Window() = default;

    // Any thread (the frame loop reads it): the outer frame, title bar included.
    virtual foundation::Rect frame() const = 0;
    // X11 has no animated frame change: `animate` is accepted and the frame
    // is applied at once.
    virtual void setFrame(const foundation::Rect& frame, bool display, bool animate) = 0;
    virtual std::uint32_t styleMask() const = 0;
    // The screen most of the window is on; none while it is not placed.
    virtual std::optional<Screen> screen() const = 0;

    // Levels are the display services' numbers. X11 window managers know
    // only three layers, so a level maps onto one of four stackings:
    //   below normal (desktop)                 kept below other windows
    //   normal up to floating                  plain
    //   floating and screen saver up to shielding   kept above
    //   shielding and above                    kept above, and full screen on a
    //       monitor the window covers, so it tops other applications'
    //       full-screen windows where the window manager allows
    // A higher level within one stacking is not stacked higher.
    virtual std::int32_t level() const = 0;
    virtual void setLevel(std::int32_t level) = 0;
    virtual void setMinSize(const foundation::Size& size) = 0;
    // Keeps width : height of the content while the user resizes; (0, 0) frees it.
    virtual void setContentAspectRatio(const foundation::Size& ratio) = 0;
    virtual void setContentResizeIncrements(const foundation::Size& increments) = 0;
    // Restores the frame saved under `name`; false when there is none.
    virtual bool setFrameUsingName(const std::string& name) = 0;
    // Saves the frame under `name` whenever it changes from now on.
    virtual void setFrameAutosaveName(const std::string& name) = 0;

    virtual std::string title() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual double alphaValue() const = 0;
    virtual void setAlphaValue(double alpha) = 0;
    // Changes the alpha over a short fade (a quarter second); alphaValue()
    // answers the target at once. Visible only with a compositor.
    virtual void animateAlphaValue(double alpha) = 0;
    virtual void setOpaque(bool opaque) = 0;
    virtual void setBackgroundColor(const foundation::Color& color) = 0;
    virtual void setHasShadow(bool shadow) = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual void setAcceptsMouseMovedEvents(bool accepts) = 0;

    // Not owned; the window shows it in its content area (filling it until
    // the view's frame places it).
    virtual void setContentView(View* view) = 0;
    virtual View* contentView() const = 0;
    virtual void makeFirstResponder(View* view) = 0;
    // Not owned; may be null.
    virtual void setDelegate(WindowDelegate* delegate) = 0;

    virtual void makeKeyAndOrderFront() = 0;
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
    virtual bool isKeyWindow() const = 0;
    virtual bool isMainWindow() const = 0;

    // Hold drawing of the window while its frame changes in several steps.
    virtual void disableFlushWindow() = 0;
    virtual void disableScreenUpdatesUntilFlush() = 0;
    virtual void enableFlushWindow() = 0;
    virtual void flushWindowIfNeeded() = 0;
};

}  // namespace ov::platform
