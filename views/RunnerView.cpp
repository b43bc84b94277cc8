#include "views/RunnerView.h"

#include <mutex>

#include "controller/RunnerController.h"

using ov::foundation::EventRef;

RunnerView::RunnerView(std::unique_ptr<ov::platform::View> view) : view_(std::move(view)) {
    view_->setEventHandler(this);
}

RunnerView::~RunnerView() { view_->setEventHandler(nullptr); }

EventRef RunnerView::nextQueuedEvent() {
    std::lock_guard lock(eventQueueLock);
    if (eventQueue.empty()) return nullptr;
    EventRef event = std::move(eventQueue.front());
    eventQueue.pop_front();
    return event;
}

void RunnerView::handleEvent(const EventRef& event) {
    if (!event) return;
    std::lock_guard lock(eventQueueLock);
    eventQueue.push_back(event);
}

void RunnerView::filesDropped(const std::vector<std::string>& paths) {
    if (controller_) controller_->filesDropped(paths);
}

void RunnerView::viewFrameDidChange() {
    if (controller_) controller_->updateRenderView();
}
