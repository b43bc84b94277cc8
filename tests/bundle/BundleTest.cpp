// Whole bundles, for real: packed by the tool, started from their folder
// under Xvfb with openbox, looked at in screenshots.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "bundle/BundleSupport.h"
#include "composition/ImageBuffer.h"
#include "foundation/Files.h"
#include "support/TestSupport.h"
#include "support/XvfbSession.h"

using namespace std::chrono_literals;
using namespace ov::test;
using ov::composition::ImageBuffer;

namespace {

// Each test gets its own X server and temporary folder; a missing Xvfb skips the test, while one
// that fails to start fails it.
class Bundles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ov::test::XvfbSession::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    }
    ov::test::XvfbSession display;
    TempDir dir;
};

}  // namespace

TEST_F(Bundles, APackedBundleRunsFromAnyFolderAndDrawsItsFirstFrames) {
    std::string composition = std::string(OV_SOURCE_DIR) + "/tests/composition/fixtures/sprites.qtz";
    auto pack = runCommand({kBin + "/ovrelia", "pack", composition, "-o", dir.file("Sprites"), "--name", "Sprites",
                            "--width", "400", "--height", "200"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    // Moved after packing: the bundle finds itself wherever it is.
    std::filesystem::rename(dir.file("Sprites"), dir.file("Moved Here"));
    ov::test::RunningProgram runner(dir.file("Moved Here/AppRun"));

    // The red sprite sits at x = -0.5 of a 400x200 view centred on the screen.
    std::shared_ptr<ImageBuffer> shot;
    std::array<int, 3> red{};
    // Up to 100 rounds of 50 ms plus one screenshot each, ending as soon as the sampled pixel is
    // exactly pure red; a failed screenshot leaves the previous reading in place.
    for (int i = 0; i < 100 && red != std::array<int, 3>{255, 0, 0}; ++i) {
        std::this_thread::sleep_for(50ms);
        shot = screenshot(dir.file("shot.png"));
        // The screen centre is taken as (640, 400), and the sprite is looked for 100 pixels left
        // of it.
        if (shot) red = rgb(*shot, 640 - 100, 400);
    }
    // Stops here when the last screenshot failed, so rgb below never reads from a null image.
    ASSERT_TRUE(shot);
    EXPECT_EQ(red, (std::array<int, 3>{255, 0, 0})) << "the sprite on screen";
    // 190 pixels left of and 90 up from the centre: inside the view, whose half sizes are 200 and
    // 100, near its top-left corner and away from the sprite.
    auto background = rgb(*shot, 640 - 190, 400 - 90);
    // Only the blue channel is compared, within 2 of 77.
    EXPECT_NEAR(background[2], 77, 2) << "the clear colour fills the view";
    EXPECT_TRUE(windowNamed("Sprites"));
    // waitFor yields no status while the process is alive, so false here means it did not exit
    // within 200 ms.
    EXPECT_FALSE(runner.waitFor(200ms)) << "it keeps running";
}

TEST_F(Bundles, AMissingOrDamagedPayloadEndsTheProcessWithoutAWindow) {
    std::string composition = std::string(OV_SOURCE_DIR) + "/examples/hello.qtz";
    ASSERT_EQ(runCommand({kBin + "/ovrelia", "pack", composition, "-o", dir.file("Broken")}).status, 0);
    std::string payload = dir.file("Broken/Contents/Resources/.stub.qtz");
    // All four rounds reuse one bundle; remove_all first clears whatever the previous round left,
    // so the missing case is just that removal.
    for (const std::string damage : {"missing", "garbage", "a folder", "a named pipe"}) {
        std::filesystem::remove_all(payload);
        if (damage == "garbage") ov::test::writeText(payload, "this is not what was packed");
        if (damage == "a folder") std::filesystem::create_directory(payload);
        // Opening a named pipe for reading waits for a writer, so the 10 s limit below also
        // catches a launch that hangs on it.
        if (damage == "a named pipe") ASSERT_EQ(::mkfifo(payload.c_str(), 0600), 0);
        ov::test::RunningProgram runner(dir.file("Broken/AppRun"));
        auto status = runner.waitFor(10s);
        ASSERT_TRUE(status) << damage << ": still running";
        // Status 1 for every kind of damage; the previous assertion has already shown that the
        // process ended.
        EXPECT_EQ(*status, 1) << damage << ": ends with a failure, not a crash";
        // The name the running hello example shows, as the next test expects; checked after the
        // exit.
        EXPECT_FALSE(windowNamed("Hello")) << damage;
    }
}

TEST_F(Bundles, PlugInsInTheUsersDataFoldersNeverLoadIntoABundle) {
    // The same plug-in in the user's and the machine's data folders; its
    // library's constructor appends to the mark file whenever it is loaded.
    std::string mark = dir.file("mark");
    for (const char* folder : {"home", "system"}) {
        std::string plugIns = dir.file(std::string(folder) + "/ovrelia/PlugIns");
        std::filesystem::create_directories(plugIns);
        std::filesystem::copy(std::string(OV_TEST_PLUGINS) + "/Mark.plugin", plugIns + "/Mark.plugin",
                              std::filesystem::copy_options::recursive);
    }
    ::setenv("XDG_DATA_HOME", dir.file("home").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", dir.file("system").c_str(), 1);
    ::setenv("OV_TEST_MARK", mark.c_str(), 1);

    std::string composition = std::string(OV_SOURCE_DIR) + "/examples/hello.qtz";
    // The author's tool does load from there: the plug-in leaves its mark.
    auto check = runCommand({kBin + "/ovrelia", "check", composition});
    EXPECT_EQ(check.status, 0) << check.err;
    // Two lines, one for each data folder that the tool searched.
    EXPECT_EQ(ov::test::readText(mark), "loaded\nloaded\n") << "the tool loads the plug-in from both data folders";
    // Removed so that any later mark can only come from the bundle's run.
    std::filesystem::remove(mark);

    ASSERT_EQ(runCommand({kBin + "/ovrelia", "pack", composition, "-o", dir.file("Hello")}).status, 0);
    {
        ov::test::RunningProgram runner(dir.file("Hello/AppRun"));
        bool shown = false;
        // Up to about 5 s of 50 ms polls for the window.
        for (int i = 0; i < 100 && !shown; ++i) {
            std::this_thread::sleep_for(50ms);
            shown = windowNamed("Hello");
        }
        EXPECT_TRUE(shown) << "the bundle runs";
        EXPECT_FALSE(runner.waitFor(300ms)) << "and keeps running";
    }
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
    ::unsetenv("OV_TEST_MARK");
    // The environment still pointed at both data folders while the bundle ran, so an absent file
    // means that neither copy was loaded.
    EXPECT_FALSE(std::filesystem::exists(mark)) << "no code from outside the bundle ran";
}

TEST_F(Bundles, AnAspectRatioKeepsTheConfiguredContentSize) {
    std::string composition = std::string(OV_SOURCE_DIR) + "/examples/hello.qtz";
    // A resizable and a fixed bundle, in separate folders and under separate traces, must both
    // show a 400 x 300 content area.
    for (bool resizable : {true, false}) {
        SCOPED_TRACE(resizable ? "resizable" : "fixed");
        std::string bundle = dir.file(resizable ? "Resizable" : "Fixed");
        std::vector<std::string> pack{kBin + "/ovrelia", "pack", composition, "-o", bundle, "--width", "400",
                                      "--height", "300", "--aspect-ratio", "4:3"};
        if (resizable) pack.push_back("--resizable");
        ASSERT_EQ(runCommand(pack).status, 0);
        ov::test::RunningProgram runner(bundle + "/AppRun");
        std::string geometry;
        // Polls until xdotool reports exactly 400x300; geometry keeps the last report for the
        // failure message, and a round with no visible window yet is skipped.
        for (int i = 0; i < 100 && geometry.find("Geometry: 400x300") == std::string::npos; ++i) {
            std::this_thread::sleep_for(50ms);
            auto found = runCommand({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Hello$"});
            if (found.out.empty()) continue;
            std::string id = found.out.substr(0, found.out.find('\n'));
            geometry = runCommand({"/usr/bin/xdotool", "getwindowgeometry", id}).out;
        }
        EXPECT_NE(geometry.find("Geometry: 400x300"), std::string::npos) << geometry;
        // And it stays so once the window manager has settled.
        std::this_thread::sleep_for(300ms);
        auto found = runCommand({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Hello$"});
        std::string id = found.out.substr(0, found.out.find('\n'));
        EXPECT_NE(runCommand({"/usr/bin/xdotool", "getwindowgeometry", id}).out.find("Geometry: 400x300"),
                  std::string::npos);
    }
}


TEST_F(Bundles, AProtocolCompositionDrivesItsWindow) {
    std::string composition = std::string(OV_SOURCE_DIR) + "/examples/window-requests.qtz";
    auto pack = runCommand({kBin + "/ovrelia", "pack", composition, "-o", dir.file("Requests")});
    ASSERT_EQ(pack.status, 0) << pack.err;
    ov::test::RunningProgram runner(dir.file("Requests/AppRun"));

    std::string id;
    // The assignment inside the lambda leaves the found id in id for the rest of the test.
    ASSERT_TRUE(eventually([&] { return !(id = visibleWindow("^Requests: placed$")).empty(); }, 10s))
        << "the title asked for";
    // Frame origin (100, 300) from the bottom of the 800-pixel screen, 480 x 270
    // inside openbox's frame (1 pixel sides and bottom, a 20-pixel title).
    const Geometry placed{101, 800 - 300 - 1 - 270, 480, 270};
    // Worked numbers: x = 100 + 1 side border = 101; the frame bottom is 800 - 300 = 500 from the
    // top, so the content ends at 499 and begins at 499 - 270 = 229.
    EXPECT_TRUE(eventually([&] { return geometryOf(id) == placed; })) << describe(geometryOf(id).value_or(Geometry{}));
    // Clicks the centre of the current content area; an unreadable geometry falls back to all
    // zeros and clicks at (0, 0).
    auto click = [&] {
        auto g = geometryOf(id).value_or(Geometry{});
        runCommand({"/usr/bin/xdotool", "mousemove", std::to_string(g.x + g.width / 2),
                    std::to_string(g.y + g.height / 2), "click", "1"});
    };
    // After each click the composition's new title is the signal, polled for up to 5 s.
    auto titled = [&](const std::string& title) { return eventually([&] { return windowName(id) == title; }); };

    click();
    ASSERT_TRUE(titled("Requests: floating"));
    EXPECT_TRUE(eventually([&] { return netWmState(id).find("_NET_WM_STATE_ABOVE") != std::string::npos; }))
        << netWmState(id);

    click();
    ASSERT_TRUE(titled("Requests: full screen"));
    // Frame-based: the whole frame, title bar included, covers the screen.
    const Geometry screen{1, 20, 1278, 800 - 20 - 1};
    // Worked numbers: x = 1 past the side border, y = 20 below the title, width 1280 - 2 = 1278
    // and height 800 - 20 - 1 = 779.
    EXPECT_TRUE(eventually([&] { return geometryOf(id) == screen; })) << describe(geometryOf(id).value_or(Geometry{}));

    click();
    ASSERT_TRUE(titled("Requests: windowed"));
    // Leaving full screen must bring back the placed geometry, not any size seen in between.
    EXPECT_TRUE(eventually([&] { return geometryOf(id) == placed; })) << "the frame from before full screen: "
                                                                      << describe(geometryOf(id).value_or(Geometry{}));

    click();
    ASSERT_TRUE(titled("Requests: cursor hidden"));
    click();
    ASSERT_TRUE(titled("Requests: click-through"));
    // Clicks now reach the root window: nothing moves on.
    click();
    // Half a second for a step that would have come, had the click reached the window.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(windowName(id), "Requests: click-through");

    // Any key asks to terminate.
    runCommand({"/usr/bin/xdotool", "windowfocus", "--sync", id, "key", "q"});
    auto status = runner.waitFor(10s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 0);
}

TEST_F(Bundles, ACompositionEchoingItsGeometryNeverMovesItsWindow) {
    std::string composition = std::string(OV_SOURCE_DIR) + "/tests/bundle/fixtures/echo-geometry.qtz";
    auto pack = runCommand({kBin + "/ovrelia", "pack", composition, "-o", dir.file("Echo"), "--name", "Echo",
                            "--width", "400", "--height", "300"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    ov::test::RunningProgram runner(dir.file("Echo/AppRun"));
    std::string id;
    ASSERT_TRUE(eventually([&] { return !(id = visibleWindow("^Echo$")).empty(); }, 10s));
    std::optional<Geometry> first;
    ASSERT_TRUE(eventually([&] { return (first = geometryOf(id)).has_value(); }));
    // Placed once by the window manager, then never again.
    std::this_thread::sleep_for(500ms);
    // Read again after the settling pause; this reading is the reference for every sample below.
    first = geometryOf(id);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 400) << "the size it was packed with, untouched by the first requests";
    EXPECT_EQ(first->height, 300);
    // About 120 readings at 250 ms over 30 s; the first one that differs ends the test with the
    // sample count.
    auto end = std::chrono::steady_clock::now() + 30s;
    int samples = 0;
    while (std::chrono::steady_clock::now() < end) {
        auto now = geometryOf(id);
        ASSERT_TRUE(now) << "the window is gone";
        ASSERT_EQ(*now, *first) << "moved after " << samples << " samples: " << describe(*now);
        ++samples;
        std::this_thread::sleep_for(250ms);
    }
    // A 10 ms wait that yields no status shows that the process outlived the 30 s.
    EXPECT_FALSE(runner.waitFor(10ms)) << "it keeps running";
}
