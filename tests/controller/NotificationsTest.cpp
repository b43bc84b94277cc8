// Notifications, drops, screen changes, view resizes and help on the fake
// platform: what each renders, and the state of the link afterwards.

#include <gtest/gtest.h>

#include <functional>

#include "controller/RunnerFixture.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"

using namespace ov;
using namespace ov::test;
using foundation::Dictionary;
using foundation::Rect;
using foundation::Value;
using platform::DisplayLinkTimeStamp;

namespace {


// Nanoseconds per second. Link times set below as n * kSecond read back as n seconds, so 9 *
// kSecond is compared with 9.0.
constexpr std::int64_t kSecond = 1'000'000'000;

class Notifications : public RunnerFixture {
protected:
    // Each call replaces the controller with a fresh one that runs the protocol composition, so
    // the protocol input dictionaries exist in every test.
    RunnerController& started(Dictionary options = {}) { return startAfresh(options, kProtocolComposition); }
    platform::fake::FakeDisplayLink& link() { return *app.displayLink; }
    // One frame of the link's own, as its thread would render it.
    void linkFrame() {
        link().fire();
        // Draining runs the main-thread work the link frame posted, as a real frame would have it
        // run after the render.
        app.drainPosted();
    }
    platform::Window& window() { return *controller->appWindow(); }
    // The value of `key` in the frame `index` saw, in either input dictionary.
    const Value* seen(std::size_t index, std::string_view key) const {
        for (const char* port : {"_protocolInput_NSApplication", "_protocolInput_NSWindow"}) {
            const Value* d = renderer->frameInputs.at(index).find(port);
            if (const Value* v = d && d->dictionary() ? d->dictionary()->find(key) : nullptr) return v;
        }
        return nullptr;
    }
    // The frames, from `from` on, that saw `key`.
    std::vector<std::size_t> framesWith(std::string_view key, std::size_t from = 0) const {
        std::vector<std::size_t> frames;
        for (std::size_t i = from; i < renderer->frameInputs.size(); ++i)
            if (seen(i, key)) frames.push_back(i);
        return frames;
    }
};

// These values sort handlers by how they leave the link: Plain and Resuming leave it running. The
// two Pausing kinds stop it only when the pause option is on, and only WithSnapshot records a new
// pause time. WindowResign leaves it as it was and records a snapshot.
enum class Procedure { Plain, PausingWithSnapshot, PausingWithoutSnapshot, Resuming, WindowResign };

struct Handler {
    const char* key;
    Procedure procedure;
    std::function<void(RunnerController&, platform::Window&)> call;
};

// Each key is also the flag name the handler sets in the input dictionaries, so `seen` can find it
// by that name.
const Handler kHandlers[] = {
    {"applicationWillHide", Procedure::PausingWithSnapshot, [](auto& r, auto&) { r.applicationWillHide(); }},
    {"applicationDidHide", Procedure::PausingWithoutSnapshot, [](auto& r, auto&) { r.applicationDidHide(); }},
    {"applicationWillUnhide", Procedure::Resuming, [](auto& r, auto&) { r.applicationWillUnhide(); }},
    {"applicationDidUnhide", Procedure::Plain, [](auto& r, auto&) { r.applicationDidUnhide(); }},
    {"applicationWillBecomeActive", Procedure::Resuming, [](auto& r, auto&) { r.applicationWillBecomeActive(); }},
    {"applicationDidBecomeActive", Procedure::Plain, [](auto& r, auto&) { r.applicationDidBecomeActive(); }},
    {"applicationWillResignActive", Procedure::PausingWithSnapshot,
     [](auto& r, auto&) { r.applicationWillResignActive(); }},
    {"applicationDidResignActive", Procedure::PausingWithoutSnapshot,
     [](auto& r, auto&) { r.applicationDidResignActive(); }},
    {"windowWillMove", Procedure::Plain, [](auto& r, auto& w) { r.windowWillMove(w); }},
    {"windowDidMove", Procedure::Plain, [](auto& r, auto& w) { r.windowDidMove(w); }},
    {"windowWillResize", Procedure::Plain, [](auto& r, auto& w) { r.windowWillResizeToSize(w, {300, 200}); }},
    {"windowDidResize", Procedure::Plain, [](auto& r, auto& w) { r.windowDidResize(w); }},
    {"windowDidBecomeKey", Procedure::Plain, [](auto& r, auto& w) { r.windowDidBecomeKey(w); }},
    {"windowDidBecomeMain", Procedure::Plain, [](auto& r, auto& w) { r.windowDidBecomeMain(w); }},
    {"windowDidResignKey", Procedure::WindowResign, [](auto& r, auto& w) { r.windowDidResignKey(w); }},
    {"windowDidResignMain", Procedure::WindowResign, [](auto& r, auto& w) { r.windowDidResignMain(w); }},
    {"windowWillMiniaturize", Procedure::Plain, [](auto& r, auto& w) { r.windowWillMiniaturize(w); }},
    {"windowDidMiniaturize", Procedure::Plain, [](auto& r, auto& w) { r.windowDidMiniaturize(w); }},
    {"windowDidExpose", Procedure::Plain, [](auto& r, auto& w) { r.windowDidExpose(w); }},
    {"windowDidChangeScreen", Procedure::Plain, [](auto& r, auto& w) { r.windowDidChangeScreen(w); }},
};

}  // namespace

