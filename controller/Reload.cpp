// Playing from the author's files: a saved change replaces the composition
// under the open window. The link is stopped throughout, so the frame path
// never sees the renderer change.

#include "controller/ProtocolKeys.h"
#include "controller/RunnerController.h"
#include "composition/Types.h"

using namespace ov;
using foundation::Value;

namespace {

const Value* typeOf(const composition::Composition& c, const std::string& key) {
    const Value* attributes = c.attributes().find(key);
    return attributes && attributes->dictionary() ? attributes->dictionary()->find(composition::QCPortAttributeTypeKey)
                                                  : nullptr;
}

}  // namespace

bool RunnerController::replaceComposition(std::shared_ptr<composition::Composition> next, bool keepTime,
                                          std::vector<std::string>& errors) {
    if (!next || !glContext_ || !pixelFormat_ || !appWindow_) {
        errors.push_back("nothing to play it in");
        return false;
    }
    bool wasRunning = linkRunning();
    stopLink();
    std::unique_ptr<FrameRenderer> candidate;
    try {
        candidate = env_.rendererFactory(*glContext_, *pixelFormat_, colorSpace_ ? &*colorSpace_ : nullptr, next);
    } catch (const std::exception& e) {
        errors.push_back(e.what());
    }
    if (!candidate && errors.empty()) errors.push_back("the renderer could not be made");

    if (candidate) {
        for (const auto& key : next->inputKeys()) {
            if (!userSetParameters_.contains(key) || !composition_) continue;
            const Value* before = typeOf(*composition_, key);
            const Value* after = typeOf(*next, key);
            if (!before || !after || *before != *after) continue;
            if (const Value* panel = parameterValues_.find(key)) candidate->setValueForInputKey(*panel, key);
            else if (renderer_) candidate->setValueForInputKey(renderer_->valueForInputKey(key), key);
        }
        bool protocol = speaksApplicationProtocol(next.get());
        if (protocol) {
            candidate->setValueForInputKey(_appDictInput, ProtocolKey::ApplicationInput);
            candidate->setValueForInputKey(_winDictInput, ProtocolKey::WindowInput);
        }
        // Drawn, never shown: shaders compile and scripts run once here, so a
        // broken save is caught while the good composition still plays.
        candidate->renderAtTime(0, args_);
        for (auto& e : candidate->errors()) errors.push_back(std::move(e));
        if (errors.empty()) {
            std::swap(renderer_, candidate);
            composition_ = std::move(next);
            bindRenderMethod(protocol);
            publishCompositionLocation();
        }
    }
    // The renderer let go here (the new one on failure, else the old) frees
    // its GL objects with the context current on this thread.
    if (candidate) glContext_->makeCurrent();
    candidate.reset();
    glContext_->clearCurrent();

    bool replaced = errors.empty();
    if (replaced) {
        std::set<std::string> kept;
        for (const auto& key : composition_->inputKeys()) {
            if (userSetParameters_.contains(key)) kept.insert(key);
        }
        userSetParameters_ = std::move(kept);
        refreshParameterPanel();
        if (!keepTime) startTime_ = -1.0;
    }
    if (wasRunning) startLink();
    return replaced;
}
