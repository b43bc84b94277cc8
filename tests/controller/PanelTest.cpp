// The parameter panel and saved inputs on the fake platform.

#include <gtest/gtest.h>

#include "composition/ImageBuffer.h"
#include "controller/RunnerFixture.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"

using namespace ov;
using namespace ov::test;
using foundation::Dictionary;
using foundation::Rect;
using foundation::Value;

namespace {

// A protocol composition with one input of each kind the panel edits.
const std::string kInputs =
    "<key>protocols</key><array><string>net.tarvex.OvreliaApplication</string></array>"
    "<key>rootPatch</key><dict><key>publishedInputs</key><array>"
    "<dict><key>key</key><string>speed</string><key>type</key><string>number</string><key>min</key><real>0</real>"
    "<key>max</key><real>10</real><key>default</key><real>2</real></dict>"
    "<dict><key>key</key><string>tint</string><key>type</key><string>color</string></dict>"
    "<dict><key>key</key><string>scene</string><key>type</key><string>index</string>"
    "<key>menuItems</key><array><string>a</string><string>b</string></array></dict>"
    "<dict><key>key</key><string>caption</string><key>type</key><string>string</string></dict>"
    "<dict><key>key</key><string>picture</string><key>type</key><string>image</string></dict>"
    "<dict><key>key</key><string>data</string><key>type</key><string>structure</string></dict>"
    "<dict><key>key</key><string>_hidden</string><key>type</key><string>number</string></dict>"
    "</array></dict>";

class Panel : public RunnerFixture {
protected:
    // Defaults the parameters option to 1, which CreationFollowsTheOption shows makes a plain
    // panel; passing any dictionary replaces the whole default, so callers that also want saving
    // must repeat the parameters key.
    RunnerController& started(Dictionary options = {{"net.tarvex.ov.parameters", 1}}) {
        return startAfresh(options, kInputs);
    }
    // The dynamic_cast throws std::bad_cast if the window is not the fake type, and the
    // dereference needs a created panel, so call it only after started() with a nonzero parameters
    // option.
    platform::fake::FakeWindow& panel() {
        return dynamic_cast<platform::fake::FakeWindow&>(*controller->parameterWindow());
    }
    // Returns null while the window input has no parametersVisible key, so tests can tell "never
    // shown" (null) apart from an explicit false.
    const Value* visibleFlag() { return controller->winDictInput().find("parametersVisible"); }
    // One frame of the link and the pass it posts; delayed work waits.
    void frame() {
        // The link fires first so that the pass it posts is already queued when runPosted runs; in
        // the other order the pass would wait for a later call.
        app.displayLink->fire();
        app.runPosted();
    }
    // Runs delayed work due within `seconds` (the fake runs all it holds).
    void afterDelay() { app.drainPosted(); }
};

}  // namespace

