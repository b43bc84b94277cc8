// Whole bundles, for real: packed by the tool, started from their folder
// under Xvfb with openbox, looked at in screenshots.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "composition/ImageBuffer.h"
#include "foundation/Files.h"
#include "support/TestSupport.h"
#include "support/XvfbSession.h"

using namespace std::chrono_literals;
using ov::composition::ImageBuffer;
using ov::test::runCommand;
using ov::test::TempDir;

namespace {

const std::string kBin = OV_BIN_DIR;

std::shared_ptr<ImageBuffer> screenshot(const std::string& path) {
    if (runCommand({kBin + "/ovrelia-screenshot", path}).status != 0) return nullptr;
    return ImageBuffer::fromFile(path, nullptr);
}

std::array<int, 3> rgb(const ImageBuffer& image, int x, int y) {
    const auto* p = &image.pixels()[(static_cast<std::size_t>(y) * image.pixelsWide() + x) * 4];
    return {p[0], p[1], p[2]};
}

bool windowNamed(const std::string& name) {
    return !runCommand({"/usr/bin/xdotool", "search", "--name", "^" + name + "$"}).out.empty();
}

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
    for (int i = 0; i < 100 && red != std::array<int, 3>{255, 0, 0}; ++i) {
        std::this_thread::sleep_for(50ms);
        shot = screenshot(dir.file("shot.png"));
        if (shot) red = rgb(*shot, 640 - 100, 400);
    }
    ASSERT_TRUE(shot);
    EXPECT_EQ(red, (std::array<int, 3>{255, 0, 0})) << "the sprite on screen";
    auto background = rgb(*shot, 640 - 190, 400 - 90);
    EXPECT_NEAR(background[2], 77, 2) << "the clear colour fills the view";
    EXPECT_TRUE(windowNamed("Sprites"));
    EXPECT_FALSE(runner.waitFor(200ms)) << "it keeps running";
}

TEST_F(Bundles, AMissingOrDamagedPayloadEndsTheProcessWithoutAWindow) {
    std::string composition = std::string(OV_SOURCE_DIR) + "/examples/hello.qtz";
    ASSERT_EQ(runCommand({kBin + "/ovrelia", "pack", composition, "-o", dir.file("Broken")}).status, 0);
    std::string payload = dir.file("Broken/Contents/Resources/.stub.qtz");
    for (const char* damage : {"missing", "garbage"}) {
        if (std::string(damage) == "missing") std::filesystem::remove(payload);
        else ov::test::writeText(payload, "this is not what was packed");
        ov::test::RunningProgram runner(dir.file("Broken/AppRun"));
        auto status = runner.waitFor(10s);
        ASSERT_TRUE(status) << damage << ": still running";
        EXPECT_EQ(*status, 0) << damage << ": ends, not crashes";
        EXPECT_FALSE(windowNamed("Hello")) << damage;
    }
}
