#pragma once

// The application: its run loop, cross-thread and delayed work, the main
// menu, and the platform services the runner asks for.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "platform/DisplayLink.h"
#include "platform/Events.h"
#include "platform/OpenGL.h"
#include "platform/ParameterView.h"
#include "platform/Window.h"

namespace ov::platform {

// The main menu, edited by position. Items have a title and may have a
// submenu; an item with an empty title is a separator.
class Menu {
public:
    virtual ~Menu() = default;
    virtual std::size_t itemCount() const = 0;
    virtual std::string itemTitle(std::size_t index) const = 0;
    virtual void setItemTitle(std::size_t index, const std::string& title) = 0;
    // Null when the item has none or the index is out of range.
    virtual Menu* submenu(std::size_t index) = 0;
    // Out-of-range indexes do nothing.
    virtual void removeItem(std::size_t index) = 0;
};

struct Screen {
    foundation::Rect frame;  // points, y up, origin at the primary monitor's bottom-left
    std::string name;
    bool operator==(const Screen&) const = default;
};

// Where the screen-wide services live: window levels, display fades, cursor.
class DisplayServices {
public:
    virtual ~DisplayServices() = default;
    enum class LevelKey { Desktop = 2, Normal = 4, Floating = 5, ScreenSaver = 13 };
    virtual std::int32_t windowLevelForKey(LevelKey key) const = 0;
    virtual std::int32_t shieldingWindowLevel() const = 0;

    using FadeReservation = std::uint32_t;  // 0: none
    // A reservation lasts `seconds` at most: when it expires, and when the
    // process exits, the displays return to normal. 0 when refused.
    virtual FadeReservation acquireFadeReservation(double seconds) = 0;
    // Fades every display from `startBlend` to `endBlend` (0 normal, 1 solid
    // colour) over `seconds`; waits for it when `synchronous`.
    virtual bool fade(FadeReservation reservation, double seconds, float startBlend, float endBlend, float red,
                      float green, float blue, bool synchronous) = 0;
    virtual void releaseFadeReservation(FadeReservation reservation) = 0;

    virtual bool cursorIsVisible() const = 0;
    virtual void hideCursor() = 0;  // on every display
    virtual void showCursor() = 0;

    // Main thread. While inhibited the screen stays awake: no screensaver,
    // no display power saving, the session's screensaver told so too when it
    // listens. Released on false and when the process ends. False when no
    // way to keep it awake was available.
    virtual bool setScreenSaverInhibited(bool inhibited) = 0;
};

// The service manager that started the process, when one did (a unit of
// type notify); every call does nothing otherwise.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // Any thread, never waits on another: "READY=1", "WATCHDOG=1", "STOPPING=1".
    virtual void notify(const char* state) = 0;
    // Seconds within which it expects "WATCHDOG=1" again; 0 when it expects none.
    virtual double watchdogPeriod() const = 0;
};

// The system colour profile (ICC) and what kind of space it describes.
struct ColorProfile {
    enum class Model { RGB, Gray, CMYK, Lab, Other };
    Model model = Model::RGB;
    std::vector<std::uint8_t> icc;
    std::string description;
};

// Runs its work on the main thread after raise(); raises made before the
// work runs merge into one run. raise() is for threads that must never wait
// or allocate (the frame loop): it takes no lock the main thread holds.
class MainThreadWake {
public:
    virtual ~MainThreadWake() = default;
    // Any thread.
    virtual void raise() = 0;
};

class Application {
public:
    virtual ~Application() = default;

    // Main thread. Runs the event loop until the application terminates;
    // returns the exit status.
    virtual int run() = 0;
    // Main thread. Sends applicationWillTerminate, then ends the run loop.
    virtual void terminate() = 0;
    // Not owned; may be null.
    virtual void setDelegate(ApplicationDelegate* delegate) = 0;

    // Any thread. Runs `work` on the main thread later; never waits.
    virtual void postToMainThread(std::function<void()> work) = 0;
    // Main thread: a wake for `work`, which it outlives.
    virtual std::unique_ptr<MainThreadWake> createMainThreadWake(std::function<void()> work) = 0;
    using PerformToken = std::uint64_t;
    // Main thread. Runs `work` on the main thread after `seconds`.
    virtual PerformToken performAfterDelay(double seconds, std::function<void()> work) = 0;
    // Main thread. Unknown or finished tokens are ignored.
    virtual void cancelPerform(PerformToken token) = 0;
    virtual bool isActive() const = 0;
    virtual bool isHidden() const = 0;

    // The menu the main user-interface file defined; owned by the application.
    virtual Menu& mainMenu() = 0;
    virtual void setShowsAlphaInColorPanel(bool shows) = 0;
    virtual bool openURL(const std::string& url) = 0;
    // Main thread. The standard about box: the name, its version (may be empty).
    virtual void showAboutPanel(const std::string& name, const std::string& version) = 0;

    // Main thread. What the window system can show now: a compositing
    // manager draws translucency and shadows; a window manager keeps windows
    // at their levels.
    virtual bool hasCompositingManager() const = 0;
    virtual bool hasWindowManager() const = 0;

    // Any thread, never waiting for the main thread: the pointer's position in
    // screen coordinates (points, y up), as of the latest motion seen.
    virtual foundation::Point mouseLocation() const = 0;

    // Main thread.
    virtual std::vector<Screen> screens() const = 0;
    virtual std::optional<Screen> mainScreen() const = 0;

    // Main thread. Windows and views are owned by the caller.
    virtual std::unique_ptr<Window> createWindow(const foundation::Rect& contentRect, std::uint32_t styleMask,
                                                 bool panel) = 0;
    virtual std::unique_ptr<View> createView() = 0;
    // Both outlive the view.
    virtual std::unique_ptr<ParameterView> createParameterView(ParameterSource& source,
                                                               ParameterViewDelegate& delegate) = 0;
    // The content rectangle a window of `styleMask` has inside `frame`.
    virtual foundation::Rect contentRectForFrameRect(const foundation::Rect& frame, std::uint32_t styleMask) const = 0;

    // Main thread. Null when no format matches the attribute words
    // (zero-terminated, values after the attributes that take them).
    virtual std::unique_ptr<OpenGLPixelFormat> createPixelFormat(std::span<const std::uint32_t> attributes) = 0;
    // Null when no context can be made for the format.
    virtual std::unique_ptr<OpenGLContext> createContext(const OpenGLPixelFormat& format) = 0;
    // Null when the main display has no display link.
    virtual std::unique_ptr<DisplayLink> createDisplayLinkForMainDisplay() = 0;

    virtual DisplayServices& displayServices() = 0;
    virtual ServiceManager& serviceManager() = 0;
    // None when the system has no colour profile.
    virtual std::optional<ColorProfile> systemColorProfile() = 0;
};

}  // namespace ov::platform