// Checks the filter predicate directly with handmade attributes, then checks which of kInputs'
// rows the fake view actually received.
TEST_F(Panel, TheFilterHidesPrivateUnnamedAndStructureInputs) {
    auto& r = started();
    struct Case {
        const char* key;
        Dictionary attributes;
        bool shown;
    };
    // Each hidden case breaks one rule: a key starting with an underscore, a name starting with an
    // underscore, a missing type, or the structure type. A plain number shows with or without a
    // name.
    const Case cases[] = {
        {"_key", {{"type", "number"}}, false},
        {"key", {{"type", "number"}, {"name", "_Name"}}, false},
        {"key", {{"name", "No type"}}, false},
        {"key", {{"type", "structure"}}, false},
        {"key", {{"type", "number"}, {"name", "Speed"}}, true},
        {"key", {{"type", "number"}}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.parameterViewShouldDisplayParameter(c.key, c.attributes), c.shown) << foundation::describe(c.attributes);
    // Of kInputs' seven inputs, "data" (structure) and "_hidden" (underscore key) drop out,
    // leaving the other five in their published order.
    EXPECT_EQ(app.parameterView->shown, (std::vector<std::string>{"speed", "tint", "scene", "caption", "picture"}));
}

TEST_F(Panel, CreationFollowsTheOption) {
    struct Case {
        Value option;
        bool panel, headsUp;
    };
    // 0 makes no panel and 1 a plain one; both 2 and -1 give the heads-up style, so in these cases
    // every value other than 0 and 1 means heads-up.
    const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {-1, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(foundation::describe(c.option));
        // Clearing the recorded calls lets app.called match only this start's createPanel, not one
        // from an earlier case.
        app.calls.clear();
        auto& r = started({{"net.tarvex.ov.parameters", c.option}});
        EXPECT_EQ(r.parameterWindow() != nullptr, c.panel);
        if (!c.panel) {
            // With no panel, parameters() must still be callable and must leave the visibility key
            // absent.
            r.parameters();
            EXPECT_FALSE(visibleFlag()) << "parameters: does nothing without a panel";
            continue;
        }
        // The heads-up mask is the plain mask 3 plus 8192 (8195 = 3 + 8192).
        std::string mask = c.headsUp ? "mask 8195" : "mask 3";
        // 1440 x 900: a quarter across, half up.
        EXPECT_TRUE(app.called("createPanel {210, 250, 300, 400} " + mask)) << testing::PrintToString(app.calls);
        // A heads-up panel whitens its static text and its view stops drawing a background; a
        // plain panel does neither.
        EXPECT_EQ(app.called("parameterView.whitenStaticText"), c.headsUp);
        EXPECT_EQ(app.parameterView->drawsBackground, !c.headsUp);
        // A new panel starts fully transparent and hidden until it is first shown.
        EXPECT_EQ(panel().alphaValue(), 0.0);
        EXPECT_FALSE(panel().isVisible());
        EXPECT_FALSE(visibleFlag()) << "absent until first shown";
    }
}

// Same placement rule as the 1440 x 900 case: x = 1920 / 4 - 300 / 2 = 480 - 150 = 330, y = 1080 /
// 2 - 400 / 2 = 540 - 200 = 340.
TEST_F(Panel, OnA1920By1080ScreenThePanelSitsAt330And340) {
    app.screenList = {{{{0, 0}, {1920, 1080}}, "wide"}};
    started();
    EXPECT_TRUE(app.called("createPanel {330, 340, 300, 400} mask 3")) << testing::PrintToString(app.calls);
}

TEST_F(Panel, ShowingFadingAndTheDelayedClose) {
    auto& r = started();
    r.applicationDidChooseMenuAction("app.parameters");
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(panel().alphaValue(), 1.0);
    EXPECT_EQ(*visibleFlag(), Value(true));

    // The close button: fading, the main window key again, closed a second later.
    app.calls.clear();
    // Returning false keeps the window system from closing the panel at once; the runner fades it
    // out and schedules the real close itself.
    EXPECT_FALSE(r.windowShouldClose(panel()));
    EXPECT_TRUE(app.called("window.makeKeyAndOrderFront"));
    EXPECT_EQ(*visibleFlag(), Value(false));
    EXPECT_EQ(panel().alphaValue(), 0.0);
    EXPECT_TRUE(panel().isVisible()) << "still fading";
    // Shown again within the second: the close is cancelled.
    r.parameters();
    afterDelay();
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(*visibleFlag(), Value(true));

    // Closed twice, then shown: no close left to fire.
    r.windowShouldClose(panel());
    r.windowShouldClose(panel());
    r.parameters();
    afterDelay();
    EXPECT_TRUE(panel().isVisible());

    // With no show in between, draining the delayed work runs the close and hides the panel.
    r.windowShouldClose(panel());
    afterDelay();
    EXPECT_FALSE(panel().isVisible());
    // The flag already became false when the close was asked for; the delayed close itself leaves
    // it alone.
    EXPECT_EQ(*visibleFlag(), Value(false)) << "the delayed close does not touch it";
    // Unlike the panel, the main window returns true, so it closes right away.
    EXPECT_TRUE(r.windowShouldClose(*r.appWindow())) << "the main window closes as asked";
}

TEST_F(Panel, CompositionRequestsOpenTitleAndLiftThePanel) {
    auto& r = started();
    auto publish = [&](const Dictionary& window) {
        // The fixture's renderer publishes this dictionary as its window output, and frame() runs
        // the pass that applies it.
        renderer->outputs.set("_protocolOutput_NSWindow", window);
        frame();
    };
    publish({{"parametersWindowVisible", true}, {"parametersWindowTitle", "Controls"}, {"windowLevel", 2}});
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(panel().title(), "Controls");
    // The composition's windowLevel goes to the main window, and the panel is kept one level above
    // it.
    EXPECT_EQ(panel().level(), r.appWindow()->level() + 1);
    // False never hides it; while it fades it still counts as visible.
    publish({{"parametersWindowVisible", false}});
    EXPECT_TRUE(panel().isVisible());
    // The close starts a fade. A visible request made during the fade is ignored, so the flag
    // stays false.
    r.windowShouldClose(panel());
    publish({{"parametersWindowVisible", true}});
    EXPECT_EQ(*visibleFlag(), Value(false)) << "fading: the request waits";
    // Once the delayed close has run, the next pass shows it again.
    app.calls.clear();
    // Draining runs the delayed close, so the panel is truly closed and the next visible request
    // opens it again.
    afterDelay();
    publish({{"parametersWindowVisible", true}});
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(*visibleFlag(), Value(true));
}

TEST_F(Panel, AnEditReachesTheRendererInTheNextFrameAndIsSaved) {
    // Saving needs its own option next to the parameters option; without it edits stay out of the
    // preferences (see the next test).
    auto& r = started({{"net.tarvex.ov.parameters", 1}, {"net.tarvex.ov.saveInputParameters", true}});
    frame();
    // Both edits come before the next frame. The renderer gets neither until that frame, and then
    // only the second.
    app.parameterView->edit("speed", 3.5);
    app.parameterView->edit("speed", 7.0);
    EXPECT_FALSE(renderer->inputs.contains("speed")) << "not while a frame may render";
    frame();
    EXPECT_EQ(*renderer->inputs.find("speed"), Value(7.0)) << "the last edit wins";
    EXPECT_EQ(*r.prefs().find("speed"), Value(7.0));
    app.parameterView->edit("tint", foundation::Color{0.2, 0.4, 0.6, 1.0});
    // A color is stored as an array of its four components, and it is in the preferences at once,
    // before any frame.
    EXPECT_EQ(*r.prefs().find("tint"), Value(foundation::Array{0.2, 0.4, 0.6, 1.0}));
    // The disk write is delayed work, so prefs.plist holds the edit only after the drain.
    afterDelay();
    auto onDisk = foundation::readPropertyList(*foundation::readFile(dir.file("prefs.plist")));
    ASSERT_TRUE(onDisk.value && onDisk.value->dictionary());
    EXPECT_EQ(*onDisk.value->dictionary()->find("speed"), Value(7.0)) << "on disk without a quit";
}

TEST_F(Panel, WithoutSavingEditsStayOutOfThePreferences) {
    auto& r = started();
    app.parameterView->edit("speed", 4.0);
    EXPECT_FALSE(r.prefs().contains("speed"));
}

TEST_F(Panel, SavedFormsComeBackAndMalformedOnesAreSkipped) {
    // A 2 x 1 image, saved through the panel as TIFF.
    std::string png = dir.file("two.png");
    // Two RGBA pixels, four bytes each: the first is 255, 0, 0, 255 and the second 0, 0, 255, 255.
    auto image = std::make_shared<composition::ImageBuffer>(2, 1, std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255});
    ASSERT_TRUE(image->writePNG(png, nullptr));
    {
        started({{"net.tarvex.ov.parameters", 1}, {"net.tarvex.ov.saveInputParameters", true}});
        app.parameterView->edit("picture", foundation::Url::fileURLWithPath(png));
        app.parameterView->edit("caption", "hello");
        app.parameterView->edit("scene", 1);
        app.parameterView->edit("tint", foundation::Color{0.2, 0.4, 0.6, 1.0});
        afterDelay();
    }
    // The second start leaves the save option off; restoring needs only the parameters option, as
    // NothingIsRestoredWithoutTheOption shows.
    auto& r = started({{"net.tarvex.ov.parameters", 1}});
    EXPECT_EQ(*renderer->inputs.find("caption"), Value("hello"));
    EXPECT_EQ(*renderer->inputs.find("scene"), Value(1));
    // The color stored as a four-number array comes back as a Color value, not as an array.
    EXPECT_EQ(*renderer->inputs.find("tint"), Value(foundation::Color{0.2, 0.4, 0.6, 1.0}));
    // The picture must come back as a decoded ImageBuffer with the saved width and the saved first
    // byte.
    auto restored = std::dynamic_pointer_cast<const composition::ImageBuffer>(renderer->inputs.find("picture")->image());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->pixelsWide(), 2);
    EXPECT_EQ(restored->pixels()[0], 255);
    EXPECT_TRUE(app.called("parameterView.reloadValues")) << "the panel shows what was restored";
    EXPECT_EQ(r.parameterValue("caption"), Value("hello"));

    // Forms another writer left behind.
    struct Case {
        const char* key;
        Value stored;
    };
    // Two tints are arrays of the wrong length or with a non-number component, one tint is a
    // string, one picture is bytes that are not an image, and one picture is a string.
    const Case malformed[] = {
        {"tint", foundation::Array{0.2, 0.4}},
        {"tint", foundation::Array{"red", 0.4, 0.6, 1.0}},
        {"tint", "red"},
        {"picture", foundation::Data(std::vector<std::uint8_t>{1, 2, 3})},
        {"picture", "not data"},
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(foundation::describe(c.stored));
        // The value is written straight to the defaults and synchronized, so the fresh runner
        // started next reads it from the file.
        defaults->setObjectForKey(c.stored, c.key);
        defaults->synchronize();
        started({{"net.tarvex.ov.parameters", 1}});
        EXPECT_FALSE(renderer->inputs.contains(c.key)) << "skipped: the composition keeps its value";
        // Each skipped value must be logged with its key in the message.
        EXPECT_NE(logged.find(c.key), std::string::npos) << "said: " << logged;
    }
}

TEST_F(Panel, NothingIsRestoredWithoutTheOption) {
    // A fresh defaults object on the same file, so the stored speed is the only value this test
    // controls.
    defaults = std::make_unique<foundation::UserDefaults>(dir.file("prefs.plist"));
    defaults->setObjectForKey(9.0, "speed");
    defaults->synchronize();
    // With empty options there is no parameters option. The ternary allows "speed" to be missing
    // from the renderer inputs, which also counts as not restored.
    started({});
    EXPECT_NE(renderer->inputs.find("speed") ? *renderer->inputs.find("speed") : Value(), Value(9.0));
    started({{"net.tarvex.ov.parameters", 1}});
    // The same stored value is applied once the parameters option is 1.
    EXPECT_EQ(*renderer->inputs.find("speed"), Value(9.0));
}
