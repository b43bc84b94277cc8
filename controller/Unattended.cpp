// Running unattended: the service manager told when the first frame is up,
// kept told while frames progress and told when the app stops; the screen
// kept awake; the cursor hidden while the pointer rests.

#include <chrono>

#include "controller/RunnerController.h"
#include "foundation/Log.h"
#include "payload/Options.h"
#include "views/RunnerView.h"
#include "views/RunnerWindow.h"

using namespace ov;
using payload::Option;

namespace {

// The interval at which checkPointerRest polls the pointer.
constexpr double kPointerCheckSeconds = 0.25;
// samplePicture reads pixels at most once per second of video time.
constexpr double kPictureSampleSeconds = 1;
// In the composition's userInfo: true for a picture meant to stand still.
constexpr std::string_view kStaticPictureKey = "net.tarvex.ov.static";

// Steady-clock seconds are unaffected by wall-clock changes; only differences between them are
// used.
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Options without Kiosk come back unchanged. With Kiosk, FullScreen, InhibitScreensaver and
// HideCursorAfter 0 are filled in only where absent, so a bundle saying FullScreen false stays
// windowed. EscToExit is forced off even when it is set.
payload::Options RunnerController::withKioskDefaults(payload::Options options) {
    if (!options.boolean(Option::Kiosk)) return options;
    // What the one flag stands for, where the bundle does not say otherwise;
    // Escape never quits a kiosk.
    foundation::Dictionary root = options.dictionary();
    auto fill = [&](Option option, foundation::Value value) {
        if (!options.has(option)) root.set(payload::optionRow(option).key, std::move(value));
    };
    fill(Option::FullScreen, true);
    fill(Option::InhibitScreensaver, true);
    fill(Option::HideCursorAfter, 0.0);
    root.set(payload::optionRow(Option::EscToExit).key, false);
    return payload::Options(std::move(root));
}

void RunnerController::startUnattended() {
    auto& app = env_.application;
    // Raises the window to the shielding level only when Kiosk is set.
    if (compositionDict_.boolean(Option::Kiosk)) appWindow_->window().setLevel(app.displayServices().shieldingWindowLevel());
    if (compositionDict_.boolean(Option::FullScreen) && !_isFullScreen) {
        // View-based, as a protocol composition's at the shielding level.
        auto screen = chosenScreen();
        // Full screen is recorded only if entering it worked. The aspect ratio is then applied
        // again, so the view is letterboxed on that screen.
        if (screen && runnerView_->view().enterFullScreenMode(*screen)) {
            _isFullScreen = true;
            fullScreenOn_ = screen;
            if (_aspectRatio != 0) applyAspectRatio();
        }
    }
    if (compositionDict_.boolean(Option::InhibitScreensaver)) {
        // Records whether inhibiting worked, so that stopUnattended lifts only an inhibition it
        // made.
        screenKeptAwake_ = app.displayServices().setScreenSaverInhibited(true);
        if (!screenKeptAwake_)
            foundation::log("cannot keep the screen awake: the X server has no screen saver extension and no session "
                            "screensaver listens");
    }
    double after = compositionDict_.doubleValue(Option::HideCursorAfter);
    // A missing, non-numeric or negative value leaves the cursor alone. 0 hides it at once without
    // polling, and a positive value starts the polling.
    if (compositionDict_.isNumber(Option::HideCursorAfter) && after >= 0) {
        hideCursorAfter_ = after;
        lastPointer_ = app.mouseLocation();
        pointerMovedAt_ = monotonicSeconds();
        if (after == 0) {
            cursorResting_ = true;
            showCursorAsAsked();
        } else {
            pointerToken_ = app.performAfterDelay(kPointerCheckSeconds, [this] { checkPointerRest(); });
        }
    }
    double frozen = compositionDict_.doubleValue(Option::FrozenAfter);
    const foundation::Value* declared = renderer_ ? renderer_->userInfo().find(kStaticPictureKey) : nullptr;
    bool standsStill = declared && declared->boolean().value_or(false);
    // The freeze check is armed only with a positive FrozenAfter, a renderer, and no userInfo
    // entry declaring a still picture.
    if (compositionDict_.isNumber(Option::FrozenAfter) && frozen > 0 && renderer_ && !standsStill) {
        frozenAfter_ = frozen;
        frozenWake_ = app.createMainThreadWake([this] { pictureStoodStill(); });
    }
    // Pings at half the watchdog period; a period of 0 means no watchdog.
    if (double period = app.serviceManager().watchdogPeriod(); period > 0)
        watchdogToken_ = app.performAfterDelay(period / 2, [this] { checkWatchdog(); });
}

// Cancels both timers and clears the tokens, and lifts the screen-saver inhibition only if it was
// set.
void RunnerController::stopUnattended() {
    auto& app = env_.application;
    app.serviceManager().notify("STOPPING=1");
    app.cancelPerform(watchdogToken_);
    app.cancelPerform(pointerToken_);
    watchdogToken_ = pointerToken_ = 0;
    if (screenKeptAwake_) app.displayServices().setScreenSaverInhibited(false);
    screenKeptAwake_ = false;
}

void RunnerController::frameWasShown() {
    framesShown_.fetch_add(1, std::memory_order_relaxed);
    // After the first frame the relaxed load skips the exchange. The exchange makes sure READY=1
    // is sent once, even if two callers race.
    if (!readyNotified_.load(std::memory_order_relaxed) && !readyNotified_.exchange(true))
        env_.application.serviceManager().notify("READY=1");
}

void RunnerController::samplePicture(const platform::DisplayLinkTimeStamp& output) {
    if (frozenAfter_ <= 0 || pictureFroze_.load(std::memory_order_relaxed)) return;
    // Without a valid video time there is no clock to measure stillness. For example, videoTime
    // 600 on scale 60 is 10 s.
    if (!(output.flags & platform::kVideoTimeValid) || output.videoTimeScale <= 0) return;
    double now = static_cast<double>(output.videoTime) / output.videoTimeScale;
    if (pictureSampled_ && now - pictureSampledAt_ < kPictureSampleSeconds) return;
    int w = glContext_->drawableWidth(), h = glContext_->drawableHeight();
    if (w <= 0 || h <= 0) return;
    // A three by three grid inside the frame.
    std::array<std::array<int, 2>, 9> points;
    // Points sit at quarters of the drawable. For example, i = 4 gives (w/2, h/2) and i = 0 gives
    // (w/4, h/4).
    for (int i = 0; i < 9; ++i) points[i] = {w * (1 + i % 3) / 4, h * (1 + i / 3) / 4};
    std::array<std::uint32_t, 9> colors;
    if (!glContext_->readPixels(points, colors)) return;
    // Any change restarts the count. Identical samples for frozenAfter_ seconds set pictureFroze_,
    // which stops further sampling, and wake the main thread once.
    if (!pictureSampled_ || colors != pictureSamples_) {
        pictureSamples_ = colors;
        pictureUnchangedSince_ = now;
    } else if (now - pictureUnchangedSince_ >= frozenAfter_) {
        pictureFroze_.store(true);
        frozenWake_->raise();
    }
    pictureSampled_ = true;
    pictureSampledAt_ = now;
}

void RunnerController::pictureStoodStill() {
    // Runs on the main thread through frozenWake_.
    foundation::log("the picture has not changed for " + std::to_string(static_cast<long>(frozenAfter_)) +
                    " s: quitting with a failure, for the service manager to start it again");
    env_.application.terminate();
}

void RunnerController::checkWatchdog() {
    auto& app = env_.application;
    std::uint64_t frames = framesShown_.load(std::memory_order_relaxed);
    // Frames since the last look, or a link stopped on purpose (paused while
    // hidden or inactive): alive. A frame loop stuck in a frame is neither,
    // and the service manager restarts the app when the period runs out.
    if (frames != watchdogFrames_ || !linkRunning()) app.serviceManager().notify("WATCHDOG=1");
    watchdogFrames_ = frames;
    watchdogToken_ = app.performAfterDelay(app.serviceManager().watchdogPeriod() / 2, [this] { checkWatchdog(); });
}

void RunnerController::checkPointerRest() {
    auto& app = env_.application;
    foundation::Point pointer = app.mouseLocation();
    double now = monotonicSeconds();
    // Any movement shows the cursor and restarts the rest time. A still pointer hides it once the
    // rest reaches hideCursorAfter_; with 2 s, that happens within 2.25 s of the last move.
    if (pointer != lastPointer_) {
        lastPointer_ = pointer;
        pointerMovedAt_ = now;
        if (cursorResting_) {
            cursorResting_ = false;
            showCursorAsAsked();
        }
    } else if (!cursorResting_ && now - pointerMovedAt_ >= hideCursorAfter_) {
        cursorResting_ = true;
        showCursorAsAsked();
    }
    pointerToken_ = app.performAfterDelay(kPointerCheckSeconds, [this] { checkPointerRest(); });
}

void RunnerController::showCursorAsAsked() {
    platform::DisplayServices& display = env_.application.displayServices();
    // Hidden when the composition asks for it or the pointer rests. Hide or show is called only
    // when visibility differs, so repeated calls do not repeat it.
    bool hide = protocolHidesCursor_ || cursorResting_;
    bool visible = display.cursorIsVisible();
    if (hide && visible) display.hideCursor();
    else if (!hide && !visible) display.showCursor();
}
