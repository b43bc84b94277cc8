// Start-up against the fake platform.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "controller/RunnerFixture.h"
#include "foundation/Files.h"
#include "views/RunnerView.h"

using namespace ov;
using namespace ov::test;
using foundation::Dictionary;
using foundation::Rect;
using foundation::Value;
using platform::fake::FakeMenu;
using platform::fake::FakeWindow;

namespace {

// Lists one menu level's titles in order, separators as "", so whole menus compare at once.
std::vector<std::string> titles(platform::Menu& menu) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < menu.itemCount(); ++i) out.push_back(menu.itemTitle(i));
    return out;
}

// Assumes the fake application creates FakeWindow objects; only valid after a start that made a
// window, since appWindow is null when start-up failed.
FakeWindow& fakeWindow(RunnerController& c) { return static_cast<FakeWindow&>(*c.appWindow()); }

}  // namespace

class StartUp : public RunnerFixture {};

// The expected masks build on 1: resizable gives 9, closable with miniaturizable gives 7, and all
// three give 15. Borderless gives 0 whatever else is set. Integer 1 counts as true, while the
// string "yes" does not.
TEST_F(StartUp, StyleMaskFromTheOptions) {
    struct Case {
        Dictionary options;
        std::uint32_t mask;
        bool bordered;
    };
    const Case cases[] = {
        {{}, 1, true},
        {{{"net.tarvex.ov.resizable", true}}, 9, true},
        {{{"net.tarvex.ov.closable", true}, {"net.tarvex.ov.miniaturizable", true}}, 7, true},
        {{{"net.tarvex.ov.resizable", true}, {"net.tarvex.ov.closable", true}, {"net.tarvex.ov.miniaturizable", 1}}, 15, true},
        {{{"net.tarvex.ov.borderless", true}, {"net.tarvex.ov.resizable", true}, {"net.tarvex.ov.closable", true},
          {"net.tarvex.ov.miniaturizable", true}}, 0, false},
        {{{"net.tarvex.ov.resizable", "yes"}}, 1, true},  // wrong kind reads false
    };
    for (const auto& c : cases) {
        // Each round rewrites the same bundle and start replaces the controller, so one fixture
        // serves every case.
        app.calls.clear();
        writeBundle(c.options);
        auto& r = start();
        EXPECT_EQ(r.styleMask(), c.mask) << describe(Value(c.options));
        EXPECT_EQ(r.bordered(), c.bordered);
        EXPECT_EQ(fakeWindow(r).styleMask(), c.mask);
    }
}

TEST_F(StartUp, WithoutOptionsATitledCentredWindowAndNoExtras) {
    writeBundle({});
    auto& r = start();
    EXPECT_EQ(r.styleMask(), 1u);
    EXPECT_FALSE(r.multisample());
    // {464, 258} is ((1440 − 512) / 2, (900 − 384) / 2): the default 512×384 content centred on
    // the fake's 1440×900 screen.
    EXPECT_TRUE(app.called("createWindow {464, 258, 512, 384} mask 1")) << "centred on 1440x900";
    EXPECT_FALSE(app.called("fade"));
    EXPECT_FALSE(app.called("window.setContentAspectRatio"));
    // The second entry ("Parameters…") and the separator are gone.
    EXPECT_EQ(titles(*app.menu.submenu(0)), (std::vector<std::string>{"About demo-runner", "Hide demo-runner and demo-runner",
                                                                      "Quit demo-runner"}))
        << "panel entries 1 and 2 removed; the executable's name for %@";
    EXPECT_FALSE(r.parameterView()) << "no panel without the option";
    EXPECT_FALSE(r.parameterWindow());
    EXPECT_TRUE(fakeWindow(r).isVisible());
    EXPECT_TRUE(app.called("window.setMinSize 80x45"));
    // The expected start time is -1.0 here, with the link running but not yet fired.
    EXPECT_EQ(r.startTime(), -1.0);
    EXPECT_TRUE(app.displayLink && app.displayLink->isRunning());
}

