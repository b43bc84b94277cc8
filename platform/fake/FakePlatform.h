#pragma once

// A platform with no display: it records what is asked of it and answers as
// a test tells it to, including failures (no pixel format or context, no
// display link, a refused fade, no colour profile). Like the real one, it is
// driven from one thread, except the display link, which tests fire by hand.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "platform/Application.h"

namespace ov::platform::fake {

class FakeApplication;

class FakeMenu : public Menu {
public:
    struct Item {
        std::string title;
        std::unique_ptr<FakeMenu> submenu;
    };
    std::vector<Item> items;

    FakeMenu& add(std::string title, std::unique_ptr<FakeMenu> submenu = nullptr);
    std::size_t itemCount() const override { return items.size(); }
    std::string itemTitle(std::size_t index) const override;
    void setItemTitle(std::size_t index, const std::string& title) override;
    Menu* submenu(std::size_t index) override;
    void removeItem(std::size_t index) override;
};

class FakeView : public View {
public:
    explicit FakeView(FakeApplication& app) : app_(app) {}
    foundation::Rect frame() const override { return frame_; }
    void setFrame(const foundation::Rect& frame) override;
    void setEventHandler(ViewEventHandler* handler) override { handler_ = handler; }
    bool enterFullScreenMode(const Screen& screen) override;
    void exitFullScreenMode() override;
    bool isInFullScreenMode() const override { return fullScreen_; }
    void registerForFileDrops() override { acceptsDrops = true; }
    int backingScaleFactor() const override { return scale; }
    int scale = 1;

    ViewEventHandler* handler() const { return handler_; }
    bool acceptsDrops = false;

private:
    FakeApplication& app_;
    foundation::Rect frame_;
    ViewEventHandler* handler_ = nullptr;
    bool fullScreen_ = false;
};

class FakeWindow : public Window {
public:
    FakeWindow(FakeApplication& app, const foundation::Rect& contentRect, std::uint32_t styleMask, bool panel);

    foundation::Rect frame() const override { return frame_; }
    void setFrame(const foundation::Rect& frame, bool display, bool animate) override;
    std::uint32_t styleMask() const override { return styleMask_; }
    std::optional<Screen> screen() const override;
    std::int32_t level() const override { return level_; }
    void setLevel(std::int32_t level) override;
    void setMinSize(const foundation::Size& size) override;
    void setContentAspectRatio(const foundation::Size& ratio) override;
    void setContentResizeIncrements(const foundation::Size& increments) override;
    bool setFrameUsingName(const std::string& name) override;
    void setFrameAutosaveName(const std::string& name) override;
    std::string title() const override { return title_; }
    void setTitle(const std::string& title) override;
    double alphaValue() const override { return alpha_; }
    void setAlphaValue(double alpha) override;
    void animateAlphaValue(double alpha) override;
    void setOpaque(bool opaque) override;
    void setBackgroundColor(const foundation::Color& color) override;
    void setHasShadow(bool shadow) override;
    void setIgnoresMouseEvents(bool ignores) override;
    void setAcceptsMouseMovedEvents(bool accepts) override;
    void setContentView(View* view) override;
    View* contentView() const override { return contentView_; }
    void makeFirstResponder(View* view) override;
    void setDelegate(WindowDelegate* delegate) override { delegate_ = delegate; }
    void makeKeyAndOrderFront() override;
    void orderFront() override;
    void orderOut() override;
    bool isVisible() const override { return visible_; }
    bool isKeyWindow() const override { return key_; }
    bool isMainWindow() const override { return key_; }
    void disableFlushWindow() override;
    void disableScreenUpdatesUntilFlush() override;
    void enableFlushWindow() override;
    void flushWindowIfNeeded() override;

