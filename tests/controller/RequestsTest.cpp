// Composition requests applied on the fake platform: snapshots in, calls out.

#include <gtest/gtest.h>

#include <cmath>

#include "controller/ProtocolKeys.h"
#include "controller/RunnerFixture.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"

using namespace ov;
using namespace ov::test;
using foundation::Dictionary;
using foundation::Rect;
using foundation::Value;

namespace {


class Requests : public RunnerFixture {
protected:
    RunnerController& started(Dictionary options = {}) {
        // Writes a bundle holding the protocol composition, starts the runner and drains the
        // start-up work, so the first pass records only its own calls.
        writeBundle(options, "", kProtocolComposition);
        auto& r = start();
        app.drainPosted();
        return r;
    }
    // One protocol frame publishing these snapshots, then its pass; the calls
    // the pass made.
    std::vector<std::string> pass(RunnerController& r, const Dictionary& application, const Dictionary& window) {
        renderer->outputs.set("_protocolOutput_NSApplication", application);
        renderer->outputs.set("_protocolOutput_NSWindow", window);
        // Each frame's timestamp moves 16,666,667 units on a 1,000,000,000 scale, about a sixtieth
        // of a second. frame_ is increased first, so the first frame is at 16,666,667.
        r.frameCallback(nullptr, {platform::kVideoTimeValid, ++frame_ * 16'666'667, 1'000'000'000, 1.0, 0});
        // Clearing right before the drain makes the returned calls only the ones the posted pass
        // made.
        app.calls.clear();
        app.drainPosted();
        return app.calls;
    }
    // rfind(prefix, 0) == 0 is a starts-with test, so "view." counts every view call.
    static int count(const std::vector<std::string>& calls, const std::string& prefix) {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    std::int32_t level(int index) const {
        using K = platform::DisplayServices::LevelKey;
        const K keys[] = {K::Desktop, K::Normal, K::Floating, K::ScreenSaver};
        // Index 0 to 3 picks a level from the services table, and 4 picks the shielding level; the
        // index must stay in 0 to 4.
        return index == 4 ? app.services.shieldingWindowLevel() : app.services.windowLevelForKey(keys[index]);
    }
    // Only grows, so every pass gets a later timestamp than the one before.
    std::int64_t frame_ = 0;
};

Dictionary frameRequest(int x, int y, int w, int h, bool animate = false) {
    return Dictionary{{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"animate", animate}};
}

}  // namespace

TEST_F(Requests, WindowLevelsComeFromTheTableAndAreSetOnlyWhenTheyChange) {
    auto& r = started();
    struct Case {
        Value requested;
        int index;      // the table entry that results
        bool set;       // whether the window is touched
    };
    // 7 clamps to 4 (shielding), and repeating it changes nothing. 2.9 truncates to 2, which is
    // already set, so the window is not touched. -3 clamps to 0.
    const Case cases[] = {
        {7, 4, true}, {7, 4, false}, {4, 4, false}, {2, 2, true}, {Value(2.9), 2, false}, {-3, 0, true}, {1, 1, true},
    };
    for (const auto& c : cases) {
        auto calls = pass(r, {}, {{"windowLevel", c.requested}});
        EXPECT_EQ(r.appWindow()->level(), level(c.index)) << foundation::describe(c.requested);
        EXPECT_EQ(count(calls, "window.setLevel"), c.set ? 1 : 0) << foundation::describe(c.requested);
    }
}

TEST_F(Requests, FullScreenIsViewBasedAtTheShieldingLevelAndFrameBasedOtherwise) {
    auto& r = started();
    // Kept to check later that leaving the frame-based full screen restores exactly this frame.
    Rect windowed = r.appWindow()->frame();
    // Level 4 and full screen in one snapshot: the level first, so the view.
    auto calls = pass(r, {}, {{"windowLevel", 4}, {"windowFullscreen", true}});
    EXPECT_EQ(count(calls, "view.enterFullScreenMode"), 1);
    EXPECT_EQ(count(calls, "window.setFrame"), 0);
    EXPECT_TRUE(r.isFullScreen());
    // Already full screen: nothing, and the frame request waits.
    calls = pass(r, {}, {{"windowLevel", 4}, {"windowFullscreen", true}, {"windowFrame", frameRequest(1, 2, 300, 200)}});
    EXPECT_EQ(count(calls, "view."), 0);
    EXPECT_EQ(count(calls, "window.setFrame"), 0);
    // Omitting windowFullscreen counts as false, so this pass leaves the view-based mode.
    calls = pass(r, {}, {{"windowLevel", 4}});
    EXPECT_EQ(count(calls, "view.exitFullScreenMode"), 1);
    EXPECT_FALSE(r.isFullScreen());

    // At a normal level: the window takes the screen's frame, then gets its own back.
    pass(r, {}, {{"windowLevel", 1}});
    calls = pass(r, {}, {{"windowLevel", 1}, {"windowFullscreen", true}});
    // The frame-based path resets the resize increments and sets the window to the whole 1440 x
    // 900 screen.
    EXPECT_EQ(count(calls, "window.setContentResizeIncrements"), 1);
    EXPECT_EQ(count(calls, "window.setFrame {0, 0, 1440, 900} display"), 1);
    EXPECT_EQ(count(calls, "view.enterFullScreenMode"), 0);
    // Leaving full screen restores the frame saved on entry, and animates it because this
    // windowFrame asks for it.
    calls = pass(r, {}, {{"windowLevel", 1}, {"windowFrame", Dictionary{{"animate", true}}}});
    EXPECT_EQ(r.appWindow()->frame(), windowed) << "exactly the frame saved on entry";
    EXPECT_EQ(count(calls, "window.setFrame"), 1);
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.ends_with("animate"); }))
        << "animated, as its windowFrame asks";
}

