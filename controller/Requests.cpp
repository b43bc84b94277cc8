// Composition requests: applyUpdates, one pass on the main thread after each
// protocol frame. Requests are levels: a pass compares what the composition
// asks for with what is and acts where they differ, so repeating a pass on
// the same snapshots changes nothing.

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>

#include "controller/ProtocolKeys.h"
#include "controller/RunnerController.h"
#include "foundation/Log.h"
#include "payload/Options.h"
#include "views/RunnerView.h"
#include "views/RunnerWindow.h"

using namespace ov;
using foundation::Dictionary;
using foundation::Rect;
using foundation::Value;
using payload::Option;

namespace {

constexpr std::uint32_t kMotionLockoutPasses = 7;
constexpr std::size_t kShieldingLevelIndex = 4;
constexpr std::int64_t kNormalLevelIndex = 1;
// Requests the window system could not show, as bits.
constexpr std::uint32_t kRefusedLevel = 1, kRefusedShadow = 2, kRefusedOpaque = 4, kRefusedBackground = 8;
constexpr double kPreferencesWriteDelay = 0.5;

const Value* find(const Dictionary* d, std::string_view key) { return d ? d->find(key) : nullptr; }
bool flag(const Dictionary* d, std::string_view key) { return payload::readBoolean(find(d, key)); }

}  // namespace

void RunnerController::applyUpdates() {
    if (!appWindow_) return;
    // 1. The two snapshots, own references taken under the lock.
    Value windowSnapshot, applicationSnapshot;
    {
        std::lock_guard lock(dictLock);
        windowSnapshot = _winDictOutput;
        applicationSnapshot = _appDictOutput;
    }
    const Dictionary* app = applicationSnapshot.dictionary();
    const Dictionary* win = windowSnapshot.dictionary();
    platform::Window& window = appWindow_->window();

    // 2. Preferences.
    mergeRequestedPreferences(applicationSnapshot);
    // 3. Termination, through the application's own path.
    if (flag(app, ProtocolKey::ApplicationShouldTerminate)) env_.application.terminate();
    // 4. Cursor: each change once, never stacked; hidden too while the
    // pointer rests, when the bundle asks for that.
    protocolHidesCursor_ = flag(app, ProtocolKey::HideMouse);
    showCursorAsAsked();
    applicationSnapshot = Value();

    // 5. Window level: 5 and above select the shielding level, below 0 the
    // desktop level.
    if (const Value* requested = find(win, ProtocolKey::WindowLevel)) {
        std::int64_t index = std::clamp<std::int64_t>(payload::readInteger(requested), 0, kShieldingLevelIndex);
        std::int32_t level = windowLevels_[index];
        if (window.level() != level) {
            window.setLevel(level);
            // One above, in signed arithmetic that cannot overflow.
            if (parameterWindow_) parameterWindow_->setLevel(level == INT32_MAX ? level : level + 1);
        }
    }

    // 6. Full screen.
    // Without a request of its own, full screen is what the bundle launched with.
    const Value* fullScreenRequest = find(win, ProtocolKey::WindowFullscreen);
    bool fullScreen = fullScreenRequest ? payload::readBoolean(fullScreenRequest) : compositionDict_.boolean(Option::FullScreen);
    bool shaped = _aspectRatio != 0;  // start-up keeps NaN out
    const Value* frameRequest = find(win, ProtocolKey::WindowFrame);
    const Dictionary* frameDict = frameRequest ? frameRequest->dictionary() : nullptr;
    bool transition = false;
    // With a ratio the frame and the letterbox change together: nothing is
    // drawn in between.
    auto holdDrawing = [&] {
        window.disableFlushWindow();
        window.disableScreenUpdatesUntilFlush();
    };
    if (fullScreen && !_isFullScreen) {
        std::optional<platform::Screen> screen = chosenScreen();
        if (screen) {
            if (window.level() == windowLevels_[kShieldingLevelIndex] && !shaped) {
                runnerView_->view().enterFullScreenMode(*screen);
            } else {
                window.setContentResizeIncrements({1.0, 1.0});
                _windowedSize = window.frame();
                if (shaped) holdDrawing();
                window.setFrame(screen->frame, true, false);
            }
            _isFullScreen = true;
            fullScreenOn_ = screen;
            transition = true;
        }
    } else if (!fullScreen && _isFullScreen) {
        platform::View& view = runnerView_->view();
        if (view.isInFullScreenMode()) {
            view.exitFullScreenMode();
        } else {
            if (shaped) holdDrawing();
            window.setFrame(_windowedSize, true, payload::readBoolean(find(frameDict, "animate")));
        }
        _isFullScreen = false;
        fullScreenOn_.reset();
        transition = true;
    }
    if (transition && shaped) {
        applyAspectRatio();
        window.enableFlushWindow();
        window.flushWindowIfNeeded();
    }

    // 7. Window frame, outside full screen, with the motion lockout.
    if (!transition && !fullScreen && !_isFullScreen) {
        if (_motionLockout != 0) {
            --_motionLockout;
        } else if (frameDict) {
            auto integer = [&](std::string_view key) {
                return static_cast<double>(payload::readInteger(frameDict->find(key)));
            };
            // The height in single precision, as the title bar height is. The
            // width gains the side borders too, so that a composition echoing
            // its geometry values asks for the frame it has.
            float width = static_cast<float>(payload::readInteger(frameDict->find("w")));
            float height = static_cast<float>(payload::readInteger(frameDict->find("h")));
            if (_bordered) {
                width += frameSideWidth_;
                height += titleBarHeight_;
            }
            Rect target{{integer("x"), integer("y")}, {static_cast<double>(width), static_cast<double>(height)}};
            if (target != window.frame()) {
                window.setFrame(target, true, payload::readBoolean(frameDict->find("animate")));
                _motionLockout = kMotionLockoutPasses;
            }
        }
    }

    // 8. The panel: shown when asked, never hidden by a request.
    if (parameterWindow_ && !parameterWindow_->isVisible() && flag(win, ProtocolKey::ParametersWindowVisible))
        parameters();
    // 9. Panel title.
    if (parameterWindow_) {
        if (const Value* title = find(win, ProtocolKey::ParametersWindowTitle); title && title->string())
            if (parameterWindow_->title() != *title->string()) parameterWindow_->setTitle(*title->string());
    }
    // 10. Window title, for bordered windows only.
    if (_bordered) {
        if (const Value* title = find(win, ProtocolKey::WindowTitle); title && title->string())
            if (window.title() != *title->string()) window.setTitle(*title->string());
    }
    // 11, 12, 14. Every pass, skipped when the value is the one last set.
    auto everyPass = [](std::optional<bool>& last, bool value, auto&& set) {
        if (last == value) return;
        last = value;
        set(value);
    };
    everyPass(lastHasShadow_, flag(win, ProtocolKey::WindowHasShadow), [&](bool v) { window.setHasShadow(v); });
    everyPass(lastOpaque_, flag(win, ProtocolKey::WindowOpaque), [&](bool v) { window.setOpaque(v); });
    // 13. Background colour: a colour value only.
    if (const Value* colour = find(win, ProtocolKey::WindowBackgroundColor)) {
        if (auto c = colour->color()) {
            if (lastBackgroundColor_ != c) {
                lastBackgroundColor_ = *c;
                window.setBackgroundColor(*c);
            }
        } else if (!backgroundColorRefused_) {
            backgroundColorRefused_ = true;
            foundation::log("windowBackgroundColor ignored: " + foundation::describe(*colour) + " is not a colour");
        }
    }
    everyPass(lastIgnoresMouseEvents_, flag(win, ProtocolKey::WindowIgnoresMouseEvents),
              [&](bool v) { window.setIgnoresMouseEvents(v); });
    // What of it this window system could not show, told back when that changes.
    publishRefusedRequests(win);
    // 15. The window snapshot goes with this scope.
}

