/*
 * Implements a platform with no display for tests: each fake writes one text line per call into
 * FakeApplication::calls and answers from public fields that a test sets beforehand. The view,
 * window, context, display link, display services and parameter view fakes each hold a reference
 * to the one FakeApplication, through which they record calls and read shared answers such as
 * screenList, titleBarHeight and savedFrames. Window geometry goes through
 * contentRectForFrameRect, which sizes the content view whenever it is set or the window's frame
 * changes. Main-thread work waits in one locked queue until a test calls drainPosted, runPosted,
 * runDelayed or run. Posted work carries token 0 and delayed work carries rising tokens.
 */
#include "platform/fake/FakePlatform.h"

#include <atomic>

#include <algorithm>

namespace ov::platform::fake {

using foundation::Rect;
using foundation::Size;

namespace {

// Formats a rect as "{x, y, w, h}" and trims the zeros that std::to_string leaves. For example,
// 22.0 gives "22.000000", then "22.", then "22", and 1.5 gives "1.5". For 0, the last non-'0'
// character is the point, so the result is "0".
std::string rectText(const Rect& r) {
    auto n = [](double d) {
        std::string s = std::to_string(d);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
    };
    return "{" + n(r.origin.x) + ", " + n(r.origin.y) + ", " + n(r.size.width) + ", " + n(r.size.height) + "}";
}

}  // namespace

// ---------------------------------------------------------------- menu

FakeMenu& FakeMenu::add(std::string title, std::unique_ptr<FakeMenu> submenu) {
    // Returns the menu itself, so a test can chain add calls to build a menu tree.
    items.push_back({std::move(title), std::move(submenu)});
    return *this;
}

// An index out of range reads as an empty title. In the methods below, such an index sets nothing,
// finds no submenu (null) and removes nothing.
std::string FakeMenu::itemTitle(std::size_t index) const { return index < items.size() ? items[index].title : ""; }

void FakeMenu::setItemTitle(std::size_t index, const std::string& title) {
    if (index < items.size()) items[index].title = title;
}

Menu* FakeMenu::submenu(std::size_t index) { return index < items.size() ? items[index].submenu.get() : nullptr; }

void FakeMenu::removeItem(std::size_t index) {
    if (index < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
}

// ---------------------------------------------------------------- view

void FakeView::setFrame(const Rect& frame) {
    // The frame is stored before the handler is told, so a handler that reads frame() sees the new
    // value.
    frame_ = frame;
    app_.record("view.setFrame " + rectText(frame));
    if (handler_) handler_->viewFrameDidChange();
}

bool FakeView::enterFullScreenMode(const Screen& screen) {
    app_.record("view.enterFullScreenMode " + screen.name);
    // Entering full screen always succeeds here, whatever the screen. The screen's name goes into
    // the record.
    fullScreen_ = true;
    return true;
}

void FakeView::exitFullScreenMode() {
    app_.record("view.exitFullScreenMode");
    fullScreen_ = false;
}

// ---------------------------------------------------------------- window

FakeWindow::FakeWindow(FakeApplication& app, const Rect& contentRect, std::uint32_t styleMask, bool isPanel)
    : panel(isPanel), app_(app), styleMask_(styleMask) {
    // The outer frame is the content rect grown upward by the title bar for titled windows. The
    // origin stays, and sideBorder is not added. For example, content {0, 0, 640, 480} with a bar
    // of 22 gives the frame {0, 0, 640, 502}.
    double bar = styleMask & kTitledWindowMask ? app.titleBarHeight : 0;
    frame_ = {contentRect.origin, {contentRect.size.width, contentRect.size.height + bar}};
    // A new window starts at the level the display services give for Normal.
    level_ = app.services.windowLevelForKey(DisplayServices::LevelKey::Normal);
}

void FakeWindow::setFrame(const Rect& frame, bool display, bool animate) {
    frame_ = frame;
    app_.record(prefix() + "setFrame " + rectText(frame) + (display ? " display" : "") + (animate ? " animate" : ""));
    // A content view is kept filling the content area. It is moved to (0, 0) and given the new
    // content size, and that call records its own view.setFrame line and tells the view's handler.
    if (contentView_) {
        Rect content = app_.contentRectForFrameRect(frame, styleMask_);
        contentView_->setFrame({{0, 0}, content.size});
    }
}

std::optional<Screen> FakeWindow::screen() const {
    for (const auto& s : app_.screenList) {
        const Rect& r = s.frame;
        // Picks the first screen whose half-open rect holds the frame's centre. With only the
        // default screen {0, 0, 1440, 900}, a frame {1400, 0, 200, 100} has its centre at (1500,
        // 50), which is outside that rect. It then falls back to the main screen, and there is
        // none when screenList is empty.
        double cx = frame_.origin.x + frame_.size.width / 2, cy = frame_.origin.y + frame_.size.height / 2;
        if (cx >= r.origin.x && cx < r.origin.x + r.size.width && cy >= r.origin.y && cy < r.origin.y + r.size.height)
            return s;
    }
    return app_.mainScreen();
}

void FakeWindow::setLevel(std::int32_t level) {
    level_ = level;
    app_.record(prefix() + "setLevel " + std::to_string(level));
}

void FakeWindow::setMinSize(const Size& size) {
    minSize = size;
    // Records the size as whole numbers: 320.7 x 240 is recorded as "320x240".
    app_.record(prefix() + "setMinSize " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
}

void FakeWindow::setContentAspectRatio(const Size& ratio) {
    contentAspectRatio = ratio;
    app_.record(prefix() + "setContentAspectRatio " + std::to_string(ratio.width) + ":" + std::to_string(ratio.height));
}

// Only the call is recorded; the increments are not kept.
void FakeWindow::setContentResizeIncrements(const Size&) { app_.record(prefix() + "setContentResizeIncrements"); }

bool FakeWindow::setFrameUsingName(const std::string& name) {
    // The call is recorded before the lookup, so lookups that fail appear in calls too. This file
    // only reads savedFrames. A saved frame replaces frame_ directly: no setFrame line is recorded
    // and the content view is not resized.
    app_.record(prefix() + "setFrameUsingName " + name);
    auto it = app_.savedFrames.find(name);
    if (it == app_.savedFrames.end()) return false;
    frame_ = it->second;
    return true;
}

void FakeWindow::setFrameAutosaveName(const std::string& name) {
    // Only the name is kept. No frame is saved under it here.
    autosaveName = name;
    app_.record(prefix() + "setFrameAutosaveName " + name);
}

void FakeWindow::setTitle(const std::string& title) {
    title_ = title;
    app_.record(prefix() + "setTitle " + title);
}

void FakeWindow::animateAlphaValue(double alpha) {
    // The target is taken at once, with no fade, so alphaValue() answers it right away. The record
    // keeps the first three characters: 0.5 shows as "0.5" and 1 shows as "1.0".
    alpha_ = alpha;
    app_.record(prefix() + "animateAlphaValue " + std::to_string(alpha).substr(0, 3));
}

void FakeWindow::setAlphaValue(double alpha) {
    alpha_ = alpha;
    // Unlike animateAlphaValue, the record leaves out the value.
    app_.record(prefix() + "setAlphaValue");
}

void FakeWindow::setOpaque(bool o) {
    opaque = o;
    app_.record(prefix() + std::string("setOpaque ") + (o ? "true" : "false"));
}

void FakeWindow::setBackgroundColor(const foundation::Color& c) {
    // The colour is described through foundation::Value and not kept.
    app_.record(prefix() + "setBackgroundColor " + foundation::describe(foundation::Value(c)));
}

void FakeWindow::setHasShadow(bool s) {
    hasShadow = s;
    app_.record(prefix() + std::string("setHasShadow ") + (s ? "true" : "false"));
}

void FakeWindow::setIgnoresMouseEvents(bool i) {
    ignoresMouseEvents = i;
    app_.record(prefix() + std::string("setIgnoresMouseEvents ") + (i ? "true" : "false"));
}

void FakeWindow::setAcceptsMouseMovedEvents(bool a) {
    // Only recorded; nothing is stored.
    app_.record(prefix() + std::string("setAcceptsMouseMovedEvents ") + (a ? "true" : "false"));
}

void FakeWindow::setContentView(View* view) {
    contentView_ = view;
    app_.record(prefix() + "setContentView");
    // The view gets the content size of the current frame at origin (0, 0). For example, a frame
    // {0, 0, 640, 502} with a bar of 22 gives the view {0, 0, 640, 480}. A null view just clears
    // the pointer.
    if (view) view->setFrame({{0, 0}, app_.contentRectForFrameRect(frame_, styleMask_).size});
}

void FakeWindow::makeFirstResponder(View*) { app_.record(prefix() + "makeFirstResponder"); }

void FakeWindow::makeKeyAndOrderFront() {
    // Key and main are the same flag here: isMainWindow answers key_.
    visible_ = key_ = true;
    app_.record(prefix() + "makeKeyAndOrderFront");
}

void FakeWindow::orderFront() {
    // Shows the window without making it key.
    visible_ = true;
    app_.record(prefix() + "orderFront");
}

void FakeWindow::orderOut() {
    // Hiding the window also drops its key status.
    visible_ = key_ = false;
    app_.record(prefix() + "orderOut");
}

// The four flush controls only record; nothing is held or drawn.
void FakeWindow::disableFlushWindow() { app_.record(prefix() + "disableFlushWindow"); }
void FakeWindow::disableScreenUpdatesUntilFlush() { app_.record(prefix() + "disableScreenUpdatesUntilFlush"); }
void FakeWindow::enableFlushWindow() { app_.record(prefix() + "enableFlushWindow"); }
void FakeWindow::flushWindowIfNeeded() { app_.record(prefix() + "flushWindowIfNeeded"); }

// ---------------------------------------------------------------- GL

void FakeContext::setView(View* view) {
    view_ = view;
    app_.record("context.setView");
}

void FakeContext::update() { app_.record("context.update"); }

// One owner thread at a time. The owner may call again and succeed. Another thread gets false, and
// each refusal adds one to refusedMakeCurrent.
bool FakeContext::makeCurrent() {
    std::lock_guard lock(ownerMutex_);
    if (owner_ && *owner_ != std::this_thread::get_id()) {
        ++refusedMakeCurrent;
        return false;
    }
    owner_ = std::this_thread::get_id();
    return true;
}

void FakeContext::clearCurrent() {
    std::lock_guard lock(ownerMutex_);
    // A thread that does not own the context leaves ownership unchanged.
    if (owner_ == std::this_thread::get_id()) owner_.reset();
}

void FakeContext::setParameter(int parameter, int value) {
    // Repeated settings of a parameter keep only the last value.
    parameters[parameter] = value;
    app_.record("context.setParameter " + std::to_string(parameter) + " " + std::to_string(value));
}

bool FakeContext::readPixels(std::span<const std::array<int, 2>> points, std::span<std::uint32_t> colors) {
    // pixelReads counts calls, not pixels. The point coordinates are ignored. Only as many entries
    // as both spans share are filled, so extra points or colours are left alone.
    ++pixelReads;
    for (std::size_t i = 0; i < points.size() && i < colors.size(); ++i) colors[i] = pixel.load();
    return true;
}

// The size is the view's frame in points, truncated. backingScaleFactor is not applied. Without a
// view, the size is 0.
int FakeContext::drawableWidth() const { return view_ ? static_cast<int>(view_->frame().size.width) : 0; }
int FakeContext::drawableHeight() const { return view_ ? static_cast<int>(view_->frame().size.height) : 0; }

void FakeContext::clearColor(float r, float g, float b, float a) {
    // The components are recorded truncated to whole numbers, so 0.5 is recorded as 0.
    app_.record("context.clearColor " + std::to_string(int(r)) + " " + std::to_string(int(g)) + " " +
                std::to_string(int(b)) + " " + std::to_string(int(a)));
}

void FakeContext::clear(std::uint32_t mask) { app_.record("context.clear " + std::to_string(mask)); }
void FakeContext::enable(std::uint32_t capability) { app_.record("context.enable " + std::to_string(capability)); }

void FakeContext::viewport(int x, int y, int w, int h) {
    app_.record("context.viewport " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                std::to_string(h));
}

bool FakeDisplayServices::setScreenSaverInhibited(bool inhibited) {
    // Only a real change is recorded, so repeated inhibits add one line. The call always reports
    // success.
    if (inhibited != screenSaverInhibited) app_.record(inhibited ? "screenSaver.inhibit" : "screenSaver.release");
    screenSaverInhibited = inhibited;
    return true;
}

void FakeServiceManager::notify(const char* state) {
    // The lock is needed because notify may come from the link's thread while a test reads
    // states().
    std::lock_guard lock(mutex_);
    states_.emplace_back(state);
}

std::vector<std::string> FakeServiceManager::states() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock.
    return states_;
}

// ---------------------------------------------------------------- display link

void FakeDisplayLink::setOutputCallback(OutputCallback callback) {
    // Only one callback is kept; a new one replaces the old.
    callback_ = std::move(callback);
    app_.record("displayLink.setOutputCallback");
}

bool FakeDisplayLink::start() {
    running_ = true;
    app_.record("displayLink.start");
    return true;
}

void FakeDisplayLink::stop() {
    bool wasRunning = running_;
    running_ = false;
    app_.record("displayLink.stop");
    // The stop callback runs only on a stop that ends a running link, so a second stop records a
    // line but runs nothing.
    if (wasRunning && stopCallback_) stopCallback_();
}

void FakeDisplayLink::fire() {
    // The callback gets a pointer to now and a copy of it. Then now moves forward by one sixtieth
    // of its time scale, which matches refreshPeriod().
    if (callback_) callback_(&now, now);
    now.videoTime += now.videoTimeScale / 60;
}

// ---------------------------------------------------------------- display services

std::int32_t FakeDisplayServices::windowLevelForKey(LevelKey key) const {
    switch (key) {
    case LevelKey::Desktop: return -2147483623;
    case LevelKey::Normal: return 0;
    case LevelKey::Floating: return 3;
    case LevelKey::ScreenSaver: return 1000;
    }
    // This is the answer for any value outside the listed keys.
    return 0;
}

DisplayServices::FadeReservation FakeDisplayServices::acquireFadeReservation(double seconds) {
    // Seconds are recorded truncated to whole numbers. With refuseFades set, the answer is
    // reservation 0, which fade() then treats as a failure.
    app_.record("fade.acquire " + std::to_string(int(seconds)));
    return refuseFades ? 0 : 7;
}

bool FakeDisplayServices::fade(FadeReservation reservation, double seconds, float startBlend, float endBlend, float red,
                               float green, float blue, bool synchronous) {
    char line[160];
    // For example, fade(7, 0.5, 0, 1, 0, 0, 0, true) records "fade 7 0.5 0.0->1.0 rgb(0,0,0)
    // sync". Lines past the buffer are cut.
    std::snprintf(line, sizeof line, "fade %u %.1f %.1f->%.1f rgb(%g,%g,%g)%s", reservation, seconds, startBlend, endBlend,
                  red, green, blue, synchronous ? " sync" : "");
    app_.record(line);
    // A fade succeeds exactly when it holds a nonzero reservation.
    return reservation != 0;
}

void FakeDisplayServices::releaseFadeReservation(FadeReservation reservation) {
    app_.record("fade.release " + std::to_string(reservation));
}

void FakeDisplayServices::hideCursor() {
    cursorVisible = false;
    app_.record("cursor.hide");
}

void FakeDisplayServices::showCursor() {
    cursorVisible = true;
    app_.record("cursor.show");
}

// ---------------------------------------------------------------- application

FakeApplication::FakeApplication() = default;
FakeApplication::~FakeApplication() = default;

int FakeApplication::run() {
    // Nothing loops: run drains the queue once and returns 0 at once.
    record("app.run");
    drainPosted();
    return 0;
}

void FakeApplication::terminate() {
    record("app.terminate");
    // Every call is recorded, but the delegate hears applicationWillTerminate only on the first.
    if (terminated) return;
    terminated = true;
    if (delegate_) delegate_->applicationWillTerminate();
}

// Any thread, as the real one: a display-link thread posts its passes.
void FakeApplication::postToMainThread(std::function<void()> work) {
    std::lock_guard lock(postedLock_);
    // Token 0 marks plain posted work apart from delayed work.
    posted_.emplace_back(0, std::move(work));
}

namespace {

class FakeWake : public MainThreadWake {
public:
    FakeWake(FakeApplication& app, std::function<void()> work) : app_(app), work_(std::move(work)) {}
    void raise() override {
        // Raises are merged. While a posted run is still waiting, further raises post nothing.
        if (pending_->exchange(true)) return;
        app_.postToMainThread([pending = pending_, work = work_] {
            // The flag is cleared before the work runs, so a raise made during the work posts one
            // more run.
            pending->store(false);
            work();
        });
    }

private:
    FakeApplication& app_;
    std::function<void()> work_;
    // Shared with work already posted, which may outlive the wake.
    std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::unique_ptr<MainThreadWake> FakeApplication::createMainThreadWake(std::function<void()> work) {
    return std::make_unique<FakeWake>(*this, std::move(work));
}

Application::PerformToken FakeApplication::performAfterDelay(double, std::function<void()> work) {
    std::lock_guard lock(postedLock_);
    // The delay is ignored. Tokens start at 1 and only rise, so 0 never names delayed work.
    posted_.emplace_back(++lastToken_, std::move(work));
    return lastToken_;
}

void FakeApplication::cancelPerform(PerformToken token) {
    // Without this check, token 0 would match and erase every piece of plain posted work.
    if (token == 0) return;
    std::lock_guard lock(postedLock_);
    // A token whose work has already run, or has been cancelled, matches nothing.
    std::erase_if(posted_, [&](const auto& entry) { return entry.first == token; });
}

void FakeApplication::runPosted() {
    while (true) {
        std::function<void()> work;
        {
            std::lock_guard lock(postedLock_);
            // The lock is held only to take one entry. The work runs unlocked so it can post,
            // delay or cancel without deadlock on the non-recursive mutex. Work it posts runs in
            // this same call.
            auto next = std::find_if(posted_.begin(), posted_.end(), [](const auto& entry) { return entry.first == 0; });
            if (next == posted_.end()) return;
            work = std::move(next->second);
            posted_.erase(next);
        }
        work();
    }
}

void FakeApplication::runDelayed() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(postedLock_);
        for (auto it = posted_.begin(); it != posted_.end();) {
            // Everything delayed is taken at once and run after unlocking. Delay requests made
            // while it runs get new entries that wait for the next call. Posted work stays queued.
            if (it->first != 0) {
                due.push_back(std::move(it->second));
                it = posted_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& work : due) work();
}

void FakeApplication::drainPosted() {
    // Delayed work that delays more (a timer that re-arms) waits for the next drain.
    PerformToken newest;
    {
        std::lock_guard lock(postedLock_);
        // For example, if token 3 is queued, newest is 3; if running it re-arms as token 4, then 4
        // > 3 and it waits. Plain posted work added meanwhile still runs, in queue order with the
        // delayed work.
        newest = lastToken_;
    }
    while (true) {
        std::function<void()> work;
        {
            std::lock_guard lock(postedLock_);
            auto next = std::find_if(posted_.begin(), posted_.end(),
                                     [&](const auto& entry) { return entry.first == 0 || entry.first <= newest; });
            if (next == posted_.end()) return;
            work = std::move(next->second);
            posted_.erase(next);
        }
        work();
    }
}

void FakeApplication::setShowsAlphaInColorPanel(bool shows) {
    showsAlpha = shows;
    record(std::string("colorPanel.setShowsAlpha ") + (shows ? "true" : "false"));
}

bool FakeApplication::openURL(const std::string& url) {
    record("openURL " + url);
    return true;
}

std::optional<Screen> FakeApplication::mainScreen() const {
    // The main screen is the first in screenList.
    if (screenList.empty()) return std::nullopt;
    return screenList.front();
}

std::unique_ptr<Window> FakeApplication::createWindow(const Rect& contentRect, std::uint32_t styleMask, bool panel) {
    record(std::string(panel ? "createPanel " : "createWindow ") + rectText(contentRect) + " mask " +
           std::to_string(styleMask));
    return std::make_unique<FakeWindow>(*this, contentRect, styleMask, panel);
}

std::unique_ptr<ParameterView> FakeApplication::createParameterView(ParameterSource& source,
                                                                   ParameterViewDelegate& delegate) {
    record("createParameterView");
    auto view = std::make_unique<FakeParameterView>(*this, source, delegate);
    // Remembers the last parameter view made, so a test can reach it and call edit().
    parameterView = view.get();
    return view;
}

FakeParameterView::FakeParameterView(FakeApplication& app, ParameterSource& source, ParameterViewDelegate& delegate)
    : source_(source), delegate_(delegate), app_(app) {
    // Keys are taken in the source's order, and only those the delegate accepts go into shown.
    for (const auto& key : source.parameterKeys())
        if (delegate.parameterViewShouldDisplayParameter(key, source.parameterAttributes(key))) shown.push_back(key);
}

void FakeParameterView::setDrawsBackground(bool draws) {
    drawsBackground = draws;
    app_.record(std::string("parameterView.setDrawsBackground ") + (draws ? "true" : "false"));
}

void FakeParameterView::whitenStaticText() { app_.record("parameterView.whitenStaticText"); }

void FakeParameterView::placeIn(Window&) { app_.record("parameterView.placeIn"); }

void FakeParameterView::reloadValues() { app_.record("parameterView.reloadValues"); }

void FakeParameterView::edit(const std::string& key, const foundation::Value& value) {
    // The source is updated before the delegate is told, so the delegate reads the new value.
    source_.setParameterValue(key, value);
    delegate_.parameterViewDidChangeParameter(key);
}

std::unique_ptr<View> FakeApplication::createView() {
    record("createView");
    return std::make_unique<FakeView>(*this);
}

Rect FakeApplication::contentRectForFrameRect(const Rect& frame, std::uint32_t styleMask) const {
    bool titled = styleMask & kTitledWindowMask;
    double bar = titled ? titleBarHeight : 0, side = titled ? sideBorder : 0;
    // With y up, the title bar is at the top, so only the height shrinks and origin.y stays. For
    // example, {100, 100, 640, 502} with a bar of 22 and sideBorder 1 gives {101, 100, 638, 480}.
    return {{frame.origin.x + side, frame.origin.y}, {frame.size.width - 2 * side, frame.size.height - bar}};
}

std::unique_ptr<OpenGLPixelFormat> FakeApplication::createPixelFormat(std::span<const std::uint32_t> attributes) {
    // The Multisample word counts wherever it sits in the list. The format then gets 4 samples, or
    // 0 without it, and a depth of 24 either way.
    bool multisample = std::find(attributes.begin(), attributes.end(), PixelFormatAttribute::Multisample) != attributes.end();
    record(std::string("createPixelFormat ") + (multisample ? "multisampled" : "plain") + " (" +
           std::to_string(attributes.size()) + " words)");
    // Each kind of format can be made missing on its own by its flag. The call is still recorded.
    if (multisample ? !multisampledFormatExists : !plainFormatExists) return nullptr;
    return std::make_unique<FakePixelFormat>(multisample ? 4 : 0, 24);
}

std::unique_ptr<OpenGLContext> FakeApplication::createContext(const OpenGLPixelFormat& format) {
    record("createContext samples " + std::to_string(format.samples()));
    // The first contextFailures calls give null, and each one uses up one failure.
    if (contextFailures > 0) {
        --contextFailures;
        return nullptr;
    }
    return std::make_unique<FakeContext>(*this, format.samples());
}

std::unique_ptr<DisplayLink> FakeApplication::createDisplayLinkForMainDisplay() {
    record("createDisplayLink");
    if (!displayLinkExists) return nullptr;
    // A supplied factory is used instead of the fake, and displayLink is not updated.
    if (makeDisplayLink) return makeDisplayLink();
    auto link = std::make_unique<FakeDisplayLink>(*this);
    displayLink = link.get();
    return link;
}

bool FakeApplication::called(const std::string& prefix) const {
    // rfind from position 0 tests whether a call starts with the prefix, so "window.set" matches
    // "window.setTitle x".
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

}  // namespace ov::platform::fake