TEST_F(Requests, AnAspectRatioMakesFullScreenFrameBasedAndLetterboxed) {
    // Even at the shielding level, a 16:9 ratio forces the frame-based path.
    auto& r = started({{"net.tarvex.ov.aspectRatio", 16.0 / 9}});
    pass(r, {}, {{"windowLevel", 4}});
    auto calls = pass(r, {}, {{"windowLevel", 4}, {"windowFullscreen", true}});
    EXPECT_EQ(count(calls, "view.enterFullScreenMode"), 0) << "never view-based with a ratio";
    // Flushing is turned off before the frame change and back on afterwards, with one flush if
    // needed, so the resize is shown in a single update.
    EXPECT_EQ(count(calls, "window.disableFlushWindow"), 1);
    EXPECT_EQ(count(calls, "window.setFrame {0, 0, 1440, 900}"), 1);
    // 1440 / (16 / 9) = 810 high, centred with (900 - 810) / 2 = 45 above and below.
    EXPECT_EQ(r.runnerView()->view().frame(), (Rect{{0, 45}, {1440, 810}})) << "letterboxed on the 1440 x 900 screen";
    EXPECT_EQ(count(calls, "window.enableFlushWindow"), 1);
    EXPECT_EQ(count(calls, "window.flushWindowIfNeeded"), 1);
}

