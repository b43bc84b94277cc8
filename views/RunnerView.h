#pragma once

// The main window's content view as the runner sees it: the collection point
// for input. Events the platform view delivers wait in a bounded queue; the
// frame loop takes one per frame. Runs of motion of one kind coalesce at the
// tail, so a drag adds one event, not one per movement.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SpinLock.h"
#include "foundation/Value.h"
#include "platform/Events.h"
#include "platform/Window.h"

// What the view reports to its owner. Main thread.
class RunnerViewDelegate {
public:
    virtual ~RunnerViewDelegate() = default;
    // The local files of one drop, in the order the drag gave them; never empty.
    virtual void droppedFiles(const std::vector<std::string>& paths) = 0;
    // The view's frame changed (size or place in its window).
    virtual void viewFrameDidChange() = 0;
    // Escape was pressed while Escape quits: ask the application to terminate.
    virtual void escapeAsksToTerminate() = 0;
};

class RunnerView : public ov::platform::ViewEventHandler {
public:
    // The queue holds at most this many events; beyond it the oldest motion
    // is dropped first (see makeRoom).
    static constexpr std::size_t kEventQueueCapacity = 1024;

    // Takes the platform view it speaks for, becomes its event handler and
    // registers it for file drops.
    explicit RunnerView(std::unique_ptr<ov::platform::View> view);
    ~RunnerView() override;

    // Not owned; set once at start-up, before events arrive.
    void setDelegate(RunnerViewDelegate* delegate) { delegate_ = delegate; }
    // Set once at start-up from the Escape-quits option.
    void setEscapeQuits(bool quits) { escapeQuits_ = quits; }
    bool escapeQuits() const { return escapeQuits_; }
    ov::platform::View& view() const { return *view_; }

    // Any thread (the display link's, or the main thread for flag frames):
    // the oldest queued event, removed from the queue; null when empty.
    // Allocates nothing.
    ov::foundation::EventRef nextQueuedEvent();

    // From the platform view, on the main thread: appends the event (or
    // coalesces it, for the motion kinds).
    void handleEvent(const ov::foundation::EventRef& event) override;
    void filesDropped(const std::vector<std::string>& paths) override;
    void viewFrameDidChange() override;

    // For tests and benchmarks.
    std::size_t queuedEventCount();
    std::uint64_t droppedEventCount();

    // Motion kinds: a run of one kind (one touch, for touch moves) keeps only
    // its oldest event.
    static bool coalesces(int type);
    // Kinds the bound drops before anything else: motion, scrolling and the
    // steps of a pinch or rotation.
    static bool isContinuous(int type);

private:
    void enqueueEvent(const ov::foundation::EventRef& event);
    void appendCoalescing(const ov::foundation::EventRef& event);
    // Under eventQueueLock, with the queue full: drops what matters least
    // before `newcomer` is appended. False when the newcomer goes too (the
    // release of a press it dropped).
    bool makeRoom(const ov::foundation::Event& newcomer);
    void removeAt(std::size_t position);
    ov::foundation::EventRef& at(std::size_t position) { return slots_[(head_ + position) % kEventQueueCapacity]; }
    // Main thread, after an append that found drops not yet logged.
    void logDrops(std::uint64_t dropped);

    std::unique_ptr<ov::platform::View> view_;
    RunnerViewDelegate* delegate_ = nullptr;
    bool escapeQuits_ = false;

    // Guarded by eventQueueLock: the queue, a ring of kEventQueueCapacity
    // slots (allocated once), head = oldest; and the count of events dropped.
    ov::foundation::SpinLock eventQueueLock;
    std::vector<ov::foundation::EventRef> slots_;
    std::size_t head_ = 0, count_ = 0;
    std::uint64_t dropped_ = 0;

    // Main thread: what has been logged about drops.
    std::uint64_t droppedLogged_ = 0;
    std::chrono::steady_clock::time_point lastDropLog_{};
};