TEST_F(StartUp, MenuTitlesTakeTheNameOnTheFirstTwoLevels) {
    writeBundle({{"name", "Aurora"}, {"net.tarvex.ov.parameters", 1}});
    start();
    // The menus' own titles too: a popup would show a literal "%@".
    EXPECT_EQ(titles(app.menu), (std::vector<std::string>{"Aurora", "Window", "Help", "No submenu Aurora"}));
    EXPECT_EQ(titles(*app.menu.submenu(0)),
              (std::vector<std::string>{"About Aurora", "Parameters…", "", "Hide Aurora and Aurora", "Quit Aurora"}));
    // Submenu 1 is Window; its first item, Zoom, holds the third level, which keeps its literal
    // "%@".
    EXPECT_EQ(titles(*app.menu.submenu(1)->submenu(0)), std::vector<std::string>{"Deep %@"}) << "third level kept";
}

TEST_F(StartUp, HelpEntryKeptOnlyForAUsableHelpAddress) {
    // These cases put the cut between six and seven characters; an empty address also drops the
    // entry, leaving the Help submenu empty.
    const std::pair<std::string, bool> cases[] = {{"", false}, {"abcdef", false}, {"abcdefg", true},
                                                  {"https://example.org/help", true}};
    for (const auto& [url, kept] : cases) {
        // Rebuilds the menu, because the previous start renamed and removed its entries.
        app.menu.items.clear();
        buildMainMenu(app.menu);
        writeBundle({}, url);
        start();
        EXPECT_EQ(app.menu.submenu(2)->itemCount(), kept ? 1u : 0u) << "helpURL \"" << url << "\"";
    }
}

TEST_F(StartUp, ParametersOptionKeepsThePanelEntries) {
    writeBundle({{"net.tarvex.ov.parameters", 2}});
    auto& r = start();
    // All five app-menu entries stay, "Parameters…" and its separator included; an integer 2
    // counts as set.
    EXPECT_EQ(app.menu.submenu(0)->itemCount(), 5u);
    EXPECT_TRUE(r.parameterView());
}

TEST_F(StartUp, ProtocolChoiceAndTheClearWindow) {
    writeBundle({});
    auto& plain = start();
    EXPECT_FALSE(plain.usesProtocol());
    // Without the protocol, the window gets a fully transparent background and is made non-opaque.
    // With the protocol, setOpaque is never called.
    EXPECT_TRUE(app.called("window.setBackgroundColor colour(0.0, 0.0, 0.0, 0.0)"));
    EXPECT_TRUE(app.called("window.setOpaque false"));

    app.calls.clear();
    // The same entries as kProtocolComposition.
    writeBundle({}, "", "<key>protocols</key><array><string>net.tarvex.OvreliaApplication</string></array>"
                        "<key>rootPatch</key><dict/>");
    auto& protocol = start();
    EXPECT_TRUE(protocol.usesProtocol());
    EXPECT_FALSE(app.called("window.setOpaque"));
}

TEST_F(StartUp, AspectRatioAppliedOnlyForANumberOtherThanZero) {
    // Absent, zero, a string, NaN, a negative value and infinity all make no aspect-ratio call.
    // Only 1.5 and the integer 2 reach the window.
    const std::pair<std::optional<Value>, int> cases[] = {
        {std::nullopt, 0}, {Value(0.0), 0}, {Value("wide"), 0}, {Value(std::nan("")), 0},
        {Value(-1.5), 0},  {Value(HUGE_VAL), 0}, {Value(1.5), 1}, {Value(2), 1}};
    for (const auto& [ratio, calls] : cases) {
        app.calls.clear();
        Dictionary options{{"net.tarvex.ov.width", 400.0}, {"net.tarvex.ov.height", 300.0}};
        if (ratio) options.set("net.tarvex.ov.aspectRatio", *ratio);
        writeBundle(options);
        auto& r = start();
        // rfind at position 0 is a prefix test, so calls with any arguments are counted.
        int seen = static_cast<int>(std::count_if(app.calls.begin(), app.calls.end(), [](const std::string& c) {
            return c.rfind("window.setContentAspectRatio", 0) == 0;
        }));
        std::string name = ratio ? describe(*ratio) : "absent";
        EXPECT_EQ(seen, calls) << name;
        if (!calls) {
            EXPECT_EQ(r.aspectRatio(), 0) << name << " counts as free";
        }
        // Whether or not a ratio applies, the view keeps the configured 400×300.
        EXPECT_EQ(r.runnerView()->view().frame(), (Rect{{0, 0}, {400, 300}})) << name << ": the configured size stays";
    }
}

