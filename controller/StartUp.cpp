// Start-up: awakeFromNib and the main window's geometry.

#include <algorithm>
#include <cmath>

#include "controller/ProtocolKeys.h"
#include "controller/RunnerController.h"
#include "foundation/Log.h"
#include "payload/Payload.h"
#include "views/RunnerView.h"
#include "views/RunnerWindow.h"

using namespace ov;
using foundation::Dictionary;
using foundation::Rect;
using foundation::Value;
using payload::Option;
using platform::DisplayServices;

namespace {

// Pixel-format attribute lists, zero-terminated.
namespace A = platform::PixelFormatAttribute;
// Tried first, only when the Multisampling option is set. Attributes that take a value are
// followed by it (SampleBuffers 1, Samples 4, DepthSize 24), and the final 0 ends the list. If
// this gives no format or no context, createPixelFormatAndContext falls back to kPlainAttributes.
constexpr std::uint32_t kMultisampledAttributes[] = {A::Multisample, A::SampleBuffers, 1, A::Samples, 4, A::Accelerated,
                                                     A::NoRecovery,  A::DoubleBuffer,  A::DepthSize, 24, 0};
// The same request without the sample-buffer attributes. It serves as the fallback for the
// multisampled list and as the only list when multisampling is off.
constexpr std::uint32_t kPlainAttributes[] = {A::Accelerated, A::NoRecovery, A::DoubleBuffer, A::DepthSize, 24, 0};

constexpr std::uint32_t kColorAndDepthBufferBits = 0x4100;  // GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT
constexpr std::uint32_t kMultisampleCapability = 0x809D;    // GL_MULTISAMPLE

// Window geometry
constexpr double kDefaultWidth = 512, kDefaultHeight = 384, kSmallestSide = 16, kLargestSide = 16384;
// Passed to setMinSize in createMainWindow, so neither window side can be dragged below these
// values.
constexpr foundation::Size kMinimumFrame{80, 45};

// The reservation length goes to acquireFadeReservation. The screen fades out over 0.3 s before
// the window is made and fades back in over 0.5 s once it is shown.
constexpr double kStartFadeReservation = 15, kFadeOutSeconds = 0.3, kFadeInSeconds = 0.5;

// Turns a Width or Height option into a side in points. A value below 16, or NaN (its comparison
// is false), takes the fallback, and anything above 16384 is capped. For example, 8 gives 512 for
// the width, 20000 gives 16384, and 600 stays 600.
double side(float option, double fallback) {
    double v = option;
    if (!(v >= kSmallestSide)) v = fallback;  // NaN lands here too
    return std::min(v, kLargestSide);
}

// Maps each platform profile model to the composition model of the same name. The return after the
// switch covers values outside the listed enumerators.
composition::ColorSpace::Model modelOf(platform::ColorProfile::Model m) {
    switch (m) {
    case platform::ColorProfile::Model::RGB: return composition::ColorSpace::Model::RGB;
    case platform::ColorProfile::Model::Gray: return composition::ColorSpace::Model::Gray;
    case platform::ColorProfile::Model::CMYK: return composition::ColorSpace::Model::CMYK;
    case platform::ColorProfile::Model::Lab: return composition::ColorSpace::Model::Lab;
    case platform::ColorProfile::Model::Other: return composition::ColorSpace::Model::Other;
    }
    return composition::ColorSpace::Model::Other;
}

}  // namespace

// Only the environment is taken here; the rest of the controller's state is built in awakeFromNib.
RunnerController::RunnerController(RunnerEnvironment environment) : env_(std::move(environment)) {}
RunnerController::~RunnerController() {
    // The link calls back into this object; make sure it has stopped first.
    if (displayLink_) displayLink_->stop();
}

// Null until createMainWindow has run, which also holds when start-up stopped early.
platform::Window* RunnerController::appWindow() const { return appWindow_ ? &appWindow_->window() : nullptr; }