TEST_F(Requests, WindowFramesMoveTheWindowThenWaitSevenPasses) {
    // A window manager that frames the sides too, as openbox does.
    app.sideBorder = 1;
    auto& r = started();
    // The composition echoes its geometry values: no move, no lockout, ever.
    auto geometry = [&](const char* key) { return int(*r.winDictInput().find(key)->number()); };
    Dictionary echo = frameRequest(geometry("windowXPosition"), geometry("windowYPosition"), geometry("windowWidth"),
                                   geometry("windowHeight"));
    for (int i = 0; i < 20; ++i) {
        auto calls = pass(r, {}, {{"windowFrame", echo}});
        EXPECT_EQ(count(calls, "window.setFrame"), 0) << "pass " << i;
    }
    EXPECT_EQ(r.motionLockout(), 0u);

    auto calls = pass(r, {}, {{"windowFrame", frameRequest(10, 20, 400, 300)}});
    // With one-unit side borders the window grows 2 in width (400 to 402) and 22 in height (300 to
    // 322), and the origin stays at 10, 20.
    EXPECT_EQ(r.appWindow()->frame(), (Rect{{10, 20}, {402, 322}})) << "bordered: the frame around w and h";
    // A real move sets a lockout of 7 passes, during which windowFrame requests are ignored.
    EXPECT_EQ(r.motionLockout(), 7u);
    for (int i = 0; i < 7; ++i) {
        calls = pass(r, {}, {{"windowFrame", frameRequest(50 + i, 20, 400, 300)}});
        EXPECT_EQ(count(calls, "window.setFrame"), 0) << "pass " << i;
    }
    calls = pass(r, {}, {{"windowFrame", frameRequest(90, 20, 400, 300)}});
    EXPECT_EQ(count(calls, "window.setFrame"), 1) << "the eighth applies it";
}

TEST_F(Requests, ABorderlessWindowTakesTheHeightAsItIsAndNoTitle) {
    // A borderless window ignores windowTitle, and its frame adds nothing around w and h.
    auto& r = started({{"net.tarvex.ov.borderless", true}});
    auto calls = pass(r, {}, {{"windowFrame", frameRequest(10, 20, 400, 300)}, {"windowTitle", "Ignored"}});
    EXPECT_EQ(r.appWindow()->frame(), (Rect{{10, 20}, {400, 300}}));
    EXPECT_EQ(count(calls, "window.setTitle"), 0);
}

TEST_F(Requests, TheCursorHidesAndShowsOncePerChange) {
    auto& r = started();
    int hides = 0, shows = 0;
    // Three hides and then two shows make just one hide call and one show call, because only a
    // change makes a call.
    for (bool hide : {true, true, true, false, false}) {
        auto calls = pass(r, {{"hideMouse", hide}}, {});
        hides += count(calls, "cursor.hide");
        shows += count(calls, "cursor.show");
    }
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(shows, 1);
}

TEST_F(Requests, PreferencesChangedAreStoredAndTheSnapshotRefreshed) {
    auto& r = started();
    pass(r, {{"applicationPreferences", Dictionary{{"volume", 1}, {"name", "a"}}}}, {});
    EXPECT_EQ(*r.prefs().find("volume"), Value(1));
    // The same values (1.0 equals 1) write nothing and keep the snapshot.
    Dictionary before = r.prefs();
    pass(r, {{"applicationPreferences", Dictionary{{"volume", 1.0}, {"name", "a"}}}}, {});
    // Equal values, with 1.0 equal to 1, leave the same storage, so nothing is written and no new
    // snapshot is made.
    EXPECT_TRUE(r.prefs().sharesStorageWith(before)) << "no new snapshot";
    // On disk soon, without waiting for the end.
    app.drainPosted();
    auto onDisk = foundation::readPropertyList(*foundation::readFile(dir.file("prefs.plist")));
    ASSERT_TRUE(onDisk.value && onDisk.value->dictionary());
    EXPECT_EQ(*onDisk.value->dictionary()->find("name"), Value("a"));

    // A value no property list can hold is refused, and said once.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        pass(r, {{"applicationPreferences", Dictionary{{"tint", foundation::Color{1, 0, 0, 1}}, {"name", "b"}}}}, {});
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.prefs().contains("tint"));
    EXPECT_EQ(*r.prefs().find("name"), Value("b")) << "the other keys still go in";
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
}