    WindowDelegate* delegate() const { return delegate_; }
    bool panel;
    // Calls are recorded as "window.…", or "panel.…" for panels.
    std::string prefix() const { return panel ? "panel." : "window."; }
    bool opaque = true;
    bool hasShadow = true;
    bool ignoresMouseEvents = false;
    foundation::Size contentAspectRatio, minSize;
    std::string autosaveName;

private:
    FakeApplication& app_;
    foundation::Rect frame_;
    std::uint32_t styleMask_;
    std::int32_t level_ = 0;
    std::string title_;
    double alpha_ = 1;
    View* contentView_ = nullptr;
    WindowDelegate* delegate_ = nullptr;
    bool visible_ = false, key_ = false;
};

class FakePixelFormat : public OpenGLPixelFormat {
public:
    FakePixelFormat(int samples, int depth) : samples_(samples), depth_(depth) {}
    int samples() const override { return samples_; }
    int depthSize() const override { return depth_; }

private:
    int samples_, depth_;
};

class FakeContext : public OpenGLContext {
public:
    explicit FakeContext(FakeApplication& app, int samples) : samples(samples), app_(app) {}
    void setView(View* view) override;
    View* view() const override { return view_; }
    void update() override;
    void setParameter(int parameter, int value) override;
    // Like EGL: current on one thread at a time.
    bool makeCurrent() override;
    void clearCurrent() override;
    void flushBuffer() override { ++flushes; }
    int drawableWidth() const override;
    int drawableHeight() const override;
    // Every pixel reads as `pixel`; a read counts in `pixelReads`.
    bool readPixels(std::span<const std::array<int, 2>> points, std::span<std::uint32_t> colors) override;
    void clearColor(float red, float green, float blue, float alpha) override;
    void clear(std::uint32_t mask) override;
    void enable(std::uint32_t capability) override;
    void viewport(int x, int y, int width, int height) override;

    int samples;
    int flushes = 0;
    std::atomic<std::uint32_t> pixel{0};
    std::atomic<int> pixelReads{0};
    int refusedMakeCurrent = 0;
    std::map<int, int> parameters;

private:
    FakeApplication& app_;
    View* view_ = nullptr;
    std::mutex ownerMutex_;
    std::optional<std::thread::id> owner_;
};

// Shows the inputs the delegate lets through; edit() is the user.
class FakeParameterView : public ParameterView {
public:
    FakeParameterView(FakeApplication& app, ParameterSource& source, ParameterViewDelegate& delegate);
    bool hasParameters() override { return !shown.empty(); }
    void setDrawsBackground(bool draws) override;
    void whitenStaticText() override;
    void placeIn(Window& window) override;
    void reloadValues() override;
    void edit(const std::string& key, const foundation::Value& value);

    std::vector<std::string> shown;
    bool drawsBackground = true;

private:
    ParameterSource& source_;
    ParameterViewDelegate& delegate_;
    FakeApplication& app_;
};

// Keeps what it was told; its watchdog period is the test's to set.
class FakeServiceManager : public ServiceManager {
public:
    void notify(const char* state) override;
    double watchdogPeriod() const override { return watchdog; }
    std::vector<std::string> states() const;

    double watchdog = 0;

private:
    mutable std::mutex mutex_;  // the link's thread says READY
    std::vector<std::string> states_;
};

class FakeDisplayLink : public DisplayLink {
public:
    explicit FakeDisplayLink(FakeApplication& app) : app_(app) {}
    void setOutputCallback(OutputCallback callback) override;
    void setStopCallback(std::function<void()> callback) override { stopCallback_ = std::move(callback); }
    bool start() override;
    // Runs the stop callback here, the thread fire() stands for.
    void stop() override;
    bool isRunning() const override { return running_; }
    DisplayLinkTimeStamp currentTime() const override { return now; }
    double refreshPeriod() const override { return 1.0 / 60; }

    // Fires one frame as the link's thread would, at `now`, then advances now
    // by one period.
    void fire();
    DisplayLinkTimeStamp now{1, 1'000'000'000, 1'000'000'000, 1.0, 0};

private:
    FakeApplication& app_;
    OutputCallback callback_;
    std::function<void()> stopCallback_;
    bool running_ = false;
};

class FakeDisplayServices : public DisplayServices {
public:
    explicit FakeDisplayServices(FakeApplication& app) : app_(app) {}
    std::int32_t windowLevelForKey(LevelKey key) const override;
    std::int32_t shieldingWindowLevel() const override { return 2147483630; }
    FadeReservation acquireFadeReservation(double seconds) override;
    bool fade(FadeReservation reservation, double seconds, float startBlend, float endBlend, float red, float green,
              float blue, bool synchronous) override;
    void releaseFadeReservation(FadeReservation reservation) override;
    bool cursorIsVisible() const override { return cursorVisible; }
    void hideCursor() override;
    void showCursor() override;
    bool setScreenSaverInhibited(bool inhibited) override;

