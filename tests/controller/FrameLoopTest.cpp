// The frame loop against the fake platform: composition time, mouse, events.

#include <gtest/gtest.h>

#include "controller/RunnerFixture.h"
#include "views/RunnerView.h"

#include <thread>

using namespace ov;
using namespace ov::test;
using foundation::Dictionary;
using foundation::Value;
using platform::DisplayLinkTimeStamp;

namespace {

// Builds a display-link stamp for `seconds` with videoTime in nanoseconds over a timescale of
// 10^9. For example, at(2.5) gives videoTime 2'500'000'000, which reads back as 2.5 s. Passing
// valid false clears the flags, so kVideoTimeValid is not set.
DisplayLinkTimeStamp at(double seconds, bool valid = true) {
    return {valid ? platform::kVideoTimeValid : 0, static_cast<std::int64_t>(seconds * 1e9), 1'000'000'000, 1.0, 0};
}

// Only the type is set; the queue tests compare events by pointer identity, so nothing more is
// needed.
foundation::EventRef event(int type) {
    auto e = std::make_shared<foundation::Event>();
    e->type = type;
    return e;
}

}  // namespace

class FrameLoop : public RunnerFixture {
protected:
    // The 400x200 size options matter: the mouse test divides by exactly this content size.
    RunnerController& started() {
        writeBundle({{"net.tarvex.ov.width", 400.0}, {"net.tarvex.ov.height", 200.0}});
        return start();
    }
};

TEST_F(FrameLoop, TheFirstFrameIsAtZeroAndTimeRunsFromThere) {
    auto& r = started();
    // The first valid stamp latches the start time at 100 s, and later frames get stamp minus
    // start. For example, 100 + 1/60 gives 1/60.
    r.frameCallback(nullptr, at(100.0));
    r.frameCallback(nullptr, at(100.0 + 1.0 / 60));
    r.frameCallback(nullptr, at(99.0));  // before the latch: clamps to 0
    ASSERT_EQ(renderer->times.size(), 3u);
    EXPECT_EQ(renderer->times[0], 0.0);
    EXPECT_NEAR(renderer->times[1], 1.0 / 60, 1e-9);
    EXPECT_EQ(renderer->times[2], 0.0);
    EXPECT_EQ(r.startTime(), 100.0);
}

TEST_F(FrameLoop, ALatchedStartTimeOfZeroIsKeptAndInvalidStampsAreZero) {
    auto& r = started();
    // An invalid stamp reads as time 0, and being the first, it is latched as the start.
    r.frameCallback(nullptr, at(5.0, /*valid=*/false));
    EXPECT_EQ(r.startTime(), 0.0) << "an invalid first stamp latches 0";
    r.frameCallback(nullptr, at(2.5));
    EXPECT_EQ(r.startTime(), 0.0) << "0 counts as latched";
    EXPECT_EQ(renderer->times, (std::vector<double>{0.0, 2.5}));
    // With the start at 3 s, an invalid stamp reads as 0, and 0 - 3 clamps to 0 as in the test
    // above.
    r.setStartTime(3.0);
    r.frameCallback(nullptr, at(1.0, false));
    EXPECT_EQ(renderer->times.back(), 0.0);
}

TEST_F(FrameLoop, MouseIsNormalisedAgainstTheWindowOriginAndTheContentSize) {
    auto& r = started();
    foundation::Rect frame = r.appWindow()->frame();  // content 400x200 under a 22-point title bar
    struct Case {
        foundation::Point mouse;
        foundation::Point expected;
    };
    // Each result is the offset from the origin divided by the 400x200 size, with no clamping. For
    // example, -40/400 and -20/200 both give -0.1, and 800/400 gives 2.
    const Case cases[] = {
        {{frame.origin.x, frame.origin.y}, {0, 0}},
        {{frame.origin.x + 400, frame.origin.y + 200}, {1, 1}},
        {{frame.origin.x - 40, frame.origin.y - 20}, {-0.1, -0.1}},
        {{frame.origin.x + 800, frame.origin.y + 100}, {2, 0.5}},
    };
    for (const auto& c : cases) {
        app.mouse = c.mouse;
        // Each case renders one frame, and the frame's last recorded arguments carry the mouse
        // location.
        r.frameCallback(nullptr, at(1));
        const Value* location = renderer->arguments.back().find("QCRuntimeMouseLocationKey");
        ASSERT_TRUE(location && location->point());
        EXPECT_NEAR(location->point()->x, c.expected.x, 1e-9);
        EXPECT_NEAR(location->point()->y, c.expected.y, 1e-9);
    }
}

TEST_F(FrameLoop, OneQueuedEventPerFrameOldestFirst) {
    auto& r = started();
    auto a = event(foundation::EventType::KeyDown), b = event(foundation::EventType::MouseMoved),
         c = event(foundation::EventType::KeyUp);
    // All three events are queued before any frame renders; each frame then takes exactly one of
    // them.
    for (const auto& e : {a, b, c}) r.runnerView()->handleEvent(e);
    for (int i = 0; i < 4; ++i) r.frameCallback(nullptr, at(i));
    ASSERT_EQ(renderer->arguments.size(), 4u);
    EXPECT_EQ(renderer->arguments[0].find("QCRuntimeEventKey")->event(), a);
    EXPECT_EQ(renderer->arguments[1].find("QCRuntimeEventKey")->event(), b);
    EXPECT_EQ(renderer->arguments[2].find("QCRuntimeEventKey")->event(), c);
    EXPECT_FALSE(renderer->arguments[3].contains("QCRuntimeEventKey")) << "an empty queue carries no event";
    EXPECT_TRUE(renderer->arguments[3].contains("QCRuntimeMouseLocationKey")) << "refreshed every frame";
}

TEST_F(FrameLoop, EveryFrameIsFlushedAndTheDisplayLinkDrivesIt) {
    auto& r = started();
    ASSERT_TRUE(app.displayLink);
    // Firing the fake link is what calls frameCallback, so each fire adds one render time and one
    // context flush.
    app.displayLink->fire();
    app.displayLink->fire();
    EXPECT_EQ(renderer->times.size(), 2u);
    EXPECT_EQ(static_cast<platform::fake::FakeContext*>(r.glContext())->flushes, 2);
}

TEST_F(FrameLoop, FramesOnEitherThreadGetTheContext) {
    auto& r = started();
    // The first and last frames run off the main thread and the middle one on it; contextRefused
    // stays 0 only if every one of them got the context.
    std::thread link([&] { r.frameCallback(nullptr, at(1)); });
    link.join();
    r.frameCallback(nullptr, at(2));  // a flag frame on the main thread
    std::thread again([&] { r.frameCallback(nullptr, at(3)); });
    again.join();
    EXPECT_EQ(renderer->contextRefused, 0);
    EXPECT_EQ(renderer->times.size(), 3u);
}

TEST_F(FrameLoop, AnUnlaidViewGivesTheOriginNotInfinities) {
    auto& r = started();
    // A zero-sized view would make the normalisation divide by zero; the expected point is the
    // origin instead.
    r.runnerView()->view().setFrame({{0, 0}, {0, 0}});
    app.mouse = {500, 500};
    r.frameCallback(nullptr, at(1));
    EXPECT_EQ(*renderer->arguments.back().find("QCRuntimeMouseLocationKey"), Value(foundation::Point{0, 0}));
}

TEST_F(FrameLoop, ClosingTheMainWindowQuits) {
    auto& r = started();
    // The window's delegate is called directly, as the window itself would call it on close.
    static_cast<platform::fake::FakeWindow*>(r.appWindow())->delegate()->windowWillClose(*r.appWindow());
    EXPECT_TRUE(app.terminated);
}

TEST_F(FrameLoop, ProtocolFramesExchangeTheDictionaries) {
    writeBundle({}, "", "<key>protocols</key><array><string>net.tarvex.OvreliaApplication</string></array>"
                        "<key>rootPatch</key><dict/>");
    auto& r = start();
    Dictionary request{{"windowFrame", Dictionary{{"x", 5}, {"y", 5}, {"w", 300}, {"h", 200}}}};
    // The renderer publishes a window output before the frame; the frame must exchange it for the
    // controller's own input dictionaries.
    renderer->outputs.set("_protocolOutput_NSWindow", request);
    r.frameCallback(nullptr, at(1));
    ASSERT_TRUE(renderer->inputs.find("_protocolInput_NSWindow"));
    ASSERT_TRUE(renderer->inputs.find("_protocolInput_NSApplication"));
    EXPECT_EQ(*renderer->inputs.find("_protocolInput_NSWindow"), Value(r.winDictInput()));
    EXPECT_EQ(*renderer->inputs.find("_protocolInput_NSApplication"), Value(r.appDictInput()));
    ASSERT_TRUE(r.winDictOutput().dictionary());
    EXPECT_TRUE(r.winDictOutput().dictionary()->sharesStorageWith(request)) << "the snapshot is shared, not copied";
    EXPECT_TRUE(r.appDictOutput().isNull()) << "no application output published";
    r.frameCallback(nullptr, at(2));
    // Runs the main-thread work the frames posted, which is where the lockout is counted.
    app.drainPosted();
    // The frame request arms a lockout of 7 that each later pass counts down.
    EXPECT_EQ(r.motionLockout(), 7u) << "frames before the pass share one pass";
    r.frameCallback(nullptr, at(3));
    app.drainPosted();
    EXPECT_EQ(r.motionLockout(), 6u);
}

TEST_F(FrameLoop, EscapeQuitsOnlyWithTheOptionAndDropsReachTheController) {
    for (bool option : {false, true}) {
        // The flag is reset because the previous iteration may have terminated the fake app.
        app.terminated = false;
        writeBundle({{"net.tarvex.ov.escToExit", option}});
        auto& r = start();
        auto escape = std::make_shared<foundation::Event>();
        escape->type = foundation::EventType::KeyDown;
        // A lone ESC character in both character fields, so either field identifies the key.
        escape->characters = escape->charactersIgnoringModifiers = "\x1b";
        r.runnerView()->handleEvent(escape);
        EXPECT_EQ(app.terminated, option);
        EXPECT_EQ(r.runnerView()->nextQueuedEvent(), escape) << "queued either way";
    }
    // The controller left by the last iteration, with the escape option on.
    auto& r = *controller;
    std::size_t frames = renderer->times.size();
    r.runnerView()->filesDropped({"/tmp/a", "/tmp/b"});
    EXPECT_EQ(renderer->times.size(), frames + 1) << "the drop renders its frame";
}