TEST_F(Notifications, EachHandlerRendersItsFlagInExactlyOneFrameAndLeavesTheLinkAsItsProcedureSays) {
    // Running with the option off or on, and paused (which needs the option).
    const std::pair<bool, bool> states[] = {{false, true}, {true, true}, {true, false}};
    for (auto [pauseOption, runningBefore] : states) {
        for (const Handler& h : kHandlers) {
            std::string trace = std::string(h.key) + (runningBefore ? ", running" : ", stopped") +
                                (pauseOption ? ", pause when unfocused" : "");
            SCOPED_TRACE(trace);
            // A fresh controller each time, so one handler's effect on the link or the snapshot
            // cannot leak into the next.
            started({{"net.tarvex.ov.pauseWhenUnfocused", pauseOption}});
            auto& r = *controller;
            // One link frame first, so the start time is latched before anything is measured.
            linkFrame();
            // Paused at 5 s.
            link().now.videoTime = 5 * kSecond;
            // Resigning at 5 s stops the link and records the snapshot that the stopped cases rely
            // on.
            if (!runningBefore) r.applicationWillResignActive();
            link().now.videoTime = 9 * kSecond;
            std::size_t first = renderer->frameInputs.size();
            h.call(r, window());

            ASSERT_EQ(renderer->frameInputs.size(), first + 1) << "one frame, rendered by the handler";
            EXPECT_EQ(*seen(first, h.key), Value(true));
            EXPECT_EQ(r.appDictInput().find(h.key), nullptr) << "removed after its frame";
            EXPECT_EQ(r.winDictInput().find(h.key), nullptr);

            // Pausing handlers stop the link only under the option, and a window resign keeps
            // whatever state it found. Every other handler ends with the link running.
            bool runningAfter = true;
            if (h.procedure == Procedure::PausingWithSnapshot || h.procedure == Procedure::PausingWithoutSnapshot)
                runningAfter = !pauseOption;
            if (h.procedure == Procedure::WindowResign) runningAfter = runningBefore;
            EXPECT_EQ(link().isRunning(), runningAfter);

            // The frame's time: the link's now, or the snapshot for handlers
            // that keep a stopped link stopped.
            bool atSnapshot = !runningBefore && h.procedure != Procedure::Plain && h.procedure != Procedure::Resuming;
            DisplayLinkTimeStamp pause = r.pauseTime();
            bool snapshots = h.procedure == Procedure::PausingWithSnapshot || h.procedure == Procedure::WindowResign;
            if (runningBefore && snapshots) {
                EXPECT_EQ(pause.videoTime, 9 * kSecond) << "a new snapshot";
            }
            if (!runningBefore) {
                EXPECT_EQ(pause.videoTime, 5 * kSecond) << "the snapshot kept";
            }
            // startTime is read after the handler, so a resuming handler's shift of the start is
            // already included.
            double expected = (atSnapshot ? 5.0 : 9.0) - r.startTime();
            EXPECT_DOUBLE_EQ(renderer->times.back(), expected);

            // A stopped link renders no more frames, so the flag can only be checked for absence
            // when it runs.
            if (runningAfter) {
                linkFrame();
                EXPECT_EQ(seen(renderer->frameInputs.size() - 1, h.key), nullptr) << "gone in the next frame";
            }
        }
    }
}

