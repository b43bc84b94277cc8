// The display link's behaviour; its pacing figures over longer runs come
// from bench/pacing.sh, not from assertions here.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/PlatformTestSupport.h"
#include "platform/gtk/DisplayLinkThread.h"

namespace ov::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using gtk::DisplayLinkThread;

// Callback times, kept without allocating on the link's thread.
struct Ticks {
    std::mutex mutex;
    std::vector<std::int64_t> times;
    Ticks() { times.reserve(4096); }
    void add() {
        std::lock_guard lock(mutex);
        if (times.size() < times.capacity()) times.push_back(DisplayLinkThread::monotonicNanoseconds());
    }
    std::vector<std::int64_t> snapshot() {
        std::lock_guard lock(mutex);
        return times;
    }
    void clear() {
        std::lock_guard lock(mutex);
        times.clear();
    }
};

double medianInterval(const std::vector<std::int64_t>& times) {
    std::vector<double> intervals;
    for (std::size_t i = 1; i < times.size(); ++i) intervals.push_back(double(times[i] - times[i - 1]) / 1e9);
    if (intervals.empty()) return 0;
    std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
    return intervals[intervals.size() / 2];
}

class DisplayLinkTest : public PlatformTest {};

TEST(DisplayLinkPeriodTest, TheRefreshRateGivesThePeriodAndUnknownRatesSixtyHertz) {
    EXPECT_DOUBLE_EQ(DisplayLinkThread(75).refreshPeriod(), std::llround(1e9 / 75) / 1e9);
    EXPECT_DOUBLE_EQ(DisplayLinkThread(0).refreshPeriod(), std::llround(1e9 / 60) / 1e9);
    EXPECT_DOUBLE_EQ(DisplayLinkThread(std::nan("")).refreshPeriod(), std::llround(1e9 / 60) / 1e9);
    EXPECT_DOUBLE_EQ(DisplayLinkThread(-5).refreshPeriod(), std::llround(1e9 / 60) / 1e9);
}

TEST_F(DisplayLinkTest, CallbacksComeOncePerPeriodWithVideoTimeStamps) {
    auto link = app().createDisplayLinkForMainDisplay();
    ASSERT_TRUE(link);
    // Xvfb's mode has no refresh rate: 60 Hz.
    double period = link->refreshPeriod();
    EXPECT_NEAR(period, 1.0 / 60, 1e-6);
    Ticks ticks;
    std::atomic<bool> stampsGood{true};
    std::atomic<std::int64_t> badNow{0}, badOutput{0}, badAt{0};
    link->setOutputCallback([&](const DisplayLinkTimeStamp* now, const DisplayLinkTimeStamp& output) {
        ticks.add();
        bool good = now && (now->flags & kVideoTimeValid) && (output.flags & kVideoTimeValid) &&
                    now->videoTimeScale == 1'000'000'000 && output.videoTimeScale == 1'000'000'000 &&
                    output.videoTime > now->videoTime && output.videoTime - now->videoTime <= 2 * period * 1e9 &&
                    std::llabs(now->videoTime - DisplayLinkThread::monotonicNanoseconds()) < 5'000'000;
        if (!good && stampsGood) {
            stampsGood = false;
            badNow = now ? now->videoTime : -1;
            badOutput = output.videoTime;
            badAt = DisplayLinkThread::monotonicNanoseconds();
        }
    });
    ASSERT_TRUE(link->start());
    EXPECT_TRUE(link->isRunning());
    std::this_thread::sleep_for(2s);
    link->stop();
    auto times = ticks.snapshot();
    // A loaded machine may make the link skip refreshes, never add any.
    EXPECT_LE(double(times.size()), 2 / period + 2);
    EXPECT_GE(double(times.size()), 0.5 * 2 / period);
    EXPECT_NEAR(medianInterval(times), period, 0.1 * period);
    EXPECT_TRUE(stampsGood) << "now " << badNow << ", output " << badOutput << ", checked at " << badAt;
    DisplayLinkTimeStamp now = link->currentTime();
    EXPECT_EQ(now.flags & kVideoTimeValid, kVideoTimeValid);
    // The monotonic clock in nanoseconds (another clock or unit is off by far more).
    EXPECT_NEAR(double(now.videoTime), double(DisplayLinkThread::monotonicNanoseconds()), 5e7);
}

