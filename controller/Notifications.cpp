// Application and window notifications. Each one becomes a flag the
// composition sees true in exactly one frame: the link is stopped (which
// waits for a frame in flight), the flag stored, one frame rendered here on
// the main thread, the flag removed, and the link started again or left
// stopped as the procedure says. Flags are stored without a lock because no
// other frame can run meanwhile.

#include <mutex>

#include "controller/ProtocolKeys.h"
#include "controller/RunnerController.h"
#include "payload/Options.h"
#include "views/RunnerView.h"
#include "views/RunnerWindow.h"

using namespace ov;
using foundation::Dictionary;
using foundation::Rect;
using platform::DisplayLinkTimeStamp;
using payload::Option;

namespace {

constexpr double kQuitFadeReservation = 15;
constexpr double kQuitFadeOutSeconds = 0.3;
constexpr double kQuitFadeInSeconds = 0.5;

}  // namespace

// ---------------------------------------------------------------- the link

bool RunnerController::isMainWindow(const platform::Window& window) const {
    return appWindow_ && &window == &appWindow_->window();
}

DisplayLinkTimeStamp RunnerController::linkTime() const {
    // Without a link a frame still gets a time: zero, which reads as time 0.
    return displayLink_ ? displayLink_->currentTime() : DisplayLinkTimeStamp{};
}

bool RunnerController::linkRunning() const { return displayLink_ && displayLink_->isRunning(); }

void RunnerController::stopLink() {
    if (displayLink_) displayLink_->stop();
}

void RunnerController::startLink() {
    if (displayLink_) displayLink_->start();
}

void RunnerController::renderStoppedFrame(const DisplayLinkTimeStamp& time) {
    // Nothing to render into before start-up has made the window and context.
    if (appWindow_ && glContext_) frameCallback(nullptr, time);
}

void RunnerController::flagFrame(Dictionary& dictionary, std::string_view key, const DisplayLinkTimeStamp& time,
                                 foundation::Value value) {
    dictionary.set(key, std::move(value));
    renderStoppedFrame(time);
    dictionary.remove(key);
}

// ---------------------------------------------------------------- procedures

void RunnerController::plainProcedure(Dictionary& dictionary, std::string_view key, foundation::Value value) {
    DisplayLinkTimeStamp time = linkTime();
    stopLink();
    flagFrame(dictionary, key, time, std::move(value));
    startLink();
}

void RunnerController::pausingProcedure(std::string_view key, bool snapshot) {
    DisplayLinkTimeStamp time = pauseTime_;
    if (linkRunning()) {
        time = linkTime();
        stopLink();
        if (snapshot) pauseTime_ = time;
    }
    flagFrame(_appDictInput, key, time);
    if (!_pauseWhenUnfocused) startLink();
}

void RunnerController::resumingProcedure(std::string_view key) {
    DisplayLinkTimeStamp time = linkTime();
    if (linkRunning()) {
        stopLink();
    } else if ((time.flags & platform::kVideoTimeValid) && (pauseTime_.flags & platform::kVideoTimeValid) &&
               time.videoTimeScale != 0 && startTime_ >= 0) {
        // Composition time goes on from where it stopped. The link is
        // stopped here, so no frame reads startTime_ while it moves (the
        // link need not run for its time to be read).
        startTime_ += static_cast<double>(time.videoTime - pauseTime_.videoTime) /
                      static_cast<double>(time.videoTimeScale);
    }
    flagFrame(_appDictInput, key, time);
    startLink();
}

void RunnerController::windowResignProcedure(std::string_view key) {
    bool running = linkRunning();
    DisplayLinkTimeStamp time = pauseTime_;
    if (running) {
        time = linkTime();
        stopLink();
        pauseTime_ = time;
    }
    flagFrame(_winDictInput, key, time);
    if (running) startLink();
}

void RunnerController::publishGeometry() {
    Rect frame = appWindow_->window().frame();
    Rect content = runnerView_->view().frame();
    std::lock_guard lock(dictLock);
    _winDictInput.set(ProtocolKey::WindowXPosition, static_cast<float>(frame.origin.x));
    _winDictInput.set(ProtocolKey::WindowYPosition, static_cast<float>(frame.origin.y));
    _winDictInput.set(ProtocolKey::WindowWidth, static_cast<float>(content.size.width));
    _winDictInput.set(ProtocolKey::WindowHeight, static_cast<float>(content.size.height));
}

// ---------------------------------------------------------------- application