TEST_F(Notifications, APausedCompositionResumesAtTheTimeItStopped) {
    auto& r = started({{"net.tarvex.ov.pauseWhenUnfocused", true}});
    link().now.videoTime = 10 * kSecond;
    linkFrame();  // composition time 0 here
    linkFrame();
    double before = renderer->times.back();
    r.applicationWillResignActive();
    r.applicationDidResignActive();
    r.windowDidResignKey(window());
    EXPECT_FALSE(link().isRunning());
    EXPECT_NEAR(renderer->times.back(), before + 1.0 / 60, 1e-9) << "the flag frames render at the moment it stopped";
    // Two seconds away.
    link().now.videoTime += 2 * kSecond;
    // The first resuming handler after a pause moves the start forward by the two seconds away, so
    // the composition time carries on from where it stopped.
    r.applicationWillBecomeActive();
    r.applicationDidBecomeActive();
    EXPECT_TRUE(link().isRunning());
    linkFrame();
    EXPECT_NEAR(renderer->times.back(), before + 1.0 / 60, 1e-9) << "the two seconds are not counted";

    // Hidden and inactive together: only the first resuming handler shifts.
    r.applicationWillHide();
    r.applicationWillResignActive();
    double start = r.startTime();
    link().now.videoTime += 3 * kSecond;
    // The link was stopped for 3 s, so the start moves by exactly 3.
    r.applicationWillUnhide();
    EXPECT_DOUBLE_EQ(r.startTime(), start + 3);
    r.applicationWillBecomeActive();
    EXPECT_DOUBLE_EQ(r.startTime(), start + 3) << "the link was running again";

    // A plain notification while paused starts rendering without a shift.
    r.applicationWillResignActive();
    link().now.videoTime += 4 * kSecond;
    // A plain notification restarts the link without shifting the start. The later becomeActive
    // finds it running, so it does not shift either.
    r.windowDidChangeScreen(window());
    EXPECT_TRUE(link().isRunning());
    start = r.startTime();
    r.applicationWillBecomeActive();
    EXPECT_DOUBLE_EQ(r.startTime(), start);
}

TEST_F(Notifications, WithoutTheOptionRenderingNeverStops) {
    auto& r = started();
    linkFrame();
    double start = r.startTime();
    // Without the option, resigning neither stops the link nor takes a snapshot, so becoming
    // active has nothing to shift.
    r.applicationWillResignActive();
    r.applicationDidResignActive();
    EXPECT_TRUE(link().isRunning());
    link().now.videoTime += 2 * kSecond;
    r.applicationWillBecomeActive();
    EXPECT_DOUBLE_EQ(r.startTime(), start);
}

TEST_F(Notifications, WithoutADisplayLinkFlagFramesRenderAtTimeZero) {
    // With no display link there is no stamp to read, so each flag frame renders at time 0.
    app.displayLinkExists = false;
    auto& r = started();
    r.applicationWillResignActive();
    r.applicationWillBecomeActive();
    r.windowDidResignKey(window());
    ASSERT_EQ(renderer->times.size(), 3u);
    for (double t : renderer->times) EXPECT_EQ(t, 0.0);
    // Index 1 is the frame of the second call, since each handler renders exactly one frame.
    EXPECT_EQ(*seen(1, "applicationWillBecomeActive"), Value(true));
}

TEST_F(Notifications, GeometryComesFromTheWindowFrameAndTheContentView) {
    auto& r = started();
    // The window is 622 high but the expected height is 600: height comes from the content view
    // below the title bar, while x, y and width come from the window frame.
    window().setFrame({{100, 200}, {800, 622}}, true, false);
    std::size_t first = renderer->frameInputs.size();
    r.windowDidMove(window());
    const char* keys[] = {"windowXPosition", "windowYPosition", "windowWidth", "windowHeight"};
    const float expected[] = {100, 200, 800, 600};
    for (int i = 0; i < 4; ++i) {
        const Value* v = r.winDictInput().find(keys[i]);
        ASSERT_TRUE(v) << keys[i];
        EXPECT_EQ(*v, Value(expected[i])) << keys[i] << ": a single-precision number";
        EXPECT_EQ(*seen(first, keys[i]), Value(expected[i])) << "already in the windowDidMove frame";
    }
    // Ten points to the right: only x changes.
    window().setFrame({{110, 200}, {800, 622}}, true, false);
    // windowDidResize refreshes the same four values; after the move, only x differs.
    r.windowDidResize(window());
    EXPECT_EQ(*r.winDictInput().find("windowXPosition"), Value(110.0f));
    EXPECT_EQ(*r.winDictInput().find("windowWidth"), Value(800.0f));
}