    bool refuseFades = false;
    bool cursorVisible = true;
    bool screenSaverInhibited = false;

private:
    FakeApplication& app_;
};

class FakeApplication : public Application {
public:
    FakeApplication();
    ~FakeApplication() override;

    int run() override;
    void terminate() override;
    void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }
    void postToMainThread(std::function<void()> work) override;
    // Its raises post the work like postToMainThread, one at a time.
    std::unique_ptr<MainThreadWake> createMainThreadWake(std::function<void()> work) override;
    PerformToken performAfterDelay(double seconds, std::function<void()> work) override;
    void cancelPerform(PerformToken token) override;
    bool isActive() const override { return active; }
    bool isHidden() const override { return hidden; }
    Menu& mainMenu() override { return menu; }
    void setShowsAlphaInColorPanel(bool shows) override;
    bool openURL(const std::string& url) override;
    void showAboutPanel(const std::string& name, const std::string& version) override {
        record("about " + name + " " + version);
    }
    foundation::Point mouseLocation() const override { return mouse; }
    bool hasCompositingManager() const override { return compositing; }
    bool hasWindowManager() const override { return windowManager; }
    std::vector<Screen> screens() const override { return screenList; }
    std::optional<Screen> mainScreen() const override;
    std::unique_ptr<Window> createWindow(const foundation::Rect& contentRect, std::uint32_t styleMask, bool panel) override;
    std::unique_ptr<View> createView() override;
    std::unique_ptr<ParameterView> createParameterView(ParameterSource& source, ParameterViewDelegate& delegate) override;
    foundation::Rect contentRectForFrameRect(const foundation::Rect& frame, std::uint32_t styleMask) const override;
    std::unique_ptr<OpenGLPixelFormat> createPixelFormat(std::span<const std::uint32_t> attributes) override;
    std::unique_ptr<OpenGLContext> createContext(const OpenGLPixelFormat& format) override;
    std::unique_ptr<DisplayLink> createDisplayLinkForMainDisplay() override;
    DisplayServices& displayServices() override { return services; }
    ServiceManager& serviceManager() override { return serviceManagerFake; }
    std::optional<ColorProfile> systemColorProfile() override { return colorProfile; }

    // Runs what was posted to the main thread and the delayed work, in order;
    // delayed work asked for meanwhile waits for the next call.
    void drainPosted();
    // Runs only what was posted, leaving the delayed work waiting.
    void runPosted();
    // Runs the delayed work waiting now, once each, as if its time had come;
    // what it delays in turn waits for the next call.
    void runDelayed();
    ApplicationDelegate* delegate() const { return delegate_; }

    // What was asked, one line per call, in order.
    std::vector<std::string> calls;
    void record(std::string call) { calls.push_back(std::move(call)); }
    bool called(const std::string& prefix) const;

    // Answers a test may choose.
    std::vector<Screen> screenList{{{{0, 0}, {1440, 900}}, "main"}};
    foundation::Point mouse;
    bool compositing = true, windowManager = true;
    double titleBarHeight = 22;
    double sideBorder = 0;  // left and right of titled windows, each
    bool multisampledFormatExists = true;
    bool plainFormatExists = true;
    int contextFailures = 0;  // this many createContext calls fail first
    bool displayLinkExists = true;
    // A real link instead of the fake one (benchmarks); `displayLink` stays null.
    std::function<std::unique_ptr<DisplayLink>()> makeDisplayLink;
    std::optional<ColorProfile> colorProfile;
    bool active = true, hidden = false;
    bool terminated = false;
    bool showsAlpha = false;
    FakeMenu menu;
    FakeDisplayServices services{*this};
    FakeServiceManager serviceManagerFake;
    FakeDisplayLink* displayLink = nullptr;  // the last one created
    FakeParameterView* parameterView = nullptr;  // the last one created
    std::map<std::string, foundation::Rect> savedFrames;

private:
    ApplicationDelegate* delegate_ = nullptr;
    // Posted work (token 0) and delayed work by its token, in order.
    std::mutex postedLock_;  // guards posted_ and lastToken_
    std::deque<std::pair<PerformToken, std::function<void()>>> posted_;
    PerformToken lastToken_ = 0;
};

}  // namespace ov::platform::fake
