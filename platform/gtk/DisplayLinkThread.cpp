#include "platform/gtk/DisplayLinkThread.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace ov::platform::gtk {

namespace {

constexpr double kDefaultRefreshRate = 60;

void sleepUntil(std::int64_t nanoseconds) {
    timespec t{static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

}  // namespace

std::int64_t DisplayLinkThread::monotonicNanoseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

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

bool DisplayLinkThread::start() {
    std::lock_guard lock(mutex_);
    if (running_) return true;
    running_ = true;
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
    if (std::this_thread::get_id() == thread_.get_id()) return;
    changed_.wait(lock, [&] { return !inCallback_; });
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

std::int64_t DisplayLinkThread::nextDeadlineAfter(std::int64_t t) const {
    std::int64_t periods = (t - gridOrigin_) / periodNs_ + 1;
    return gridOrigin_ + periods * periodNs_;
}

void DisplayLinkThread::run() {
    std::unique_lock lock(mutex_);
    std::uint64_t seenStarts = 0;
    std::int64_t deadline = 0;
    for (;;) {
        changed_.wait(lock, [&] { return quit_ || running_; });
        if (quit_) return;
        if (seenStarts != startCount_) {
            // A new start resumes on the grid's next deadline: no catch-up burst.
            seenStarts = startCount_;
            deadline = nextDeadlineAfter(monotonicNanoseconds());
        }
        lock.unlock();
        sleepUntil(deadline);
        lock.lock();
        if (quit_) return;
        if (!running_ || seenStarts != startCount_) continue;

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
        if (deadline <= after) deadline = nextDeadlineAfter(after);
    }
}

}  // namespace ov::platform::gtk