TEST_F(Notifications, OtherWindowsAreIgnored) {
    auto& r = started();
    // A second window that is not the controller's; every handler below must leave it unanswered.
    auto panel = app.createWindow({{0, 0}, {300, 400}}, platform::kTitledWindowMask, true);
    std::size_t frames = renderer->frameInputs.size();
    app.calls.clear();
    r.windowDidMove(*panel);
    r.windowDidResize(*panel);
    r.windowDidResignKey(*panel);
    r.windowWillClose(*panel);
    // The proposed size comes back as given and nothing renders, so the handler neither vetoes nor
    // adjusts it.
    EXPECT_EQ(r.windowWillResizeToSize(*panel, {320, 240}), (foundation::Size{320, 240}));
    EXPECT_EQ(renderer->frameInputs.size(), frames);
    EXPECT_FALSE(app.terminated);
    EXPECT_FALSE(app.called("displayLink.stop"));
    // The main window's proposal comes back unchanged too.
    EXPECT_EQ(r.windowWillResizeToSize(window(), {640, 480}), (foundation::Size{640, 480}));
}

TEST_F(Notifications, ClosingTheWindowRendersItsFrameThenTheTerminateFrameAndQuits) {
    auto& r = started();
    linkFrame();
    std::size_t first = renderer->frameInputs.size();
    // Closing renders two frames: the first carries only windowWillClose and the second only
    // applicationWillTerminate. The link is stopped afterwards.
    r.windowWillClose(window());
    EXPECT_TRUE(app.terminated);
    EXPECT_FALSE(link().isRunning());
    ASSERT_EQ(renderer->frameInputs.size(), first + 2);
    EXPECT_TRUE(seen(first, "windowWillClose"));
    EXPECT_FALSE(seen(first, "applicationWillTerminate"));
    EXPECT_TRUE(seen(first + 1, "applicationWillTerminate"));
    EXPECT_FALSE(seen(first + 1, "windowWillClose"));
}

TEST_F(Notifications, TerminatingKeepsWhatTheLastFrameAsksToSave) {
    auto& r = started();
    // The composition saves its state in the frame that sees the flag.
    renderer->outputs.set("_protocolOutput_NSApplication",
                          Dictionary{{"applicationPreferences", Dictionary{{"lastScene", 4}}}});
    app.terminate();
    EXPECT_FALSE(link().isRunning());
    EXPECT_EQ(framesWith("applicationWillTerminate").size(), 1u);
    auto onDisk = foundation::readPropertyList(*foundation::readFile(dir.file("prefs.plist")));
    ASSERT_TRUE(onDisk.value && onDisk.value->dictionary());
    EXPECT_EQ(*onDisk.value->dictionary()->find("lastScene"), Value(4));
    // No call starting with "fade." was made, because the fade option is off.
    EXPECT_FALSE(app.called("fade.")) << "no fade unless asked";
    EXPECT_TRUE(r.prefs().contains("lastScene"));
}

TEST_F(Notifications, TerminatingWithTheFadeHidesTheWindowInTheDark) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "reservation refused" : "reserved");
        app.terminated = false;
        // The fake services either grant or refuse the fade reservation; a refusal must skip the
        // whole fade and hide sequence.
        app.services.refuseFades = refused;
        started({{"net.tarvex.ov.fadeInOut", true}});
        app.calls.clear();
        app.terminate();
        // The link stops before the reservation is asked for. Once it is granted, the screen fades
        // to black over 0.3 s, the window is hidden, and it fades back over 0.5 s before the
        // release.
        std::vector<std::string> expected{"app.terminate", "displayLink.stop", "fade.acquire 15"};
        if (!refused) {
            for (const char* call : {"fade 7 0.3 0.0->1.0 rgb(0,0,0) sync", "window.orderOut",
                                     "fade 7 0.5 1.0->0.0 rgb(0,0,0) sync", "fade.release 7"})
                expected.push_back(call);
        }
        std::vector<std::string> made;
        // Only fade, window-hiding, link and terminate calls are compared, so other recorded calls
        // cannot disturb the order check.
        for (const auto& c : app.calls)
            if (c.rfind("fade", 0) == 0 || c == "window.orderOut" || c.rfind("displayLink", 0) == 0 ||
                c == "app.terminate")
                made.push_back(c);
        EXPECT_EQ(made, expected);
    }
}