// The steps run in a fixed order because later steps use what earlier ones made. The context (10)
// comes before the view (12), and the view comes before the window that takes it as content view
// (14). The renderer (18) is made after the context is attached to the view (17). startUnattended
// runs before the display link starts. Any failure before step 14 sets startUpFailed_, terminates
// and returns before a window exists.
void RunnerController::awakeFromNib() {
    auto& app = env_.application;
    // 1. Colour panel
    app.setShowsAlphaInColorPanel(true);
    // 2. The direct-call table: the render method is bound in step 15; the
    // other calls are to objects the controller holds.
    // 3. Title bar height
    Rect content = app.contentRectForFrameRect({{0, 0}, {100, 100}}, platform::kTitledWindowMask);
    // Asks for the content rect of a titled 100 by 100 frame; what the frame takes away is the
    // decoration. For example, a content height of 78 gives a title bar of 22.
    titleBarHeight_ = static_cast<float>(100 - content.size.height);
    // X11 window managers also frame the sides (openbox: 1 + 1).
    frameSideWidth_ = static_cast<float>(100 - content.size.width);
    // 4. Window level table
    auto& display = app.displayServices();
    // Filled in a fixed order: desktop, normal, floating, screen saver, then the shielding level
    // at index 4.
    windowLevels_[0] = display.windowLevelForKey(DisplayServices::LevelKey::Desktop);
    windowLevels_[1] = display.windowLevelForKey(DisplayServices::LevelKey::Normal);
    windowLevels_[2] = display.windowLevelForKey(DisplayServices::LevelKey::Floating);
    windowLevels_[3] = display.windowLevelForKey(DisplayServices::LevelKey::ScreenSaver);
    windowLevels_[4] = display.shieldingWindowLevel();
    // 5. Shared dictionaries
    _appDictInput = Dictionary();
    // Fresh dictionaries for the composition inputs. _prefs holds the user defaults as they are
    // now and is published under ApplicationPreferences.
    _winDictInput = Dictionary();
    args_ = Dictionary();
    _prefs = env_.userDefaults.dictionaryRepresentation();
    _appDictInput.set(ProtocolKey::ApplicationPreferences, _prefs);
    // 6.
    app.setDelegate(this);
    // 7. Payload
    auto payload = payload::loadPayload(env_.bundle, env_.compositionFactory);
    // With no payload there is nothing to run, so the start-up is marked failed and the later
    // steps are skipped.
    if (!payload) {
        startUpFailed_ = true;
        app.terminate();
        return;
    }
    // A payload that is no composition file at all (damaged, truncated,
    // empty) would leave an empty window up for good; quit and say why.
    if (!payload->composition && !payload->isDictionary) {
        foundation::log("the payload " + payload->path + " is damaged: not a composition file");
        startUpFailed_ = true;
        app.terminate();
        return;
    }
    payloadPath_ = payload->path;
    composition_ = std::move(payload->composition);
    // Kiosk defaults are filled in before any option is read below, so one Kiosk flag also decides
    // FullScreen, the screen saver, the cursor and EscToExit in step 12.
    compositionDict_ = withKioskDefaults(std::move(payload->options));
    // 8. Application name and menu titles
    applicationName_ = payload::applicationName(compositionDict_, env_.bundle.executablePath());
    retitleMenus();
    // 9. Options and window style
    bool resizable = compositionDict_.boolean(Option::Resizable);
    bool closable = compositionDict_.boolean(Option::Closable);
    bool miniaturizable = compositionDict_.boolean(Option::Miniaturizable);
    multisample_ = compositionDict_.boolean(Option::Multisampling);
    _pauseWhenUnfocused = compositionDict_.boolean(Option::PauseWhenUnfocused);
    _saveInputParameters = compositionDict_.boolean(Option::SaveInputParameters);
    // Borderless wins over Closable, Miniaturizable and Resizable, which only shape a titled
    // window.
    if (compositionDict_.boolean(Option::Borderless)) {
        styleMask_ = platform::kBorderlessWindowMask;
        _bordered = false;
    } else {
        styleMask_ = platform::kTitledWindowMask | (closable ? platform::kClosableWindowMask : 0) |
                     (miniaturizable ? platform::kMiniaturizableWindowMask : 0) |
                     (resizable ? platform::kResizableWindowMask : 0);
        _bordered = true;
    }
    // 10. Pixel format and context
    if (!createPixelFormatAndContext()) {
        foundation::log(kContextFailureMessage);
        startUpFailed_ = true;
        app.terminate();
        return;
    }
    // 11. Context parameters
    glContext_->setParameter(platform::kContextSwapInterval, 1);
    glContext_->setParameter(platform::kContextSurfaceOpacity, 0);
    // 12. Input view
    runnerView_ = std::make_unique<RunnerView>(app.createView());
    runnerView_->setDelegate(this);
    runnerView_->setEscapeQuits(compositionDict_.boolean(Option::EscToExit));
    // 13. Start fade
    DisplayServices::FadeReservation fade = 0;
    // A screen counts as chosen only for a positive Screen index or a non-empty ScreenName; Screen
    // 0 alone does not start a fade. The fade also needs FadeInOut.
    bool screenChosen = (compositionDict_.has(Option::Screen) && compositionDict_.integer(Option::Screen) > 0) ||
                        !compositionDict_.string(Option::ScreenName).empty();
    if (screenChosen && compositionDict_.boolean(Option::FadeInOut)) {
        fade = display.acquireFadeReservation(kStartFadeReservation);
        // Fades over kFadeOutSeconds from 0 to 1 toward colour 0,0,0, and step 27 reverses it. A
        // reservation of 0 means no fade here and none in step 27.
        if (fade) display.fade(fade, kFadeOutSeconds, 0.0f, 1.0f, 0, 0, 0, true);
    }
    // 14. Main window
    createMainWindow();
    platform::Window& window = appWindow_->window();
    // 15. Render method
    bool protocol = speaksApplicationProtocol(composition_.get());
    bindRenderMethod(protocol);
    if (!protocol) {
        window.setBackgroundColor({0, 0, 0, 0});
        window.setOpaque(false);
    }
    // 16. Aspect ratio
    // NaN, infinities and ratios below zero describe no shape: free, as 0 is.
    double ratio = compositionDict_.doubleValue(Option::AspectRatio);
    // A missing or non-numeric option reads as 0, which leaves the shape free. For example, 1.7778
    // (16:9) is kept, while -1, NaN or infinity become 0.
    bool shaped = compositionDict_.isNumber(Option::AspectRatio) && std::isfinite(ratio) && ratio > 0;
    _aspectRatio = shaped ? ratio : 0;
    if (_aspectRatio != 0) applyAspectRatio();
    // 17. OpenGL surface
    glContext_->setView(&runnerView_->view());
    // Clears both the colour and the depth buffer to transparent black before any frame is drawn.
    glContext_->clearColor(0, 0, 0, 0);
    glContext_->clear(kColorAndDepthBufferBits);
    // multisample_ holds its final value here, after any fallback in step 10.
    if (multisample_) glContext_->enable(kMultisampleCapability);
    // 18. Renderer, with its colour space
    createRenderer();
    // 19. The renderer's input and output calls are bound with it.
    // 20. Parameter panel and saved inputs
    if (compositionDict_.integer(Option::Parameters) != 0) {
        createParameterPanel();
        if (composition_) {
            for (const auto& key : composition_->inputKeys()) setInputParameterFromPreferenceKey(key);
        }
        if (qcparamView_) qcparamView_->reloadValues();
    } else if (platform::Menu* appMenu = app.mainMenu().submenu(0)) {
        appMenu->removeItem(2);
        appMenu->removeItem(1);
    }
    // 21. Help entry
    const Value* help = env_.bundle.infoDictionary().find("helpURL");
    // The Help entry goes when helpURL is missing, is not a string, or has 6 characters or fewer.
    // Only the first item of the first menu titled "Help" is removed.
    if (!help || !help->string() || help->string()->size() <= 6) {
        platform::Menu& menu = app.mainMenu();
        for (std::size_t i = 0; i < menu.itemCount(); ++i) {
            if (menu.itemTitle(i) != "Help") continue;
            if (platform::Menu* helpMenu = menu.submenu(i)) helpMenu->removeItem(0);
            break;
        }
    }
    // 22. Composition location
    publishCompositionLocation();
    // 23. Screen configuration
    _appDictInput.set(ProtocolKey::ApplicationScreenConfiguration, screenFrames());
    // 24. Notifications: the view and the application report to this
    // controller as their delegate (set above).
    // 25. Show
    window.makeKeyAndOrderFront();
    // Makes keyboard events, Escape among them, go to the runner view.
    window.makeFirstResponder(&runnerView_->view());
    // 26. Initial geometry values
    publishGeometry();
    // 27. End of the start fade
    if (fade) {
        // Raises the window to the shielding level, fades back in over kFadeInSeconds from 1 to 0,
        // then gives the reservation back.
        window.setLevel(display.shieldingWindowLevel());
        display.fade(fade, kFadeInSeconds, 1.0f, 0.0f, 0, 0, 0, true);
        display.releaseFadeReservation(fade);
    }
    // 28. Display link
    displayLink_ = app.createDisplayLinkForMainDisplay();
    if (displayLink_) {
        displayLink_->setOutputCallback(
            [this](const platform::DisplayLinkTimeStamp* now, const platform::DisplayLinkTimeStamp& output) {
                frameCallback(now, output);
            });
        // The link's frames leave the context current on its thread; the main
        // thread's need it back. A pause is no picture standing still.
        displayLink_->setStopCallback([this] {
            glContext_->clearCurrent();
            pictureSampled_ = false;
        });
    }
    startTime_ = -1.0;
    // Runs before the link starts because it sets frozenAfter_ and frozenWake_, which
    // samplePicture reads from the first frame on.
    startUnattended();
    if (displayLink_) displayLink_->start();
}

