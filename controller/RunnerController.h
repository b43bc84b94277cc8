#pragma once

// The runner: everything from start-up to the frame loop. One instance per
// process, created with every field zero; awakeFromNib is the whole set-up.
//
// Threads: awakeFromNib, the delegate handlers and the panel run on the
// main thread. The frame callback runs on the display link's thread, or on
// the main thread for flag frames while the link is stopped.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "composition/Composition.h"
#include "composition/CompositionFactory.h"
#include "controller/FrameRenderer.h"
#include "foundation/Bundle.h"
#include "foundation/SpinLock.h"
#include "foundation/UserDefaults.h"
#include "foundation/Value.h"
#include "payload/Options.h"
#include "platform/Application.h"
#include "views/RunnerView.h"

class RunnerWindow;

// What the controller is given instead of finding it in the process.
struct RunnerEnvironment {
    ov::platform::Application& application;
    const ov::foundation::Bundle& bundle;
    ov::composition::CompositionFactory& compositionFactory;
    RendererFactory rendererFactory;
    ov::foundation::UserDefaults& userDefaults;
};

// Log lines of start-up failures.
inline constexpr std::string_view kContextFailureMessage = "Pellmark: Failed to create OpenGL Context...";
inline constexpr std::string_view kRendererFailureMessage = "Pellmark: Failed to create QCRenderer...";
inline constexpr std::string_view kColorSpaceRetryMessage = "retrying with alternative colorspace.";