TEST_F(StartUp, StartFadeNeedsAScreenAboveZeroAndFadeInOut) {
    struct Case {
        std::optional<Value> screen;
        bool fadeInOut;
        bool refused;
        bool fades;
    };
    // A fade needs a screen above zero, fadeInOut, and services that do not refuse it. Screen 2
    // with refuseFades set gives no fade, and the window stays at its normal level.
    const Case cases[] = {
        {std::nullopt, true, false, false}, {Value(0), true, false, false}, {Value(-1), true, false, false},
        {Value(1), false, false, false},    {Value(1), true, false, true},  {Value(2), true, true, false},
    };
    for (const auto& c : cases) {
        app.calls.clear();
        app.services.refuseFades = c.refused;
        Dictionary options{{"net.tarvex.ov.fadeInOut", c.fadeInOut}};
        if (c.screen) options.set("net.tarvex.ov.screen", *c.screen);
        writeBundle(options);
        auto& r = start();
        EXPECT_EQ(app.called("fade 7 0.3 0.0->1.0 rgb(0,0,0) sync"), c.fades);
        EXPECT_EQ(app.called("fade 7 0.5 1.0->0.0 rgb(0,0,0) sync"), c.fades);
        EXPECT_EQ(app.called("fade.release 7"), c.fades);
        bool shielding = fakeWindow(r).level() == app.services.shieldingWindowLevel();
        EXPECT_EQ(shielding, c.fades) << "shielding level only after a start fade";
        if (c.fades) {
            auto at = [&](const std::string& call) {
                return std::find(app.calls.begin(), app.calls.end(), call) - app.calls.begin();
            };
            // The fade-in ends before the window is created, and the fade-out starts only after
            // the window is ordered front. at() gives a call's index, or the list length when the
            // call is missing.
            EXPECT_LT(at("fade 7 0.3 0.0->1.0 rgb(0,0,0) sync"), at("createWindow {464, 258, 512, 384} mask 1"));
            EXPECT_LT(at("window.makeKeyAndOrderFront"), at("fade 7 0.5 1.0->0.0 rgb(0,0,0) sync"));
        }
    }
}

TEST_F(StartUp, NoPayloadTerminatesAsAFailureSayingWhy) {
    // The Resources directory exists but holds no payload file.
    foundation::makeDirectories(bundlePath + "/Contents/Resources");
    auto& r = start();
    EXPECT_TRUE(app.terminated);
    EXPECT_TRUE(r.startUpFailed());
    EXPECT_EQ(r.appWindow(), nullptr);
    EXPECT_FALSE(app.called("createWindow"));
    EXPECT_NE(logged.find("no payload in"), std::string::npos) << logged;
}

TEST_F(StartUp, APayloadThatIsNoFileIsNeverReadAndSaysSo) {
    foundation::makeDirectories(bundlePath + "/Contents/Resources");
    // A named pipe would block a read for good.
    ASSERT_EQ(::mkfifo((bundlePath + "/Contents/Resources/.stub.qtz").c_str(), 0600), 0);
    auto& r = start();
    EXPECT_TRUE(app.terminated);
    EXPECT_TRUE(r.startUpFailed());
    EXPECT_NE(logged.find("the payload cannot be read"), std::string::npos) << logged;
    EXPECT_NE(logged.find("not a regular file"), std::string::npos) << logged;
}

TEST_F(StartUp, ADamagedPayloadTerminatesSayingWhy) {
    // Both an empty file and plain text fail as "not a property list".
    for (const std::string bytes : {"", "not a composition file, only noise"}) {
        // The fake keeps the terminated flag across starts, so each round clears it.
        app.terminated = false;
        app.calls.clear();
        writeGarbagePayload(bytes);
        auto& r = start();
        EXPECT_TRUE(app.terminated);
        EXPECT_TRUE(r.startUpFailed());
        EXPECT_EQ(r.appWindow(), nullptr);
        // The engine's reason, then the runner's decision.
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2) << logged;
        EXPECT_NE(logged.find("not a valid composition: not a property list"), std::string::npos) << logged;
        EXPECT_NE(logged.find("damaged"), std::string::npos) << logged;
    }
}