TEST_F(DisplayLinkTest, StopWaitsForTheCallbackInFlightAndNothingElse) {
    DisplayLinkThread link(60);
    std::atomic<bool> inside{false}, finished{false};
    std::atomic<int> calls{0};
    link.setOutputCallback([&](const DisplayLinkTimeStamp*, const DisplayLinkTimeStamp&) {
        ++calls;
        if (calls == 3) {
            inside = true;
            std::this_thread::sleep_for(150ms);
            finished = true;
        }
    });
    link.start();
    while (!inside) std::this_thread::sleep_for(1ms);
    link.stop();
    EXPECT_TRUE(finished) << "stop returned while the callback still ran";
    EXPECT_FALSE(link.isRunning());
    int after = calls;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls, after) << "no callbacks once stopped";

    // With no callback running, stop does not wait for the link's sleep: a
    // 2 Hz link stopped just after a callback has half a second to sleep, a
    // margin no busy machine eats.
    DisplayLinkThread slow(2);
    std::atomic<int> ticks{0};
    slow.setOutputCallback([&](const DisplayLinkTimeStamp*, const DisplayLinkTimeStamp&) { ++ticks; });
    slow.start();
    while (ticks < 1) std::this_thread::sleep_for(1ms);
    auto begin = std::chrono::steady_clock::now();
    slow.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 250ms) << "a link sleeping 500 ms was waited for";
}

TEST_F(DisplayLinkTest, StartingAgainResumesOnTheNextDeadlineWithoutCatchingUp) {
    DisplayLinkThread link(60);
    Ticks ticks;
    std::mutex outputsMutex;
    std::vector<std::int64_t> outputs;
    outputs.reserve(64);
    link.setOutputCallback([&](const DisplayLinkTimeStamp*, const DisplayLinkTimeStamp& output) {
        ticks.add();
        std::lock_guard lock(outputsMutex);
        if (outputs.size() < outputs.capacity()) outputs.push_back(output.videoTime);
    });
    link.start();
    std::this_thread::sleep_for(200ms);
    link.stop();
    std::this_thread::sleep_for(500ms);  // thirty deadlines missed
    ticks.clear();
    {
        std::lock_guard lock(outputsMutex);
        outputs.clear();
    }
    std::int64_t restarted = DisplayLinkThread::monotonicNanoseconds();
    link.start();
    std::this_thread::sleep_for(150ms);
    link.stop();
    auto times = ticks.snapshot();
    ASSERT_FALSE(times.empty());
    // The next deadline, not one far off (a loaded machine may add a little).
    EXPECT_LE(double(times.front() - restarted), link.refreshPeriod() * 1e9 * 3);
    EXPECT_LE(times.size(), 10u) << "150 ms hold nine periods, not a burst of the missed ones";
    // Each frame for a refresh of its own (a late wake must not bring two for one).
    std::lock_guard lock(outputsMutex);
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        EXPECT_GE(double(outputs[i] - outputs[i - 1]), 0.99 * link.refreshPeriod() * 1e9);
    }
}

TEST_F(DisplayLinkTest, EachStopRunsTheStopCallbackOnTheLinksThreadBeforeItReturns) {
    // A link whose deadlines are far off: a stop that waited for the next
    // one would hang the test rather than pass.
    DisplayLinkThread link(0.01);
    std::thread::id main = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::thread::id> stoppedOn;
    link.setStopCallback([&] {
        std::lock_guard lock(mutex);
        stoppedOn.push_back(std::this_thread::get_id());
    });
    auto stops = [&] {
        std::lock_guard lock(mutex);
        return stoppedOn.size();
    };
    link.start();
    std::this_thread::sleep_for(20ms);  // the thread is asleep until its deadline
    link.stop();
    ASSERT_EQ(stops(), 1u) << "stop returned before the stop callback ran";
    link.stop();
    EXPECT_EQ(stops(), 1u) << "a stopped link has nothing more to let go";
    link.start();
    link.stop();  // before the thread may even have seen the start
    EXPECT_EQ(stops(), 2u);
    std::lock_guard lock(mutex);
    EXPECT_NE(stoppedOn[0], main);
    EXPECT_EQ(stoppedOn[0], stoppedOn[1]) << "always the link's own thread";

    // After a callback in flight, never during it.
    DisplayLinkThread fast(60);
    std::atomic<bool> inside{false}, overlapped{false};
    std::atomic<int> calls{0};
    fast.setOutputCallback([&](const DisplayLinkTimeStamp*, const DisplayLinkTimeStamp&) {
        inside = true;
        ++calls;
        std::this_thread::sleep_for(30ms);
        inside = false;
    });
    fast.setStopCallback([&] { overlapped = overlapped || inside; });
    fast.start();
    while (calls < 1) std::this_thread::sleep_for(1ms);
    fast.stop();
    EXPECT_FALSE(overlapped);
}

TEST_F(DisplayLinkTest, ACallbackMayStopItsOwnLink) {
    DisplayLinkThread link(60);
    std::atomic<int> calls{0};
    link.setOutputCallback([&](const DisplayLinkTimeStamp*, const DisplayLinkTimeStamp&) {
        if (++calls == 2) link.stop();
    });
    link.start();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(link.isRunning());
}

}  // namespace
}  // namespace ov::test
