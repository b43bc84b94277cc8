// Running unattended on the fake platform: what the service manager hears,
// the screen kept awake, the cursor hidden while the pointer rests.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "controller/ProtocolKeys.h"
#include "controller/RunnerFixture.h"
#include "payload/Options.h"

using namespace ov;
using namespace ov::test;
using foundation::Dictionary;
using payload::Option;
using payload::optionRow;

namespace {


// Longer than the rest the tests ask for; a moved pointer resets the clock,
// so only the waits below depend on it.
constexpr auto kRest = std::chrono::milliseconds(80);
// 0.05 s of rest is asked for; kRest (80 ms) is longer, so sleeping kRest always passes it.
constexpr double kRestSeconds = 0.05;

class Unattended : public RunnerFixture {
protected:
    // Unlike startAfresh, runs the posted start-up work through runPosted and keeps any earlier
    // controller's posted work.
    RunnerController& started(Dictionary options, const std::string& composition = "") {
        writeBundle(options, "", composition);
        auto& r = start();
        app.runPosted();
        return r;
    }
    // Frame n sits at n × 16,666,667 on a timescale of 1,000,000,000, about sixty frames a second;
    // at(3) is 50,000,001.
    platform::DisplayLinkTimeStamp at(int frame) const { return {platform::kVideoTimeValid, frame * 16'666'667LL, 1'000'000'000, 1.0, 0}; }
    // One protocol frame asking (or not) to hide the mouse, then its pass.
    void pass(RunnerController& r, bool hideMouse) {
        // The renderer publishes this output on the next frame. ++frame_ gives each pass a later
        // timestamp.
        renderer->outputs.set(ProtocolKey::ApplicationOutput, Dictionary{{std::string(ProtocolKey::HideMouse), hideMouse}});
        r.frameCallback(nullptr, at(++frame_));
        app.runPosted();
    }
    void movePointer() {
        // Moves the fake pointer and runs delayed work, so the rest timer sees the movement.
        app.mouse.x += 5;
        app.runDelayed();
    }
    bool cursorVisible() const { return app.services.cursorVisible; }
    int frame_ = 0;
};

TEST_F(Unattended, TheServiceManagerHearsReadyAfterTheFirstFrameAndStoppingAtTheEnd) {
    auto& r = started({});
    EXPECT_TRUE(app.serviceManagerFake.states().empty()) << "nothing is on screen before the first frame";
    ASSERT_TRUE(app.displayLink);
    // Two link frames and one direct frame still yield a single READY.
    app.displayLink->fire();
    app.displayLink->fire();
    r.frameCallback(nullptr, at(3));
    EXPECT_EQ(app.serviceManagerFake.states(), std::vector<std::string>{"READY=1"});
    r.applicationWillTerminate();
    EXPECT_EQ(app.serviceManagerFake.states(), (std::vector<std::string>{"READY=1", "STOPPING=1"}));
}

TEST_F(Unattended, TheWatchdogHearsFromAFrameLoopThatProgressesOrIsPausedOnPurpose) {
    app.serviceManagerFake.watchdog = 10;
    started({});
    ASSERT_TRUE(app.displayLink);
    auto watchdogs = [&] {
        auto states = app.serviceManagerFake.states();
        return std::count(states.begin(), states.end(), "WATCHDOG=1");
    };
    // A running link that has drawn nothing yet earns no watchdog ping.
    app.runDelayed();
    EXPECT_EQ(watchdogs(), 0) << "a running link that drew nothing yet";
    app.displayLink->fire();
    app.runDelayed();
    EXPECT_EQ(watchdogs(), 1);
    app.runDelayed();
    app.runDelayed();
    // No frame since the last check, yet the link still runs: no ping.
    EXPECT_EQ(watchdogs(), 1) << "a frame loop stuck in its frame must not be vouched for";
    app.displayLink->stop();  // paused, as while hidden
    app.runDelayed();
    // A stopped link counts as paused on purpose and is pinged again.
    EXPECT_EQ(watchdogs(), 2);
}

TEST_F(Unattended, WithoutAWatchdogNothingIsScheduled) {
    started({});
    app.displayLink->fire();
    app.runDelayed();
    EXPECT_EQ(app.serviceManagerFake.states(), std::vector<std::string>{"READY=1"});
}

TEST_F(Unattended, TheScreenIsKeptAwakeFromStartToTerminationOnlyWhenAsked) {
    auto& plain = started({});
    plain.applicationWillTerminate();
    // app.called matches by prefix, so this checks that no screen-saver call happened at all.
    EXPECT_FALSE(app.called("screenSaver."));

    // startAfresh replaces the terminated controller.
    auto& r = startAfresh({{std::string(optionRow(Option::InhibitScreensaver).key), true}}, "");
    EXPECT_TRUE(app.services.screenSaverInhibited);
    r.applicationWillTerminate();
    EXPECT_FALSE(app.services.screenSaverInhibited);
}

TEST_F(Unattended, TheCursorHidesAfterThePointerRestsAndReturnsWhenItMoves) {
    started({{std::string(optionRow(Option::HideCursorAfter).key), kRestSeconds}});
    movePointer();
    EXPECT_TRUE(cursorVisible());
    std::this_thread::sleep_for(kRest);
    app.runDelayed();
    EXPECT_FALSE(cursorVisible()) << "rested longer than asked";
    movePointer();
    EXPECT_TRUE(cursorVisible());
    // The cursor was hidden exactly once during the rest.
    EXPECT_EQ(std::count(app.calls.begin(), app.calls.end(), "cursor.hide"), 1);
}

TEST_F(Unattended, ZeroSecondsHidesTheCursorForGood) {
    // With zero seconds the cursor hides at start-up, and moving the pointer does not bring it
    // back.
    started({{std::string(optionRow(Option::HideCursorAfter).key), 0.0}});
    EXPECT_FALSE(cursorVisible());
    movePointer();
    EXPECT_FALSE(cursorVisible());
}

TEST_F(Unattended, TheCompositionsRequestAndARestingPointerEachKeepTheCursorHidden) {
    // The cursor shows only when neither the composition asks to hide it nor the pointer has
    // rested.
    auto& r = started({{std::string(optionRow(Option::HideCursorAfter).key), kRestSeconds}}, kProtocolComposition);
    movePointer();
    pass(r, false);
    EXPECT_TRUE(cursorVisible());
    pass(r, true);
    movePointer();
    EXPECT_FALSE(cursorVisible()) << "moving does not override the composition";
    std::this_thread::sleep_for(kRest);
    app.runDelayed();
    pass(r, false);
    EXPECT_FALSE(cursorVisible()) << "the composition letting go does not override a resting pointer";
    movePointer();
    EXPECT_TRUE(cursorVisible());
}

class FrozenPicture : public Unattended {
protected:
    // Assumes the fake platform's context type.
    platform::fake::FakeContext& context(RunnerController& r) {
        return *static_cast<platform::fake::FakeContext*>(r.glContext());
    }
    // Link frames over `seconds` of video time, the picture changing every
    // `changeEvery` frames (0: never).
    void play(RunnerController& r, double seconds, int changeEvery = 0) {
        // Fires seconds × 60 link frames. For 1.5 s with changeEvery 30, that is 90 frames with
        // the pixel changed at frames 0, 30 and 60.
        for (int i = 0; i < static_cast<int>(seconds * 60); ++i) {
            if (changeEvery && i % changeEvery == 0) ++context(r).pixel;
            app.displayLink->fire();
        }
        // Runs the work the frames posted, such as a termination after a freeze.
        app.runPosted();
    }
    static Dictionary after(double seconds) { return {{std::string(optionRow(Option::FrozenAfter).key), seconds}}; }
};

TEST_F(FrozenPicture, APictureThatStopsChangingEndsTheAppWithAFailure) {
    auto& r = started(after(2));
    // The picture changes for 1.5 s, stays still for 1.5 s, then 1 s more. Only the third call
    // takes the stillness past the 2 s allowed.
    play(r, 1.5, 30);
    EXPECT_FALSE(r.pictureFroze());
    play(r, 1.5);
    EXPECT_FALSE(r.pictureFroze()) << "still for 1.5 s of the 2 allowed";
    play(r, 1);
    EXPECT_TRUE(r.pictureFroze());
    EXPECT_TRUE(app.called("app.terminate"));
    // About 4 s are played, so at most 6 reads means roughly one a second.
    EXPECT_LE(context(r).pixelReads.load(), 6) << "about once a second, not every frame";
}

TEST_F(FrozenPicture, APictureThatKeepsChangingOrDeclaresItselfStillPlaysOn) {
    auto& r = started(after(2));
    // Six seconds, changing every 45 frames.
    play(r, 6, 45);
    EXPECT_FALSE(r.pictureFroze());

    // Set before startAfresh, because each renderer copies initialUserInfo when it is created.
    initialUserInfo.set("net.tarvex.ov.static", true);
    auto& still = startAfresh(after(2), "");
    play(still, 6);
    EXPECT_FALSE(still.pictureFroze());
    EXPECT_EQ(context(still).pixelReads.load(), 0) << "a still picture is never looked at";
}

TEST_F(FrozenPicture, TimeSpentPausedDoesNotCountAsStandingStill) {
    auto& r = started(after(2));
    play(r, 1.5);
    app.displayLink->stop();  // paused, as while hidden: nothing is drawn
    // Jumps ten seconds of video time while the link is stopped.
    app.displayLink->now.videoTime += 10'000'000'000LL;
    app.displayLink->start();
    play(r, 1);
    EXPECT_FALSE(r.pictureFroze()) << "one second of the same picture since playing resumed";
    play(r, 1.5);
    EXPECT_TRUE(r.pictureFroze());
}

TEST_F(Unattended, KioskStandsForFullScreenAboveEverythingCursorHiddenScreenAwakeAndNoEscape) {
    const std::string kiosk(optionRow(Option::Kiosk).key), escape(optionRow(Option::EscToExit).key),
        hideAfter(optionRow(Option::HideCursorAfter).key);
    auto pressEscape = [](RunnerController& r) {
        auto key = std::make_shared<foundation::Event>();
        key->type = foundation::EventType::KeyDown;
        // The Escape character, as both character fields.
        key->characters = key->charactersIgnoringModifiers = "\x1b";
        r.runnerView()->handleEvent(key);
    };
    auto& r = started({{kiosk, true}, {escape, true}});
    EXPECT_TRUE(r.isFullScreen());
    EXPECT_EQ(r.appWindow()->level(), app.services.shieldingWindowLevel());
    EXPECT_FALSE(cursorVisible());
    EXPECT_TRUE(app.services.screenSaverInhibited);
    pressEscape(r);
    EXPECT_FALSE(app.terminated) << "Escape never quits a kiosk";

    // What the bundle says itself stands. (A new process: its cursor shows.)
    app.services.cursorVisible = true;
    auto& own = startAfresh({{kiosk, true}, {hideAfter, 5.0}}, "");
    // An explicit HideCursorAfter of 5 s replaces the kiosk's immediate hiding.
    EXPECT_TRUE(cursorVisible()) << "hidden after five seconds, not at once";
    EXPECT_TRUE(own.isFullScreen());
}

class ScreenChoice : public Unattended {
protected:
    void SetUp() override {
        // Three screens in a row: main at 0, HDMI-1 at 1440 and DP-2 at 2720.
        app.screenList = {{{{0, 0}, {1440, 900}}, "main"}, {{{1440, 0}, {1280, 800}}, "HDMI-1"}, {{{2720, 0}, {800, 600}}, "DP-2"}};
    }
    std::vector<std::string> fullScreenCalls() const {
        std::vector<std::string> out;
        for (const auto& call : app.calls) {
            // Keeps only full-screen enter and exit calls, matched by prefix.
            if (call.rfind("view.enterFullScreenMode", 0) == 0 || call.rfind("view.exitFullScreenMode", 0) == 0) out.push_back(call);
        }
        return out;
    }
    // An empty name or a negative index leaves that option out.
    static Dictionary options(const std::string& name, std::int64_t index = -1) {
        Dictionary d{{std::string(optionRow(Option::FullScreen).key), true}};
        if (!name.empty()) d.set(optionRow(Option::ScreenName).key, name);
        if (index >= 0) d.set(optionRow(Option::Screen).key, index);
        return d;
    }
};

TEST_F(ScreenChoice, FullScreenAtLaunchTakesTheScreenByNameOrFallsBackToItsNumberWithOneLine) {
    struct Case {
        std::string name;
        std::int64_t index;
        std::string screen;
        bool logs;
    };
    const Case cases[] = {
        {"DP-2", -1, "DP-2", false},
        {"DP-2", 1, "DP-2", false},     // the name wins over the number
        {"VGA-9", 1, "HDMI-1", true},   // absent: the numbered one
        {"VGA-9", -1, "main", true},    // absent, no number: the primary one
        {"", 2, "DP-2", false},
        {"", 7, "main", false},         // a number naming no screen: the primary one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " / " + std::to_string(c.index));
        app.calls.clear();
        // A fresh controller per case; `logged` holds only this start's stderr.
        auto& r = startAfresh(options(c.name, c.index), "");
        EXPECT_EQ(fullScreenCalls(), std::vector<std::string>{"view.enterFullScreenMode " + c.screen});
        EXPECT_TRUE(r.isFullScreen());
        EXPECT_EQ(logged.find("no screen named") != std::string::npos, c.logs) << logged;
    }
}

TEST_F(ScreenChoice, FullScreenLeavesAScreenThatGoesAndReturnsWhenItComesBack) {
    auto& r = started(options("HDMI-1"));
    // Keeps the HDMI-1 entry so it can be restored later.
    auto hdmi = app.screenList[1];
    app.calls.clear();
    app.screenList.erase(app.screenList.begin() + 1);
    // HDMI-1 is gone, so full screen moves to main. Restoring it moves back to HDMI-1.
    r.applicationDidChangeScreenParameters();
    app.screenList.push_back(hdmi);
    r.applicationDidChangeScreenParameters();
    r.applicationDidChangeScreenParameters();  // nothing moved: full screen stays put
    EXPECT_EQ(fullScreenCalls(),
              (std::vector<std::string>{"view.enterFullScreenMode main", "view.enterFullScreenMode HDMI-1"}));
    EXPECT_TRUE(r.isFullScreen());
}

TEST_F(ScreenChoice, AProtocolCompositionIsFullScreenFromLaunchUntilItAsksOtherwise) {
    auto& r = started(options("DP-2"), kProtocolComposition);
    EXPECT_TRUE(r.isFullScreen());
    // No "windowFullscreen" in the output, so the launch option stands.
    pass(r, false);  // no "windowFullscreen": the launch option stands
    EXPECT_TRUE(r.isFullScreen());
    // An explicit false from the composition leaves full screen.
    renderer->outputs.set(ProtocolKey::WindowOutput, Dictionary{{std::string(ProtocolKey::WindowFullscreen), false}});
    r.frameCallback(nullptr, at(++frame_));
    app.runPosted();
    EXPECT_FALSE(r.isFullScreen());
}

}  // namespace
