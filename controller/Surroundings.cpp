// What happens around the window: files dropped on it, screens added or
// rearranged, the view resized, the Help entry, Escape. Drops and screen
// changes reach the composition in a frame of their own, as notifications do.

#include <cmath>
#include <limits>

#include "controller/ProtocolKeys.h"
#include "controller/RunnerController.h"
#include "views/RunnerView.h"
#include "views/RunnerWindow.h"

using namespace ov;
using foundation::Array;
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
