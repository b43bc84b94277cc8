// ovrelia play under Xvfb: the author's file in a window, reloaded on save.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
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

using Rgb = std::array<int, 3>;

// A shader of one colour; `body` replaces the colour's expression.
std::string shaderDrawing(const std::string& colour) {
    // The header declares one float input, level, defaulting to 1.0. An expression such as
    // vec4(level, 0.0, 0.0, 1.0) therefore draws (255, 0, 0). The expression lands on the file's
    // fourth line, after the header, a blank line and the opening of main.
    return "/*{ \"INPUTS\": [ {\"NAME\": \"level\", \"TYPE\": \"float\", \"DEFAULT\": 1.0} ] }*/\n"
           "\n"
           "void main() {\n"
           "    gl_FragColor = " + colour + ";\n"
           "}\n";
}

// As editors save: a new file renamed over the old one.
void save(const std::string& path, const std::string& text) {
    // The text goes to a side file first, so the path never holds a half-written shader. The
    // rename then swaps the whole file in at once, a replacement the player's reload has to
    // notice.
    writeText(path + ".swp", text);
    std::filesystem::rename(path + ".swp", path);
}

// Each test gets its own X server and temporary directory, both built before SetUp. SetUp then
// skips the test when Xvfb is missing and fails it when the server did not come up.
class Play : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbSession::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    }

    // The middle of the 200x150 window, which sits in the middle of the screen.
    Rgb middle() {
        auto shot = screenshot(dir.file("shot.png"));
        // A failed screenshot reads as (-1, -1, -1), which no pixel can equal, so shows() keeps
        // polling instead of matching.
        return shot ? rgb(*shot, 640, 400) : Rgb{-1, -1, -1};
    }
    bool shows(Rgb colour, std::chrono::milliseconds within = 10s) {
        // Polls the screenshot until the middle pixel equals the colour or the time runs out, so
        // slow starts and reloads still pass.
        return eventually([&] { return middle() == colour; }, within);
    }
    std::string log() { return readText(dir.file("log")); }

    // The player's output goes to the log file in the test directory, the same file log() reads
    // back for failure messages.
    std::unique_ptr<RunningProgram> play(const std::string& file) {
        return std::make_unique<RunningProgram>(
            kBin + "/ovrelia", std::vector<std::string>{"play", file, "--width", "200", "--height", "150"},
            dir.file("log"));
    }

    XvfbSession display;
    TempDir dir;
};

}  // namespace

TEST_F(Play, ASavedShaderReplacesTheFrameAndABrokenOneLeavesTheLastGoodPlaying) {
    std::string shader = dir.file("tint.fs");
    writeText(shader, shaderDrawing("vec4(level, 0.0, 0.0, 1.0)"));
    auto runner = play(shader);
    ASSERT_TRUE(shows({255, 0, 0})) << "the first version on screen; log:\n" << log();

    save(shader, shaderDrawing("vec4(0.0, level, 0.0, 1.0)"));
    EXPECT_TRUE(shows({0, 255, 0})) << "the saved version; log:\n" << log();

    // Line 4 as the file has it, header included.
    save(shader, shaderDrawing("vec4(0.0, oops, 0.0, 1.0)"));
    // Waits for the player's report of the failed reload, so the screen is checked only after the
    // broken save was seen.
    ASSERT_TRUE(eventually([&] { return log().find("not reloaded") != std::string::npos; })) << log();
    EXPECT_NE(log().find("tint.fs:4:"), std::string::npos) << log();
    // A short pause gives a wrongly swapped-in frame time to reach the screen before the pixel is
    // read.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(middle(), (Rgb{0, 255, 0})) << "the last good version plays on";
    // A zero wait only asks whether the player has already exited, and it must not have.
    EXPECT_FALSE(runner->waitFor(0ms)) << "the window stays";

    save(shader, shaderDrawing("vec4(0.0, 0.0, level, 1.0)"));
    EXPECT_TRUE(shows({0, 0, 255})) << "the next good save recovers; log:\n" << log();
    EXPECT_FALSE(runner->waitFor(0ms));
}

TEST_F(Play, AChangedImageTheShaderImportsReloadsItToo) {
    auto writePng = [&](const std::string& path, Rgb c) {
        std::vector<std::uint8_t> texels;
        // Four RGBA texels fill the 2x2 image with one colour, so sampling anywhere gives that
        // colour.
        for (int i = 0; i < 4; ++i) texels.insert(texels.end(), {std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2]), 255});
        std::string error;
        ASSERT_TRUE(ImageBuffer(2, 2, texels).writePNG(path, &error)) << error;
    };
    writePng(dir.file("swatch.png"), {255, 255, 0});
    std::string shader = dir.file("swatch.fs");
    writeText(shader,
              "/*{ \"IMPORTED\": { \"swatch\": { \"PATH\": \"swatch.png\" } } }*/\n"
              "void main() { gl_FragColor = IMG_NORM_PIXEL(swatch, vec2(0.5)); }\n");
    auto runner = play(shader);
    ASSERT_TRUE(shows({255, 255, 0})) << log();

    // Written in place this time, as image editors often do.
    writePng(dir.file("swatch.png"), {0, 255, 255});
    EXPECT_TRUE(shows({0, 255, 255})) << log();
    EXPECT_FALSE(runner->waitFor(0ms));
}

TEST_F(Play, AFileThatCannotPlayIsRefusedBeforeAnyWindow) {
    writeText(dir.file("broken.fs"), "/*{ \"INPUTS\": [ }*/\nvoid main() {}\n");
    auto r = runCommand({kBin + "/ovrelia", "play", dir.file("broken.fs")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("broken.fs:1: the header is not valid JSON"), std::string::npos) << r.err;
    EXPECT_FALSE(windowNamed("broken"));
}

TEST_F(Play, RenderAtTShowsWhatThePlayerShowsAfterPlayingThatLong) {
    // Green only once its persistent buffer was seeded in an earlier frame.
    std::string shader = std::string(OV_SOURCE_DIR) + "/tests/tools/fixtures/seeded.fs";
    auto runner = play(shader);
    // Waits until a screenshot succeeds and the player has logged that it is running. Only then
    // does the 1.5 s pause below count playing time.
    ASSERT_TRUE(eventually([&] { return middle() != Rgb{-1, -1, -1} && log().find("saves reload it") != std::string::npos; }))
        << log();
    std::this_thread::sleep_for(1500ms);
    Rgb shown = middle();

    // Renders the same shader offline at time 1.5 with the given frame rate. It reads the middle
    // of the 200x150 image, (100, 75), and an unreadable image gives (-1, -1, -1).
    auto rendered = [&](const std::string& fps) {
        auto r = runCommand({kBin + "/ovrelia", "render", shader, "--time", "1.5", "--fps", fps, "--size", "200x150", "-o",
                             dir.file("frame.png")});
        EXPECT_EQ(r.status, 0) << r.err;
        auto image = ImageBuffer::fromFile(dir.file("frame.png"), nullptr);
        return image ? rgb(*image, 100, 75) : Rgb{-1, -1, -1};
    };
    Rgb played = rendered("60");
    // The played and rendered frames may differ by up to 2 in each channel.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(played[c], shown[c], 2) << "channel " << c;
    EXPECT_EQ(shown, (Rgb{0, 204, 51}));
    // A frame at T alone never saw the frames before it.
    EXPECT_EQ(rendered("0"), (Rgb{0, 0, 0}));
}
