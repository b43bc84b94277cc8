// What happens around the window: files dropped on it, screens added or
// rearranged, the view resized, the Help entry, Escape. Drops and screen
// changes reach the composition in a frame of their own, as notifications do.

#include <cmath>
#include <limits>

#include "controller/ProtocolKeys.h"
#include "controller/RunnerController.h"
#include "foundation/Log.h"
#include "payload/Options.h"
#include "views/RunnerView.h"
#include "views/RunnerWindow.h"

using namespace ov;
using foundation::Array;
using payload::Option;
using platform::DisplayLinkTimeStamp;

namespace {

constexpr std::size_t kShortestHelpURL = 8;

// Truncated toward zero into a signed 32-bit integer, as a viewport takes it.
int truncated(double points, int scale) {
    double pixels = std::trunc(points) * scale;
    if (!(pixels > 0)) return 0;
    return pixels >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(pixels);
}

}  // namespace

void RunnerController::droppedFiles(const std::vector<std::string>& paths) {
    Array files;
    for (const auto& path : paths) files.append(path);
    plainProcedure(_appDictInput, ProtocolKey::ApplicationDroppedFiles, std::move(files));
}

Array RunnerController::screenFrames() const {
    Array frames;
    for (const auto& screen : env_.application.screens()) frames.append(screen.frame);
    return frames;
}

void RunnerController::screenConfigurationChanged() {
    Array frames = screenFrames();
    DisplayLinkTimeStamp time = linkTime();
    stopLink();
    // Stays until the next change replaces it.
    _appDictInput.set(ProtocolKey::ApplicationScreenConfiguration, std::move(frames));
    renderStoppedFrame(time);
    startLink();
    followChosenScreen();
}

std::optional<platform::Screen> RunnerController::chosenScreen() {
    auto screens = env_.application.screens();
    std::string name = compositionDict_.string(Option::ScreenName);
    std::int64_t index = compositionDict_.integer(Option::Screen);
    // An index naming no screen selects the primary one.
    bool numbered = index >= 0 && index < static_cast<std::int64_t>(screens.size());
    if (!name.empty()) {
        for (const auto& screen : screens) {
            if (screen.name != name) continue;
            screenNameMissing_ = false;
            return screen;
        }
        // Once per absence: it is asked again at every screen change.
        if (!screenNameMissing_) {
            std::string names;
            for (const auto& screen : screens) names += (names.empty() ? "" : ", ") + screen.name;
            foundation::log("no screen named \"" + name + "\" (there are: " + names + "); using screen " +
                            std::to_string(numbered ? index : 0));
            screenNameMissing_ = true;
        }
    }
    if (numbered) return screens[static_cast<std::size_t>(index)];
    return env_.application.mainScreen();
}

void RunnerController::followChosenScreen() {
    if (!_isFullScreen || !appWindow_) return;
    auto screen = chosenScreen();
    if (!screen || screen == fullScreenOn_) return;
    // Gone, or back: full screen moves to where the choice now points.
    platform::View& view = runnerView_->view();
    if (view.isInFullScreenMode()) view.enterFullScreenMode(*screen);
    else appWindow_->window().setFrame(screen->frame, true, false);
    fullScreenOn_ = screen;
}

void RunnerController::updateRenderView() {
    if (!glContext_ || !runnerView_) return;
    bool running = linkRunning();
    platform::View& view = runnerView_->view();
    foundation::Rect frame = view.frame();
    // The context is the link's while it runs.
    if (running) stopLink();
    glContext_->update();
    // Points to device pixels by the view's whole-number scale.
    int scale = view.backingScaleFactor();
    glContext_->viewport(0, 0, truncated(frame.size.width, scale), truncated(frame.size.height, scale));
    if (running) startLink();
}

void RunnerController::applicationDidChooseMenuAction(const std::string& action) {
    if (action == "app.help") {
        showHelp();
    } else if (action == "app.parameters") {
        parameters();
    } else if (action == "app.about") {
        const foundation::Value* version = env_.bundle.infoDictionary().find("CFBundleShortVersionString");
        env_.application.showAboutPanel(applicationName_, version && version->string() ? *version->string() : "");
    }
}

void RunnerController::showHelp() {
    const foundation::Value* help = env_.bundle.infoDictionary().find("helpURL");
    const std::string* text = help ? help->string() : nullptr;
    if (!text || text->size() < kShortestHelpURL) return;
    if (auto url = foundation::Url::urlWithString(*text)) env_.application.openURL(url->string);
}

void RunnerController::escapeAsksToTerminate() { env_.application.terminate(); }
