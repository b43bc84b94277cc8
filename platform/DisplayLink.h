#pragma once

// A thread that calls back once per display refresh.

#include <cstdint>
#include <functional>

namespace ov::platform {

// The display link's time stamp. Bit 0 of `flags` says the video time is
// valid; video time counts `videoTimeScale` units per second (nanoseconds
// here, scale 1e9) on a monotonic clock.
struct DisplayLinkTimeStamp {
    std::uint64_t flags = 0;
    std::int64_t videoTime = 0;
    std::int32_t videoTimeScale = 0;
    double rateScalar = 0;
    std::uint64_t hostTime = 0;
};
inline constexpr std::uint64_t kVideoTimeValid = 1;

class DisplayLink {
public:
    virtual ~DisplayLink() = default;
    // Arguments: the time now (may be null for calls the host makes itself)
    // and the time the frame will be shown. Runs on the link's own thread.
    using OutputCallback = std::function<void(const DisplayLinkTimeStamp* now, const DisplayLinkTimeStamp& output)>;
    // Main thread, while stopped.
    virtual void setOutputCallback(OutputCallback callback) = 0;
    // Main thread, while stopped. Runs on the link's own thread once after
    // each stop, before stop() returns: where the link lets go of what its
    // callbacks keep between frames (a GL context current on its thread).
    virtual void setStopCallback(std::function<void()> callback) = 0;
    // Main thread. Starts the thread if needed; callbacks follow at the
    // refresh rate, paced to absolute deadlines.
    virtual bool start() = 0;
    // Main thread. Returns once a callback in flight has finished and the
    // stop callback has run; wakes the link's thread for that rather than
    // waiting for its next deadline, and waits for nothing else.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Any thread. The time stamp of now.
    virtual DisplayLinkTimeStamp currentTime() const = 0;
    virtual double refreshPeriod() const = 0;  // seconds
};

}  // namespace ov::platform