void RunnerController::applicationWillHide() { pausingProcedure(ProtocolKey::ApplicationWillHide, true); }
void RunnerController::applicationDidHide() { pausingProcedure(ProtocolKey::ApplicationDidHide, false); }
void RunnerController::applicationWillUnhide() { resumingProcedure(ProtocolKey::ApplicationWillUnhide); }
void RunnerController::applicationDidUnhide() { plainProcedure(_appDictInput, ProtocolKey::ApplicationDidUnhide); }
void RunnerController::applicationWillBecomeActive() { resumingProcedure(ProtocolKey::ApplicationWillBecomeActive); }
void RunnerController::applicationDidBecomeActive() {
    plainProcedure(_appDictInput, ProtocolKey::ApplicationDidBecomeActive);
}
void RunnerController::applicationWillResignActive() { pausingProcedure(ProtocolKey::ApplicationWillResignActive, true); }
void RunnerController::applicationDidResignActive() { pausingProcedure(ProtocolKey::ApplicationDidResignActive, false); }

void RunnerController::applicationWillTerminate() {
    DisplayLinkTimeStamp time = linkTime();
    stopLink();
    stopUnattended();
    flagFrame(_appDictInput, ProtocolKey::ApplicationWillTerminate, time);
    // What the last frame asks to keep: the pass it posted never runs, as
    // the run loop ends after this.
    if (usesProtocol()) {
        foundation::Value applicationSnapshot;
        {
            std::lock_guard lock(dictLock);
            applicationSnapshot = _appDictOutput;
        }
        mergeRequestedPreferences(applicationSnapshot);
    }
    env_.userDefaults.synchronize();
    if (!compositionDict_.boolean(Option::FadeInOut)) return;
    platform::DisplayServices& display = env_.application.displayServices();
    platform::DisplayServices::FadeReservation fade = display.acquireFadeReservation(kQuitFadeReservation);
    if (!fade) return;
    display.fade(fade, kQuitFadeOutSeconds, 0.0f, 1.0f, 0, 0, 0, true);
    // Hidden is closed here: the window goes with the process.
    if (appWindow_) appWindow_->window().orderOut();
    display.fade(fade, kQuitFadeInSeconds, 1.0f, 0.0f, 0, 0, 0, true);
    display.releaseFadeReservation(fade);
}

// ---------------------------------------------------------------- window

void RunnerController::windowWillMove(platform::Window& window) {
    if (isMainWindow(window)) plainProcedure(_winDictInput, ProtocolKey::WindowWillMove);
}

void RunnerController::windowDidMove(platform::Window& window) {
    if (!isMainWindow(window)) return;
    publishGeometry();
    plainProcedure(_winDictInput, ProtocolKey::WindowDidMove);
}

foundation::Size RunnerController::windowWillResizeToSize(platform::Window& window, foundation::Size proposed) {
    if (isMainWindow(window)) plainProcedure(_winDictInput, ProtocolKey::WindowWillResize);
    return proposed;
}

void RunnerController::windowDidResize(platform::Window& window) {
    if (!isMainWindow(window)) return;
    publishGeometry();
    plainProcedure(_winDictInput, ProtocolKey::WindowDidResize);
}

void RunnerController::windowDidBecomeKey(platform::Window& window) {
    if (isMainWindow(window)) plainProcedure(_winDictInput, ProtocolKey::WindowDidBecomeKey);
}

void RunnerController::windowDidBecomeMain(platform::Window& window) {
    if (isMainWindow(window)) plainProcedure(_winDictInput, ProtocolKey::WindowDidBecomeMain);
}

void RunnerController::windowDidResignKey(platform::Window& window) {
    if (isMainWindow(window)) windowResignProcedure(ProtocolKey::WindowDidResignKey);
}

void RunnerController::windowDidResignMain(platform::Window& window) {
    if (isMainWindow(window)) windowResignProcedure(ProtocolKey::WindowDidResignMain);
}

void RunnerController::windowWillMiniaturize(platform::Window& window) {
    if (isMainWindow(window)) plainProcedure(_winDictInput, ProtocolKey::WindowWillMiniaturize);
}

void RunnerController::windowDidMiniaturize(platform::Window& window) {
    if (isMainWindow(window)) plainProcedure(_winDictInput, ProtocolKey::WindowDidMiniaturize);
}

void RunnerController::windowDidExpose(platform::Window& window) {
    if (isMainWindow(window)) plainProcedure(_winDictInput, ProtocolKey::WindowDidExpose);
}

void RunnerController::windowDidChangeScreen(platform::Window& window) {
    if (isMainWindow(window)) plainProcedure(_winDictInput, ProtocolKey::WindowDidChangeScreen);
}

void RunnerController::windowWillClose(platform::Window& window) {
    if (!isMainWindow(window)) return;
    DisplayLinkTimeStamp time = linkTime();
    stopLink();
    flagFrame(_winDictInput, ProtocolKey::WindowWillClose, time);
    // Closing the main window quits; the link stays stopped.
    env_.application.terminate();
}
