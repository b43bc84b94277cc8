#pragma once

// The main window's content view as the runner sees it: the collection point
// for input. Every event the platform view delivers is queued here; the frame
// loop takes one per frame.

#include <deque>
#include <memory>

#include "foundation/SpinLock.h"
#include "foundation/Value.h"
#include "platform/Events.h"
#include "platform/Window.h"

class RunnerController;

class RunnerView : public ov::platform::ViewEventHandler {
public:
    // Takes the platform view it speaks for and becomes its event handler.
    explicit RunnerView(std::unique_ptr<ov::platform::View> view);
    ~RunnerView() override;

    // Not owned; set once at start-up.
    void setController(RunnerController* controller) { controller_ = controller; }
    RunnerController* controller() const { return controller_; }
    ov::platform::View& view() const { return *view_; }

    // Any thread: the oldest queued event, removed from the queue; null when
    // the queue is empty.
    ov::foundation::EventRef nextQueuedEvent();

    // From the platform view, on the main thread.
    void handleEvent(const ov::foundation::EventRef& event) override;
    void filesDropped(const std::vector<std::string>& paths) override;
    void viewFrameDidChange() override;

private:
    std::unique_ptr<ov::platform::View> view_;
    RunnerController* controller_ = nullptr;

    // Guarded by eventQueueLock: the queue, head = oldest.
    ov::foundation::SpinLock eventQueueLock;
    std::deque<ov::foundation::EventRef> eventQueue;
};