void RunnerController::publishRefusedRequests(const Dictionary* win) {
    auto& app = env_.application;
    bool compositing = app.hasCompositingManager();
    // Asked of the X server, so at most once in a while.
    auto now = std::chrono::steady_clock::now();
    if (!windowManagerCheckedAt_ || now - *windowManagerCheckedAt_ > std::chrono::seconds(2)) {
        windowManagerPresent_ = app.hasWindowManager();
        windowManagerCheckedAt_ = now;
    }
    std::uint32_t refused = 0;
    if (!compositing && flag(win, ProtocolKey::WindowHasShadow)) refused |= kRefusedShadow;
    const Value* opaque = find(win, ProtocolKey::WindowOpaque);
    const Value* colour = find(win, ProtocolKey::WindowBackgroundColor);
    bool seeThrough = opaque && !payload::readBoolean(opaque);
    bool translucentColour = colour && colour->color() && colour->color()->alpha < 1;
    if (!compositing && seeThrough) refused |= kRefusedOpaque;
    else if (!compositing && translucentColour) refused |= kRefusedBackground;
    const Value* level = find(win, ProtocolKey::WindowLevel);
    if (!windowManagerPresent_ && level &&
        std::clamp<std::int64_t>(payload::readInteger(level), 0, kShieldingLevelIndex) != kNormalLevelIndex)
        refused |= kRefusedLevel;
    if (refused == lastRefused_) return;
    lastRefused_ = refused;
    foundation::Array keys;
    if (refused & kRefusedLevel) keys.append(std::string(ProtocolKey::WindowLevel));
    if (refused & kRefusedShadow) keys.append(std::string(ProtocolKey::WindowHasShadow));
    if (refused & kRefusedOpaque) keys.append(std::string(ProtocolKey::WindowOpaque));
    if (refused & kRefusedBackground) keys.append(std::string(ProtocolKey::WindowBackgroundColor));
    std::lock_guard lock(dictLock);
    _winDictInput.set(ProtocolKey::RequestsRefused, std::move(keys));
}

void RunnerController::mergeRequestedPreferences(const Value& applicationSnapshot) {
    const Value* requested = find(applicationSnapshot.dictionary(), ProtocolKey::ApplicationPreferences);
    if (requested && requested->dictionary()) mergePreferences(*requested->dictionary());
}

void RunnerController::mergePreferences(const Dictionary& requested) {
    bool changed = false;
    for (const auto& [key, value] : requested) {
        const Value* current = _prefs.find(key);
        if (current && *current == value) continue;
        changed |= storePreference(key, value);
    }
    if (!changed) return;
    refreshPreferencesSnapshot();
    schedulePreferencesWrite();
}

bool RunnerController::storePreference(const std::string& key, const Value& value) {
    if (env_.userDefaults.setObjectForKey(value, key)) return true;
    // Asked again on every pass: said once per key.
    if (refusedPreferenceKeys_.insert(key).second)
        foundation::log("preference \"" + key + "\" not stored: a property list cannot hold " + foundation::describe(value));
    return false;
}

void RunnerController::refreshPreferencesSnapshot() {
    Dictionary snapshot = env_.userDefaults.dictionaryRepresentation();
    std::lock_guard lock(prefsLock);
    std::swap(_prefs, snapshot);
}

void RunnerController::schedulePreferencesWrite() {
    // A kill must not lose them; a burst of changes is one write.
    if (preferencesSyncPending_) return;
    preferencesSyncPending_ = true;
    env_.application.performAfterDelay(kPreferencesWriteDelay, [this] {
        preferencesSyncPending_ = false;
        env_.userDefaults.synchronize();
    });
}
