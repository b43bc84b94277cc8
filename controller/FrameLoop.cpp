// The frame loop: the display link's callback, composition time, and the two
// render methods. Nothing here allocates once the arguments dictionary holds
// its two keys, and nothing waits for the main thread.

#include <algorithm>
#include <mutex>

#include "controller/ProtocolKeys.h"
#include "controller/RunnerController.h"
#include "composition/Types.h"
#include "foundation/Log.h"
#include "views/RunnerView.h"
#include "views/RunnerWindow.h"

using namespace ov;
using foundation::Value;
using platform::DisplayLinkTimeStamp;

void RunnerController::frameCallback(const DisplayLinkTimeStamp* now, const DisplayLinkTimeStamp& output) {
    // The panel's edits since the last frame, before this one renders.
    if (parameterEditsPending_.load(std::memory_order_acquire)) applyParameterEdits();
    (this->*renderMethod_)(output);
    frameWasShown();
    // The link keeps the context current from frame to frame (making it
    // current again revalidates the drawable) and lets go when it stops; a
    // frame of the host's own, on the main thread, gives it back at once.
    if (!now) glContext_->clearCurrent();
}

double RunnerController::compositionTime(const DisplayLinkTimeStamp& output) {
    double t = 0;
    if (output.flags & platform::kVideoTimeValid)
        t = static_cast<double>(output.videoTime) / static_cast<double>(output.videoTimeScale);
    if (startTime_ < 0) startTime_ = t;
    return std::max(0.0, t - startTime_);
}

// Steps shared by both render methods: the mouse, normalised against the
// window frame's origin and the content view's size, and one queued event.
void RunnerController::prepareArguments() {
    foundation::Rect content = runnerView_->view().frame();
    foundation::Rect frame = appWindow_->window().frame();
    foundation::Point mouse = env_.application.mouseLocation();
    // Before the view is laid out its size is 0: report the origin rather
    // than infinities.
    double w = content.size.width, h = content.size.height;
    foundation::Point normalised{w > 0 ? (mouse.x - frame.origin.x) / w : 0.0, h > 0 ? (mouse.y - frame.origin.y) / h : 0.0};
    foundation::EventRef event = runnerView_->nextQueuedEvent();
    args_.set(composition::QCRuntimeMouseLocationKey, normalised);
    if (event) args_.set(composition::QCRuntimeEventKey, std::move(event));
    else args_.remove(composition::QCRuntimeEventKey);
}

void RunnerController::renderWithoutProtocolAtTime(const DisplayLinkTimeStamp& output) {
    double time = compositionTime(output);
    prepareArguments();
    if (renderer_) renderer_->renderAtTime(time, args_);
    samplePicture(output);
    glContext_->flushBuffer();
}

void RunnerController::renderAtTime(const DisplayLinkTimeStamp& output) {
    double time = compositionTime(output);
    prepareArguments();
    if (renderer_) {
        renderer_->setValueForInputKey(_appDictInput, ProtocolKey::ApplicationInput);
        {
            std::lock_guard lock(dictLock);
            renderer_->setValueForInputKey(_winDictInput, ProtocolKey::WindowInput);
        }
        renderer_->renderAtTime(time, args_);
    }
    samplePicture(output);
    glContext_->flushBuffer();
    if (renderer_) {
        // Shared references: the outputs are not copied.
        Value windowOutput = renderer_->valueForOutputKey(ProtocolKey::WindowOutput);
        Value applicationOutput = renderer_->valueForOutputKey(ProtocolKey::ApplicationOutput);
        {
            std::lock_guard lock(dictLock);
            std::swap(_winDictOutput, windowOutput);
            std::swap(_appDictOutput, applicationOutput);
        }
        // The previous snapshots are let go here, outside the lock. A pass
        // already waiting applies the newest snapshots too, so one is enough.
        updatesWake_->raise();
    }
}