class RunnerController : public ov::platform::ApplicationDelegate,
                         public ov::platform::WindowDelegate,
                         public ov::platform::ParameterSource,
                         public ov::platform::ParameterViewDelegate,
                         public RunnerViewDelegate {
public:
    explicit RunnerController(RunnerEnvironment environment);
    ~RunnerController() override;

    // Main thread, once: the whole start-up sequence, ending with the display
    // link started. On a fatal failure (no payload, a damaged payload, no
    // OpenGL context) it asks the application to terminate and returns early.
    void awakeFromNib();
    // After awakeFromNib: whether it gave up (no payload, a damaged one, no
    // OpenGL context); the process then ends with a failure status.
    bool startUpFailed() const { return startUpFailed_; }

    // The display link's output callback (and the flag frames' entry).
    void frameCallback(const ov::platform::DisplayLinkTimeStamp* now, const ov::platform::DisplayLinkTimeStamp& output);
    // The render method for compositions without the application protocol.
    void renderWithoutProtocolAtTime(const ov::platform::DisplayLinkTimeStamp& output);
    // The render method for protocol compositions.
    void renderAtTime(const ov::platform::DisplayLinkTimeStamp& output);

    // Fits the rendering view to the aspect ratio (only called when it is not 0).
    void applyAspectRatio();

    // ---- composition requests (Requests.cpp): main thread, one pass after
    // each protocol frame.
    void applyUpdates();

    // ---- notifications (Notifications.cpp): each renders one frame with its
    // flag while the display link is stopped. Window notifications of windows
    // other than the main one are ignored.
    void applicationWillHide() override;
    void applicationDidHide() override;
    void applicationWillUnhide() override;
    void applicationDidUnhide() override;
    void applicationWillBecomeActive() override;
    void applicationDidBecomeActive() override;
    void applicationWillResignActive() override;
    void applicationDidResignActive() override;
    void applicationWillTerminate() override;
    void windowWillMove(ov::platform::Window& window) override;
    void windowDidMove(ov::platform::Window& window) override;
    ov::foundation::Size windowWillResizeToSize(ov::platform::Window& window, ov::foundation::Size proposed) override;
    void windowDidResize(ov::platform::Window& window) override;
    void windowDidBecomeKey(ov::platform::Window& window) override;
    void windowDidBecomeMain(ov::platform::Window& window) override;
    void windowDidResignKey(ov::platform::Window& window) override;
    void windowDidResignMain(ov::platform::Window& window) override;
    void windowWillMiniaturize(ov::platform::Window& window) override;
    void windowDidMiniaturize(ov::platform::Window& window) override;
    void windowDidExpose(ov::platform::Window& window) override;
    void windowDidChangeScreen(ov::platform::Window& window) override;
    void windowWillClose(ov::platform::Window& window) override;

    // ---- the world around the window (Surroundings.cpp): drops, screens,
    // view resizes, help, Escape.
    void droppedFiles(const std::vector<std::string>& paths) override;
    void applicationDidChangeScreenParameters() override { screenConfigurationChanged(); }
    void screenConfigurationChanged();
    // The screen full screen uses: the one the bundle names when it is there,
    // else its numbered one, else the primary one.
    std::optional<ov::platform::Screen> chosenScreen();
    void viewFrameDidChange() override { updateRenderView(); }
    // Context and viewport follow the view, never while a frame renders.
    void updateRenderView();
    void applicationDidChooseMenuAction(const std::string& action) override;
    void showHelp();
    void escapeAsksToTerminate() override;

    // ---- the parameter panel (Panel.cpp): main thread. Edits reach the
    // renderer at the start of the next frame.
    void createParameterPanel();
    void parameters();  // shows the panel
    // Rows for the inputs of a composition that replaced the first one.
    void refreshParameterPanel();
    // parameterValues_: each input's value as the renderer holds it now.
    void fillParameterValues();
    bool windowShouldClose(ov::platform::Window& window) override;
    bool parameterViewShouldDisplayParameter(const std::string& key,
                                             const ov::foundation::Dictionary& attributes) override;
    void parameterViewDidChangeParameter(const std::string& key) override;
    std::vector<std::string> parameterKeys() const override;
    ov::foundation::Dictionary parameterAttributes(const std::string& key) const override;
    ov::foundation::Value parameterValue(const std::string& key) const override;
    void setParameterValue(const std::string& key, const ov::foundation::Value& value) override;

    // ---- playing from the author's files (Reload.cpp): main thread.
    // Replaces the playing composition with `next` without closing the
    // window: a first frame of it is drawn (not shown) and any error it
    // raises keeps the playing one, with the reasons in `errors`. Inputs the
    // user set that `next` still has, with the same type, keep their values;
    // composition time starts again unless `keepTime`.
    bool replaceComposition(std::shared_ptr<ov::composition::Composition> next, bool keepTime,
                            std::vector<std::string>& errors);

    // ---- running unattended (Unattended.cpp): main thread, at the end of
    // start-up and at termination; frameWasShown from either thread, after
    // each frame's swap.
    void startUnattended();
    void stopUnattended();
    void frameWasShown();
    // Frame path, before the swap: once a second, a few pixels of the frame,
    // to notice a picture that stopped changing.
    void samplePicture(const ov::platform::DisplayLinkTimeStamp& output);
    // The picture stood still longer than the bundle allows: the app quit with a failure.
    bool pictureFroze() const { return pictureFroze_.load(); }

    // ---- saved inputs (SavedInputs.cpp): main thread.
    void setPreferenceFromInputParameterKey(const std::string& key);
    void setInputParameterFromPreferenceKey(const std::string& key);


    // ---- read access for tests and later parts
    ov::platform::Window* appWindow() const;
    RunnerView* runnerView() const { return runnerView_.get(); }
    ov::platform::OpenGLContext* glContext() const { return glContext_.get(); }
    ov::platform::OpenGLPixelFormat* pixelFormat() const { return pixelFormat_.get(); }
    ov::platform::DisplayLink* displayLink() const { return displayLink_.get(); }
    ov::platform::Window* parameterWindow() const { return parameterWindow_.get(); }
    ov::platform::ParameterView* parameterView() const { return qcparamView_.get(); }
    FrameRenderer* renderer() const { return renderer_.get(); }
    const std::shared_ptr<ov::composition::Composition>& composition() const { return composition_; }
    const ov::payload::Options& options() const { return compositionDict_; }
    const ov::foundation::Dictionary& appDictInput() const { return _appDictInput; }
    const ov::foundation::Dictionary& winDictInput() const { return _winDictInput; }
    const ov::foundation::Dictionary& args() const { return args_; }
    ov::foundation::Value appDictOutput() {
        std::lock_guard lock(dictLock);
        return _appDictOutput;
    }
    ov::foundation::Value winDictOutput() {
        std::lock_guard lock(dictLock);
        return _winDictOutput;
    }
    std::uint32_t styleMask() const { return styleMask_; }
    bool bordered() const { return _bordered; }
    bool multisample() const { return multisample_; }
    bool usesProtocol() const { return renderMethod_ == &RunnerController::renderAtTime; }
    double aspectRatio() const { return _aspectRatio; }
    double startTime() const { return startTime_; }
    const ov::platform::DisplayLinkTimeStamp& pauseTime() const { return pauseTime_; }
    void setStartTime(double t) { startTime_ = t; }
    float titleBarHeight() const { return titleBarHeight_; }
    const std::int32_t* windowLevels() const { return windowLevels_; }
    const std::string& applicationName() const { return applicationName_; }
    const std::string& payloadPath() const { return payloadPath_; }
    bool isFullScreen() const { return _isFullScreen; }
    std::uint32_t motionLockout() const { return _motionLockout; }
    const ov::foundation::Dictionary& prefs() const { return _prefs; }

private:
    void createMainWindow();
    // Where windows are placed at start-up: the main screen's frame.
    ov::foundation::Rect mainScreenFrame() const;
    void retitleMenus();
    bool createPixelFormatAndContext();
    void createRenderer();
    // The payload's location in the renderer's user information.
    void publishCompositionLocation();
    static bool speaksApplicationProtocol(const ov::composition::Composition* composition);
    // The render method for a composition with or without the protocol, and
    // for one with it the wake its frames ask for applyUpdates through.
    void bindRenderMethod(bool protocol);
    // Stores the preferences that differ from _prefs and refreshes it.
    void mergePreferences(const ov::foundation::Dictionary& requested);
    // The application snapshot's "applicationPreferences", merged.
    void mergeRequestedPreferences(const ov::foundation::Value& applicationSnapshot);
    // Stores one preference (false, logged once per key, when a property
    // list cannot hold it); refreshSnapshot() then takes the new _prefs.
    bool storePreference(const std::string& key, const ov::foundation::Value& value);
    void refreshPreferencesSnapshot();
    // On disk within half a second, in one write for a burst of changes.
    void schedulePreferencesWrite();
    // Frame path: the panel's edits since the last frame, onto the renderer.
    void applyParameterEdits();

    // Notifications' procedures (Notifications.cpp).
    bool isMainWindow(const ov::platform::Window& window) const;
    // The input's "type" attribute is `type`.
    bool inputHasType(const std::string& key, std::string_view type) const;
    ov::platform::DisplayLinkTimeStamp linkTime() const;  // zeroed without a link
    bool linkRunning() const;
    void stopLink();
    void startLink();
    // One frame on the main thread; the link is stopped.
    void renderStoppedFrame(const ov::platform::DisplayLinkTimeStamp& time);
    // That frame with `key` in `dictionary`, there for it alone.
    void flagFrame(ov::foundation::Dictionary& dictionary, std::string_view key,
                   const ov::platform::DisplayLinkTimeStamp& time, ov::foundation::Value value = true);
    void plainProcedure(ov::foundation::Dictionary& dictionary, std::string_view key,
                        ov::foundation::Value value = true);
    void pausingProcedure(std::string_view key, bool snapshot);
    void resumingProcedure(std::string_view key);
    void windowResignProcedure(std::string_view key);
    // The four geometry values of the main window, under dictLock.
    void publishGeometry();
    // Every screen's whole frame, in the system's order (primary first).
    ov::foundation::Array screenFrames() const;
    // Full screen moved to the chosen screen when a change took its screen
    // away or brought the named one back.
    void followChosenScreen();
    double compositionTime(const ov::platform::DisplayLinkTimeStamp& output);
    void prepareArguments();

    RunnerEnvironment env_;

    // Direct-call table: bound once at start-up, called by the frame path.
    void (RunnerController::*renderMethod_)(const ov::platform::DisplayLinkTimeStamp&) =
        &RunnerController::renderWithoutProtocolAtTime;

    float titleBarHeight_ = 0;
    float frameSideWidth_ = 0;  // what a titled frame adds to the content's width
    std::int32_t windowLevels_[5] = {};

    // Protected by dictLock: _winDictInput while the display link may run, and
    // the two output snapshot references.
    ov::foundation::SpinLock dictLock;
    ov::foundation::Dictionary _winDictInput;
    ov::foundation::Value _appDictOutput, _winDictOutput;
    // Written only before the link first starts or while it is stopped.
    ov::foundation::Dictionary _appDictInput;
    // Protected by prefsLock: replacement of the preferences snapshot.
    ov::foundation::SpinLock prefsLock;
    ov::foundation::Dictionary _prefs;

    // Touched only by the frame path, and by the main thread while the link
    // is stopped (flag frames, the shift on resuming).
    ov::foundation::Dictionary args_;
    double startTime_ = 0;
    // Notifications (main thread): the time the link stopped at when paused.
    ov::platform::DisplayLinkTimeStamp pauseTime_{};
    // Runs applyUpdates on the main thread; a burst of frames asking before
    // it runs gets one pass. Made with the protocol render method.
    std::unique_ptr<ov::platform::MainThreadWake> updatesWake_;

    std::shared_ptr<ov::composition::Composition> composition_;
    ov::payload::Options compositionDict_;
    std::string payloadPath_, applicationName_;
    std::uint32_t styleMask_ = 0;
    bool multisample_ = false, _bordered = false, _pauseWhenUnfocused = false, _saveInputParameters = false;
    bool _isFullScreen = false;
    double _aspectRatio = 0;

    // Requests (applyUpdates; main thread only).
    ov::foundation::Rect _windowedSize;  // the frame before frame-based full screen
    std::uint32_t _motionLockout = 0;    // passes that still ignore "windowFrame"
    bool protocolHidesCursor_ = false;   // the last pass's "hideMouse"
    // Requests the window system could not show (bits), and whether a window
    // manager runs, asked at most every two seconds.
    void publishRefusedRequests(const ov::foundation::Dictionary* win);
    std::uint32_t lastRefused_ = 0;
    bool windowManagerPresent_ = true;
    std::optional<std::chrono::steady_clock::time_point> windowManagerCheckedAt_;
    std::optional<ov::platform::Screen> fullScreenOn_;  // while _isFullScreen
    bool screenNameMissing_ = false;     // said once while the named screen is absent
    // What the every-pass setters last set: an unchanged value is not set again.
    std::optional<bool> lastHasShadow_, lastOpaque_, lastIgnoresMouseEvents_;
    std::optional<ov::foundation::Color> lastBackgroundColor_;
    bool backgroundColorRefused_ = false;  // logged once
    bool preferencesSyncPending_ = false;  // a write to disk is scheduled
    std::set<std::string> refusedPreferenceKeys_;  // logged once each

    bool startUpFailed_ = false;
    std::unique_ptr<ov::platform::OpenGLPixelFormat> pixelFormat_;
    std::unique_ptr<ov::platform::OpenGLContext> glContext_;
    std::unique_ptr<RunnerView> runnerView_;
    std::unique_ptr<RunnerWindow> appWindow_;
    std::unique_ptr<FrameRenderer> renderer_;
    // The colour space renderer_ was made with (none: the renderer's default).
    std::optional<ov::composition::ColorSpace> colorSpace_;
    std::unique_ptr<ov::platform::DisplayLink> displayLink_;

    // The parameter panel (main thread), absent without the option or inputs.
    std::unique_ptr<ov::platform::ParameterView> qcparamView_;
    std::unique_ptr<ov::platform::Window> parameterWindow_;
    ov::platform::Application::PerformToken panelCloseToken_ = 0;  // the delayed close
    ov::foundation::Dictionary parameterValues_;  // each input as last set by the panel or restored
    std::set<std::string> userSetParameters_;      // the inputs among them the user set, kept by reloads
    // The panel's edits waiting for the next frame, protected by dictLock
    // (held only to append or to swap); the last edit of a key wins.
    std::vector<std::pair<std::string, ov::foundation::Value>> parameterEdits_;
    std::atomic<bool> parameterEditsPending_{false};
    // Frame path only: the edits being applied (kept for their capacity).
    std::vector<std::pair<std::string, ov::foundation::Value>> applyingEdits_;

    // Running unattended. Frame path (atomics): frames swapped, and whether
    // the service manager has heard READY. Main thread: the rest.
    // The options with what --kiosk stands for filled in.
    static ov::payload::Options withKioskDefaults(ov::payload::Options options);
    void checkWatchdog();
    void checkPointerRest();
    void pictureStoodStill();
    // Hidden while the composition asks or the pointer rests.
    void showCursorAsAsked();
    std::atomic<std::uint64_t> framesShown_{0};
    std::atomic<bool> readyNotified_{false};
    std::uint64_t watchdogFrames_ = 0;  // framesShown_ at the last look
    ov::platform::Application::PerformToken watchdogToken_ = 0, pointerToken_ = 0;
    bool screenKeptAwake_ = false;
    double hideCursorAfter_ = -1;  // seconds; below 0: never
    // Frozen pictures: set before the link starts, then read-only; the
    // samples are the frame path's own; the verdict goes to the main thread.
    double frozenAfter_ = 0;  // seconds; 0: never looked at
    std::array<std::uint32_t, 9> pictureSamples_{};
    bool pictureSampled_ = false;
    double pictureSampledAt_ = 0, pictureUnchangedSince_ = 0;
    std::atomic<bool> pictureFroze_{false};
    std::unique_ptr<ov::platform::MainThreadWake> frozenWake_;
    ov::foundation::Point lastPointer_;
    double pointerMovedAt_ = 0;
    bool cursorResting_ = false;

};
