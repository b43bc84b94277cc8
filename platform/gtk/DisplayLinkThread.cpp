/*
 * Runs a display link on a thread of its own that wakes at absolute deadlines on a fixed grid one
 * refresh period apart, and at each one calls the output callback with the current time and the
 * time of the next refresh. start() and stop() only change shared flags under one mutex and wake
 * the thread through a condition variable; the thread runs the stop callback after a stop, once
 * per start. inCallback_ lets the setters and stop() wait until no callback is running.
 * startCount_ tells the sleeping thread that a start happened, so it re-aligns to the grid.
 */
#include "platform/gtk/DisplayLinkThread.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace ov::platform::gtk {

namespace {

constexpr double kDefaultRefreshRate = 60;

}  // namespace

std::int64_t DisplayLinkThread::monotonicNanoseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The period is 1e9 divided by the rate, rounded: 60 Hz gives 16666667 ns. A zero, negative, NaN
// or infinite rate falls back to 60 Hz.
DisplayLinkThread::DisplayLinkThread(double refreshRate)
    : periodNs_(std::llround(1e9 / (std::isfinite(refreshRate) && refreshRate > 0 ? refreshRate
                                                                                    : kDefaultRefreshRate))) {}

DisplayLinkThread::~DisplayLinkThread() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        running_ = false;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DisplayLinkThread::setOutputCallback(OutputCallback callback) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !inCallback_; });
    callback_ = std::move(callback);
}

void DisplayLinkThread::setStopCallback(std::function<void()> callback) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !inCallback_; });
    stopCallback_ = std::move(callback);
}

bool DisplayLinkThread::start() {
    std::lock_guard lock(mutex_);
    if (running_) return true;
    running_ = true;
    released_ = false;
    ++startCount_;
    if (!thread_.joinable()) {
        gridOrigin_ = monotonicNanoseconds();
        thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
    return true;
}

void DisplayLinkThread::stop() {
    std::unique_lock lock(mutex_);
    running_ = false;
    changed_.notify_all();
    // Without a thread, nothing would ever set released_. On the link's own thread, waiting would
    // deadlock, because that thread must set released_ itself.
    if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) return;
    changed_.wait(lock, [&] { return released_ && !inCallback_; });
}

bool DisplayLinkThread::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

DisplayLinkTimeStamp DisplayLinkThread::currentTime() const { return stampAt(monotonicNanoseconds()); }

double DisplayLinkThread::refreshPeriod() const { return static_cast<double>(periodNs_) / 1e9; }

DisplayLinkTimeStamp DisplayLinkThread::stampAt(std::int64_t nanoseconds) const {
    DisplayLinkTimeStamp stamp;
    stamp.flags = kVideoTimeValid;
    stamp.videoTime = nanoseconds;
    stamp.videoTimeScale = 1'000'000'000;
    stamp.rateScalar = 1.0;
    stamp.hostTime = static_cast<std::uint64_t>(nanoseconds);
    return stamp;
}

// Integer division finds the period t falls in and adds one, so a t exactly on a deadline gets the
// following one: with origin 0 and period 100, t=250 gives 300 and t=300 gives 400.
std::int64_t DisplayLinkThread::nextDeadlineAfter(std::int64_t t) const {
    std::int64_t periods = (t - gridOrigin_) / periodNs_ + 1;
    return gridOrigin_ + periods * periodNs_;
}

void DisplayLinkThread::run() {
    std::unique_lock lock(mutex_);
    std::uint64_t seenStarts = 0;
    std::int64_t deadline = 0;
    for (;;) {
        while (!quit_ && !running_) {
            if (!released_) {
                inCallback_ = true;
                lock.unlock();
                if (stopCallback_) stopCallback_();
                lock.lock();
                inCallback_ = false;
                released_ = true;
                changed_.notify_all();
                continue;  // a start may have come meanwhile
            }
            changed_.wait(lock);
        }
        if (quit_) return;
        if (seenStarts != startCount_) {
            // A new start resumes on the grid's next deadline: no catch-up burst.
            seenStarts = startCount_;
            deadline = nextDeadlineAfter(monotonicNanoseconds());
        }
        // steady_clock is CLOCK_MONOTONIC, the clock of the deadlines.
        std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(deadline)};
        // The predicate makes a stop, a quit or a fresh start end the sleep early and return true.
        // A plain timeout returns false and falls through to the callback.
        bool interrupted = changed_.wait_until(lock, until, [&] { return quit_ || !running_ || seenStarts != startCount_; });
        if (quit_) return;
        if (interrupted) continue;

        inCallback_ = true;
        lock.unlock();
        std::int64_t now = monotonicNanoseconds();
        DisplayLinkTimeStamp nowStamp = stampAt(now);
        // Shown at the next refresh after now, even when this wake came late.
        DisplayLinkTimeStamp outputStamp = stampAt(nextDeadlineAfter(now));
        if (callback_) callback_(&nowStamp, outputStamp);
        lock.lock();
        inCallback_ = false;
        changed_.notify_all();

        deadline += periodNs_;
        // A slow frame skips the deadlines it missed instead of bursting through them.
        std::int64_t after = monotonicNanoseconds();
        // With origin 0, period 100 and deadline 300, a callback that finishes at 520 moves the
        // deadline from 400 to 600, rather than firing at 400 and at 500 back to back.
        if (deadline <= after) deadline = nextDeadlineAfter(after);
    }
}

}  // namespace ov::platform::gtk