// False for a null composition; otherwise a linear search of its protocol list.
bool RunnerController::speaksApplicationProtocol(const composition::Composition* composition) {
    return composition && std::find(composition->protocols().begin(), composition->protocols().end(),
                                    payload::kApplicationProtocol) != composition->protocols().end();
}

// Chooses the member function the frames call. The wake is made only once, so a second protocol
// binding keeps the first wake.
void RunnerController::bindRenderMethod(bool protocol) {
    renderMethod_ = protocol ? &RunnerController::renderAtTime : &RunnerController::renderWithoutProtocolAtTime;
    // How protocol frames ask for applyUpdates; flag frames may come from here on.
    if (protocol && !updatesWake_) updatesWake_ = env_.application.createMainThreadWake([this] { applyUpdates(); });
}

// Keeps any entries already under ".options" and replaces only compositionURL. A ".options" value
// that is not a dictionary is replaced by a new one.
void RunnerController::publishCompositionLocation() {
    if (!renderer_) return;
    Dictionary& info = renderer_->userInfo();
    const Value* existing = info.find(".options");
    Dictionary options = existing && existing->dictionary() ? *existing->dictionary() : Dictionary();
    options.set("compositionURL", foundation::Url::fileURLWithPath(payloadPath_));
    info.set(".options", options);
}