TEST_F(StartUp, AnInvalidCompositionStillOpensTheWindowWithoutARenderer) {
    // A node of unknown class "Nope" makes the composition invalid. The window still opens, with
    // no composition and no renderer.
    writeBundle({{"net.tarvex.ov.resizable", true}}, "", "<key>rootPatch</key><dict><key>nodes</key><array><dict>"
                                                      "<key>id</key><string>x</string><key>class</key><string>Nope</string>"
                                                      "</dict></array></dict>");
    auto& r = start();
    EXPECT_FALSE(app.terminated);
    EXPECT_FALSE(r.composition());
    EXPECT_NE(logged.find("Pellmark: Failed to create QCRenderer..."), std::string::npos) << logged;
    // The same 9 as resizable alone in StyleMaskFromTheOptions.
    EXPECT_EQ(r.styleMask(), 9u) << "the options still apply";
}

TEST_F(StartUp, NoOpenGLContextLogsAndTerminates) {
    writeBundle({{"net.tarvex.ov.multisampling", true}});
    // With multisampling on, two failures exhaust both the multisampled attempt and the plain
    // fallback. A single failure, as MultisamplingFallbacks shows, falls back to a plain context.
    app.contextFailures = 2;
    auto& r = start();
    EXPECT_TRUE(app.terminated);
    EXPECT_NE(logged.find("Pellmark: Failed to create OpenGL Context..."), std::string::npos) << logged;
    EXPECT_EQ(r.appWindow(), nullptr);
    EXPECT_FALSE(app.called("createDisplayLink"));
}

TEST_F(StartUp, MultisamplingFallbacks) {
    struct Case {
        const char* name;
        bool multisampledFormatExists;
        int contextFailures;
        bool enablesMultisample;
    };
    // A missing multisampled format still leaves multisampling enabled. A failed multisampled
    // context switches to a plain one and clears the flag, so the enable call and multisample()
    // agree in every case.
    const Case cases[] = {
        {"multisampled context", true, 0, true},
        {"no multisampled format: plain used, flag kept", false, 0, true},
        {"context fails: plain used, flag cleared", true, 1, false},
    };
    for (const auto& c : cases) {
        app.calls.clear();
        app.multisampledFormatExists = c.multisampledFormatExists;
        app.contextFailures = c.contextFailures;
        writeBundle({{"net.tarvex.ov.multisampling", true}});
        auto& r = start();
        EXPECT_FALSE(app.terminated) << c.name;
        EXPECT_EQ(app.called("context.enable 32925"), c.enablesMultisample) << c.name;
        EXPECT_EQ(r.multisample(), c.enablesMultisample) << c.name;
    }
}

TEST_F(StartUp, RendererThatThrowsIsRetriedWithDeviceRgb) {
    // The first renderer gets the CMYK profile's space, named "press", and throws. The retry uses
    // device RGB and succeeds.
    app.colorProfile = platform::ColorProfile{platform::ColorProfile::Model::CMYK, {1, 2}, "press"};
    rendererAnswers = {RendererAnswer::Throw, RendererAnswer::Renderer};
    writeBundle({});
    auto& r = start();
    EXPECT_NE(logged.find("retrying with alternative colorspace."), std::string::npos);
    EXPECT_EQ(colorSpaceNames, (std::vector<std::string>{"press", "device RGB"}));
    EXPECT_TRUE(r.renderer());
}

TEST_F(StartUp, ASecondThrowEndsStartUp) {
    rendererAnswers = {RendererAnswer::Throw, RendererAnswer::Throw};
    writeBundle({});
    // The second throw escapes start, so no display link is created.
    EXPECT_THROW(start(), composition::ColorSpaceError);
    EXPECT_FALSE(app.called("createDisplayLink"));
}

