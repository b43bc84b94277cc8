#pragma once

// What platform objects report. Backends translate and deliver; they never
// change the runner's state themselves. Every delivery happens on the main
// thread.

#include <string>
#include <vector>

#include "foundation/Value.h"

namespace ov::platform {

class Window;

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // Will-notifications precede their did-notifications. Hiding iconifies
    // all of the application's windows; the application is active while one
    // of its windows has the focus (moving between its own windows is no
    // deactivation).
    virtual void applicationWillHide() {}
    virtual void applicationDidHide() {}
    virtual void applicationWillUnhide() {}
    virtual void applicationDidUnhide() {}
    virtual void applicationWillBecomeActive() {}
    virtual void applicationDidBecomeActive() {}
    virtual void applicationWillResignActive() {}
    virtual void applicationDidResignActive() {}
    // The last notification before the process ends after terminate().
    virtual void applicationWillTerminate() {}
    // Screens were added, removed or rearranged.
    virtual void applicationDidChangeScreenParameters() {}
    // The user chose a main-menu entry; `action` is the entry's action name
    // in the main user-interface file ("app.help"). The application handles
    // "app.quit" (terminate) and "app.hide" itself and reports the others.
    virtual void applicationDidChooseMenuAction(const std::string& action) { (void)action; }
};

// On X11: the will-notifications of moving and resizing come once the server
// has reported the new geometry, just before their did-notification (a
// resize's once the content view has been laid out at its new size);
// a window is exposed when it is mapped, de-iconified, or visible again after
// being fully obscured; its screen changes when the monitor under its centre
// does.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual void windowWillMove(Window&) {}
    virtual void windowDidMove(Window&) {}
    // The user resizes: answer the frame size to use (the proposal by default).
    virtual foundation::Size windowWillResizeToSize(Window&, foundation::Size proposed) { return proposed; }
    virtual void windowDidResize(Window&) {}
    virtual void windowDidBecomeKey(Window&) {}
    virtual void windowDidResignKey(Window&) {}
    virtual void windowDidBecomeMain(Window&) {}
    virtual void windowDidResignMain(Window&) {}
    virtual void windowWillMiniaturize(Window&) {}
    virtual void windowDidMiniaturize(Window&) {}
    virtual void windowDidExpose(Window&) {}
    virtual void windowDidChangeScreen(Window&) {}
    // The user asks to close the window; false keeps it open.
    virtual bool windowShouldClose(Window&) { return true; }
    // The user closes the window (it is hidden, not destroyed).
    virtual void windowWillClose(Window&) {}
};

// Input that reaches a view. Events carry the runner's type codes
// (foundation::EventType) and positions in the view's coordinates, y up.
class ViewEventHandler {
public:
    virtual ~ViewEventHandler() = default;
    virtual void handleEvent(const foundation::EventRef& event) = 0;
    // All files of one drop, as absolute paths.
    virtual void filesDropped(const std::vector<std::string>& paths) = 0;
    // The view's frame changed (size or place in its window).
    virtual void viewFrameDidChange() {}
};

}  // namespace ov::platform