// Every "%@" in a title is replaced. For example, "About %@ and %@" with the name Clock becomes
// "About Clock and Clock". Only the top-level menus and their direct items are visited.
void RunnerController::retitleMenus() {
    auto retitle = [this](ov::platform::Menu& menu, std::size_t index) {
        std::string title = menu.itemTitle(index);
        if (title.find("%@") == std::string::npos) return;
        std::string out;
        std::size_t from = 0, at;
        // The search runs over the original title and skips two characters past each match, so a
        // name that contains "%@" is not replaced again.
        while ((at = title.find("%@", from)) != std::string::npos) {
            out.append(title, from, at - from).append(applicationName_);
            from = at + 2;
        }
        out.append(title, from);
        menu.setItemTitle(index, out);
    };
    platform::Menu& menu = env_.application.mainMenu();
    for (std::size_t i = 0; i < menu.itemCount(); ++i) {
        // The menus' own titles too: the application menu is titled "%@",
        // which the popup would otherwise show as it stands.
        retitle(menu, i);
        platform::Menu* sub = menu.submenu(i);
        if (!sub) continue;
        for (std::size_t j = 0; j < sub->itemCount(); ++j) retitle(*sub, j);
    }
}

// Tries multisampled only when it is asked for, then plain. If no context results, it tries again
// with plain and records that multisampling is off. It returns whether a context now exists.
bool RunnerController::createPixelFormatAndContext() {
    auto& app = env_.application;
    if (multisample_) pixelFormat_ = app.createPixelFormat(kMultisampledAttributes);
    if (!pixelFormat_) pixelFormat_ = app.createPixelFormat(kPlainAttributes);
    if (pixelFormat_) glContext_ = app.createContext(*pixelFormat_);
    if (!glContext_) {
        pixelFormat_ = app.createPixelFormat(kPlainAttributes);
        multisample_ = false;
        if (pixelFormat_) glContext_ = app.createContext(*pixelFormat_);
    }
    return glContext_ != nullptr;
}