TEST_F(StartUp, NoRendererLogsAndGoesOn) {
    rendererAnswers = {RendererAnswer::None};
    writeBundle({});
    auto& r = start();
    EXPECT_NE(logged.find("Pellmark: Failed to create QCRenderer..."), std::string::npos);
    // The fake offers no colour profile by default, so the factory receives a null space, recorded
    // as "none".
    EXPECT_EQ(colorSpaceNames, std::vector<std::string>{"none"}) << "no colour profile: no colour space";
    EXPECT_FALSE(app.terminated);
    ASSERT_TRUE(app.displayLink);
    app.displayLink->fire();  // renders nothing, but does not crash
    // With no renderer, a fired frame still flushes the context once.
    EXPECT_EQ(static_cast<platform::fake::FakeContext*>(r.glContext())->flushes, 1);
}

TEST_F(StartUp, NoDisplayLinkMeansNoFrames) {
    app.displayLinkExists = false;
    writeBundle({});
    auto& r = start();
    EXPECT_EQ(r.displayLink(), nullptr);
    EXPECT_EQ(r.startTime(), -1.0);
    EXPECT_FALSE(app.terminated);
}

TEST_F(StartUp, SharedDictionariesAndTheCompositionLocation) {
    // Two screens side by side; the second starts at x 1440.
    app.screenList = {{{{0, 0}, {1440, 900}}, "a"}, {{{1440, 0}, {1920, 1080}}, "b"}};
    writeBundle({{"net.tarvex.ov.width", 640.0}, {"net.tarvex.ov.height", 360.0}});
    auto& r = start();
    ASSERT_TRUE(renderer);
    const Value* options = renderer->info.find(".options");
    ASSERT_TRUE(options && options->dictionary());
    // The renderer's user info carries ".options" with the payload's file URL as "compositionURL".
    EXPECT_EQ(*options->dictionary()->find("compositionURL"),
              Value(foundation::Url::fileURLWithPath(bundlePath + "/Contents/Resources/.stub.qtz")));
    EXPECT_EQ(*r.appDictInput().find("applicationScreenConfiguration"),
              Value(foundation::Array{Rect{{0, 0}, {1440, 900}}, Rect{{1440, 0}, {1920, 1080}}}));
    EXPECT_TRUE(r.appDictInput().find("applicationPreferences")->dictionary());
    // Position from the window frame, size from the content view.
    Rect frame = r.appWindow()->frame();
    // Position values are floats taken from the window frame; width and height come from the
    // 640×360 content.
    EXPECT_EQ(*r.winDictInput().find("windowXPosition"), Value(static_cast<float>(frame.origin.x)));
    EXPECT_EQ(*r.winDictInput().find("windowYPosition"), Value(static_cast<float>(frame.origin.y)));
    EXPECT_EQ(*r.winDictInput().find("windowWidth"), Value(640.0f));
    EXPECT_EQ(*r.winDictInput().find("windowHeight"), Value(360.0f));
    EXPECT_FLOAT_EQ(r.titleBarHeight(), 22.0f);
    EXPECT_EQ(r.windowLevels()[4], app.services.shieldingWindowLevel());
}

TEST_F(StartUp, WindowSizesFromTheOptions) {
    struct Case {
        Value width, height;
        double expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {15.9, 10, 512, 384}, {16, 16, 16, 16}, {20000.0, 300, 16384, 300}, {-5, "tall", 512, 384},
    };
    for (const auto& c : cases) {
        app.calls.clear();
        writeBundle({{"net.tarvex.ov.width", c.width}, {"net.tarvex.ov.height", c.height}});
        auto& r = start();
        EXPECT_EQ(r.runnerView()->view().frame().size, (foundation::Size{c.expectedWidth, c.expectedHeight}))
            << describe(c.width) << " x " << describe(c.height);
    }
}

TEST_F(StartUp, AnAutosavedFrameWinsOverCentring) {
    // A frame saved under the autosave name replaces the centred default frame.
    app.savedFrames["main"] = Rect{{10, 20}, {300, 200}};
    writeBundle({{"net.tarvex.ov.autosaveName", "main"}});
    auto& r = start();
    EXPECT_EQ(r.appWindow()->frame(), (Rect{{10, 20}, {300, 200}}));
    EXPECT_EQ(fakeWindow(r).autosaveName, "main");
}
