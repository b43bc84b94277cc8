#pragma once

// The display link: a thread of its own that sleeps to absolute deadlines one
// refresh period apart. Nothing on X11 paces swaps (Xvfb and many drivers
// ignore the swap interval), so the deadlines are the pacing. It sleeps on a
// condition variable so that a stop wakes it at once.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/DisplayLink.h"

namespace ov::platform::gtk {

class DisplayLinkThread final : public DisplayLink {
public:
    // `refreshRate` in Hz; 60 when it is not a positive number.
    explicit DisplayLinkThread(double refreshRate);
    // Waits for a callback in flight, so never from inside a callback; the
    // stop callback does not run (stop first to have it run).
    ~DisplayLinkThread() override;

    void setOutputCallback(OutputCallback callback) override;
    void setStopCallback(std::function<void()> callback) override;
    bool start() override;
    // From inside a callback it returns at once (the caller is the callback);
    // the stop callback follows when that callback returns.
    void stop() override;
    bool isRunning() const override;
    DisplayLinkTimeStamp currentTime() const override;
    double refreshPeriod() const override;

    static std::int64_t monotonicNanoseconds();

private:
    void run();
    DisplayLinkTimeStamp stampAt(std::int64_t nanoseconds) const;
    // The first deadline after `t` on the grid that started at the first start.
    std::int64_t nextDeadlineAfter(std::int64_t t) const;

    const std::int64_t periodNs_;
    std::thread thread_;  // started by the first start(), joined by the destructor

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // protected by mutex_:
    OutputCallback callback_;             // replaced only while no callback runs
    std::function<void()> stopCallback_;  // likewise
    bool running_ = false;
    bool quit_ = false;
    bool inCallback_ = false;             // either callback
    bool released_ = true;                // the stop callback ran since the last start
    std::uint64_t startCount_ = 0;  // tells the thread a start happened while it slept
    std::int64_t gridOrigin_ = 0;   // the first start's time: deadlines keep its phase (set once, before the thread)
};

}  // namespace ov::platform::gtk