TEST_F(Notifications, DroppedFilesAreShownForOneFrameAndRenderingGoesOn) {
    auto& r = started({{"net.tarvex.ov.pauseWhenUnfocused", true}});
    r.applicationWillResignActive();
    ASSERT_FALSE(link().isRunning());
    std::size_t first = renderer->frameInputs.size();
    // The paths are given out of order and must arrive in that same order, unsorted.
    r.droppedFiles({"/tmp/b.png", "/tmp/a.png"});
    ASSERT_EQ(renderer->frameInputs.size(), first + 1);
    EXPECT_EQ(*seen(first, "applicationDroppedFiles"), Value(foundation::Array{"/tmp/b.png", "/tmp/a.png"}));
    EXPECT_FALSE(r.appDictInput().contains("applicationDroppedFiles"));
    // Unlike the pausing handlers, a drop leaves the link running even though it was paused
    // before.
    EXPECT_TRUE(link().isRunning()) << "a drop while paused leaves rendering running";
}

TEST_F(Notifications, AScreenChangeReplacesTheConfigurationInOneFrame) {
    auto& r = started();
    std::vector<platform::Screen> screens;
    // Nine 1440x900 screens side by side, so the last one starts at x = 1440 * 8 = 11520.
    for (int i = 0; i < 9; ++i) screens.push_back({{{1440.0 * i, 0}, {1440, 900}}, "screen " + std::to_string(i)});
    app.screenList = screens;
    std::size_t first = renderer->frameInputs.size();
    r.applicationDidChangeScreenParameters();
    ASSERT_EQ(renderer->frameInputs.size(), first + 1);
    const Value* configuration = r.appDictInput().find("applicationScreenConfiguration");
    ASSERT_TRUE(configuration && configuration->array());
    ASSERT_EQ(configuration->array()->size(), 9u);
    EXPECT_EQ((*configuration->array())[8], Value(Rect{{1440.0 * 8, 0}, {1440, 900}}));
    // The configuration stays in the application dictionary after its frame, unlike the one-frame
    // flags.
    EXPECT_EQ(*seen(first, "applicationScreenConfiguration"), *configuration) << "in the frame, and kept";
    EXPECT_TRUE(link().isRunning());
}

TEST_F(Notifications, AViewResizeUpdatesContextAndViewportWithoutAFrame) {
    struct Case {
        const char* name;
        bool paused;
        int scale;
        const char* viewport;
    };
    const Case cases[] = {
        {"running", false, 1, "context.viewport 0 0 640 480"},
        {"paused", true, 1, "context.viewport 0 0 640 480"},
        {"doubled pixels", false, 2, "context.viewport 0 0 1280 960"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& r = started({{"net.tarvex.ov.pauseWhenUnfocused", true}});
        if (c.paused) r.applicationWillResignActive();
        auto& view = dynamic_cast<platform::fake::FakeView&>(r.runnerView()->view());
        view.scale = c.scale;
        std::size_t frames = renderer->frameInputs.size();
        app.calls.clear();
        // The fractional size expects 640x480, and 1280x960 at scale 2. Truncating after scaling
        // would give 1281 from 1281.4, so the size is whole before it is scaled.
        view.setFrame({{0, 0}, {640.7, 480.2}});
        r.viewFrameDidChange();
        EXPECT_TRUE(app.called(c.viewport)) << testing::PrintToString(app.calls);
        EXPECT_EQ(link().isRunning(), !c.paused);
        // While running, the link is stopped around the context update; while paused it is already
        // stopped, so no stop call is made.
        EXPECT_EQ(app.called("displayLink.stop"), !c.paused) << "the context is not touched while a frame may render";
        EXPECT_EQ(renderer->frameInputs.size(), frames);
    }
}

TEST_F(Notifications, AboutShowsTheNameAndVersion) {
    writeBundle({{"name", "Aurora"}}, "", kProtocolComposition);
    auto& r = start();
    // The about panel shows the bundle's name option, Aurora.
    r.applicationDidChooseMenuAction("app.about");
    EXPECT_TRUE(app.called("about Aurora")) << testing::PrintToString(app.calls);
}

TEST_F(Notifications, HelpOpensOnlyAWholeURL) {
    struct Case {
        const char* helpURL;
        bool opens;
    };
    const Case cases[] = {
        {"", false}, {"http://", false}, {"https://example.org/help", true}, {"not a url at all", false},
        {"mailto:help@example.org", true}, {"https://example.org/%zz", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.helpURL);
        // Posted work from the previous controller runs before that controller is reset and a new
        // bundle is written.
        app.drainPosted();
        controller.reset();
        writeBundle({}, c.helpURL, kProtocolComposition);
        auto& r = start();
        app.calls.clear();
        r.applicationDidChooseMenuAction("app.help");
        EXPECT_EQ(app.called("openURL"), c.opens);
        if (c.opens) {
            EXPECT_TRUE(app.called(std::string("openURL ") + c.helpURL));
        }
    }
}