TEST_F(Requests, AppearanceIsSetOnTheFirstPassAndThenOnlyOnChange) {
    auto& r = started();
    // The first pass sets the shadow, opacity and mouse flags even with an empty snapshot.
    auto calls = pass(r, {}, {});
    for (const char* setter : {"window.setHasShadow false", "window.setOpaque false", "window.setIgnoresMouseEvents false"})
        EXPECT_EQ(count(calls, setter), 1) << setter;
    calls = pass(r, {}, {});
    EXPECT_EQ(count(calls, "window.set"), 0) << "an unchanged snapshot makes no window call";
    calls = pass(r, {}, {{"windowIgnoresMouseEvents", true}, {"windowBackgroundColor", foundation::Color{1, 0, 0, 1}}});
    EXPECT_EQ(count(calls, "window.setIgnoresMouseEvents true"), 1);
    EXPECT_EQ(count(calls, "window.setBackgroundColor"), 1);
    // A background color given as a string is never applied, and over two passes it is logged only
    // once.
    testing::internal::CaptureStderr();
    calls = pass(r, {}, {{"windowIgnoresMouseEvents", true}, {"windowBackgroundColor", "red"}});
    calls = pass(r, {}, {{"windowIgnoresMouseEvents", true}, {"windowBackgroundColor", "red"}});
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(calls, "window.setBackgroundColor"), 0);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
}

TEST_F(Requests, TerminationGoesThroughTheApplication) {
    auto& r = started();
    // A false request does nothing; only true terminates the application.
    pass(r, {{"applicationShouldTerminate", false}}, {});
    EXPECT_FALSE(app.terminated);
    pass(r, {{"applicationShouldTerminate", true}}, {});
    EXPECT_TRUE(app.terminated);
}

namespace {

// The "requestsRefused" the composition's next frame is given, as text.
std::string refusedSeen(const RecordingRenderer& renderer) {
    // Reads the window input of the renderer's latest frame and joins the refused keys with
    // commas. It returns "absent" when the key or the window dictionary is missing.
    const Value* window = renderer.frameInputs.back().find(ProtocolKey::WindowInput);
    const Value* refused = window && window->dictionary() ? window->dictionary()->find(ProtocolKey::RequestsRefused) : nullptr;
    if (!refused) return "absent";
    std::string out;
    for (const Value& key : *refused->array()) out += (out.empty() ? "" : ",") + *key.string();
    return out;
}

}  // namespace

TEST_F(Requests, ACompositionLearnsWhichRequestsThisWindowSystemCannotShow) {
    // With no compositing and no window manager, the shadow, opacity and level requests are
    // refused here.
    app.compositing = false;
    app.windowManager = false;
    auto& r = started();
    Dictionary asks{{"windowHasShadow", true}, {"windowOpaque", false}, {"windowLevel", 3}};
    // Requests this system can carry out. The extra frame makes the renderer receive the inputs
    // produced by that pass, and nothing is refused.
    pass(r, {}, {{"windowHasShadow", false}, {"windowLevel", 1}});
    r.frameCallback(nullptr, {platform::kVideoTimeValid, 0, 1'000'000'000, 1.0, 0});
    EXPECT_EQ(refusedSeen(*renderer), "absent") << "nothing refused, nothing said";
    // Refusals reach the composition only in a later frame's inputs, so the same requests go
    // through two passes before the check.
    pass(r, {}, asks);
    pass(r, {}, asks);
    EXPECT_EQ(refusedSeen(*renderer), "windowLevel,windowHasShadow,windowOpaque");
    app.compositing = true;  // a compositing manager started
    pass(r, {}, asks);
    pass(r, {}, asks);
    // With compositing back, shadow and opacity are accepted, but with no window manager the level
    // is still refused.
    EXPECT_EQ(refusedSeen(*renderer), "windowLevel");
    // A translucent background is shown while compositing is on, and refused once compositing
    // stops.
    pass(r, {}, {{"windowBackgroundColor", foundation::Color{0, 0, 0, 0.5}}});
    app.compositing = false;
    pass(r, {}, {{"windowBackgroundColor", foundation::Color{0, 0, 0, 0.5}}});
    pass(r, {}, {{"windowBackgroundColor", foundation::Color{0, 0, 0, 0.5}}});
    EXPECT_EQ(refusedSeen(*renderer), "windowBackgroundColor");
}