// Uses the system colour profile when there is one. If the factory throws, it tries once more with
// device RGB. colorSpace_ records the space last passed, or stays empty when none was given. A
// null renderer is logged, and start-up goes on without one.
void RunnerController::createRenderer() {
    std::optional<composition::ColorSpace> space;
    if (auto profile = env_.application.systemColorProfile())
        space = composition::ColorSpace{modelOf(profile->model), profile->icc, profile->description};
    try {
        renderer_ = env_.rendererFactory(*glContext_, *pixelFormat_, space ? &*space : nullptr, composition_);
    } catch (...) {
        foundation::log(kColorSpaceRetryMessage);
        space = composition::ColorSpace::deviceRGB();
        // The second attempt is not guarded: what it throws ends start-up.
        renderer_ = env_.rendererFactory(*glContext_, *pixelFormat_, &*space, composition_);
    }
    if (!renderer_) foundation::log(kRendererFailureMessage);
    colorSpace_ = space;
    // Making the renderer made the context current here; the display link's
    // thread takes it from now on.
    glContext_->clearCurrent();
}

// With no main screen, a default-sized rect at the origin lets the window still be placed.
Rect RunnerController::mainScreenFrame() const {
    auto screen = env_.application.mainScreen();
    return screen ? screen->frame : Rect{{0, 0}, {kDefaultWidth, kDefaultHeight}};
}

void RunnerController::createMainWindow() {
    auto& app = env_.application;
    Rect screen = mainScreenFrame();
    // The window is centred on the main screen. For example, a 1920 by 1080 screen at the origin
    // with 512 by 384 gives a content origin of (704, 348).
    double width = side(compositionDict_.floatValue(Option::Width), kDefaultWidth);
    double height = side(compositionDict_.floatValue(Option::Height), kDefaultHeight);
    Rect content{{screen.origin.x + screen.size.width * 0.5 - width * 0.5,
                  screen.origin.y + screen.size.height * 0.5 - height * 0.5},
                 {width, height}};
    appWindow_ = std::make_unique<RunnerWindow>(app.createWindow(content, styleMask_, false));
    platform::Window& window = appWindow_->window();
    std::string autosave = compositionDict_.string(Option::AutosaveName);
    // A frame saved under the autosave name replaces the centred one, and later changes are saved
    // under the same name.
    if (!autosave.empty()) {
        window.setFrameUsingName(autosave);
        window.setFrameAutosaveName(autosave);
    }
    window.setMinSize(kMinimumFrame);
    window.setAcceptsMouseMovedEvents(true);
    window.setContentView(&runnerView_->view());
    window.setDelegate(this);
}

// In full screen the view is letterboxed. For example, a 1920 by 1080 screen with r = 4/3 is not
// wider than 16/9, so w = 1440, h = 1080 at (240, 0). In a window the view is moved to the origin
// and the window keeps its content at r:1. In full screen with no screen, nothing changes.
void RunnerController::applyAspectRatio() {
    double r = _aspectRatio;
    platform::View& view = runnerView_->view();
    platform::Window& window = appWindow_->window();
    if (_isFullScreen) {
        auto screen = window.screen();
        if (!screen) return;
        double W = screen->frame.size.width, H = screen->frame.size.height, w, h;
        if (r > W / H) {
            w = W;
            h = W / r;
        } else {
            w = r * H;
            h = H;
        }
        view.setFrame({{(W - w) * 0.5, (H - h) * 0.5}, {w, h}});
    } else {
        view.setFrame({{0, 0}, view.frame().size});
        window.setContentAspectRatio({r, 1});
    }
}
