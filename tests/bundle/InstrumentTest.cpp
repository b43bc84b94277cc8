// A bundle played as an instrument: its parameter panel opened from the menu
// shortcut, inputs changed with the keyboard, the picture changing with them,
// and the values back after the process is killed and started again.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "bundle/BundleSupport.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "support/TestSupport.h"
#include "support/XvfbSession.h"

using namespace std::chrono_literals;
using namespace ov::test;
using ov::foundation::Value;

namespace {

class Instrument : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbSession::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(display.ok()) << "Xvfb did not start";
        ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        auto pack = runCommand({kBin + "/ovrelia", "pack", std::string(OV_SOURCE_DIR) + "/tests/bundle/fixtures/instrument.qtz",
                                "-o", dir.file("Instrument"), "--name", "Instrument", "--identifier",
                                "net.example.instrument", "--width", "640", "--height", "360", "--parameters", "1",
                                "--save-input-parameters"});
        ASSERT_EQ(pack.status, 0) << pack.err;
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    std::string launch() {
        runner = std::make_unique<RunningProgram>(dir.file("Instrument/AppRun"));
        std::string id;
        eventually([&] { return !(id = visibleWindow("^Instrument$")).empty(); }, 10s);
        return id;
    }
    // White or black at a point of the screen (the view is 640 x 360 at 320, 220).
    bool white(int x, int y) {
        auto shot = screenshot(dir.file("shot.png"));
        return shot && rgb(*shot, x, y)[0] > 200;
    }
    std::string pixel(int x, int y) {
        auto shot = screenshot(dir.file("shot.png"));
        if (!shot) return "no screenshot";
        auto c = rgb(*shot, x, y);
        return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    }
    bool black(int x, int y) {
        auto shot = screenshot(dir.file("shot.png"));
        return shot && rgb(*shot, x, y)[0] < 50;
    }
    void key(const std::string& id, const std::vector<std::string>& keys) {
        std::vector<std::string> argv{"/usr/bin/xdotool", "windowactivate", "--sync", id, "key", "--delay", "50"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        runCommand(argv);
    }

    XvfbSession display;
    TempDir dir;
    std::unique_ptr<RunningProgram> runner;
};

}  // namespace

TEST_F(Instrument, PanelEditsChangeThePictureAndSurviveAKill) {
    std::string id = launch();
    ASSERT_FALSE(id.empty());
    // The bar: half a unit wide at the right edge, at mid height.
    ASSERT_TRUE(eventually([&] { return white(940, 400); }, 10s)) << pixel(940, 400);
    EXPECT_TRUE(black(800, 400));

    key(id, {"ctrl+shift+p"});
    std::string panel;
    ASSERT_TRUE(eventually([&] {
        auto all = runCommand({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "Instrument"}).out;
        std::size_t from = 0, end;
        while ((end = all.find('\n', from)) != std::string::npos) {
            std::string candidate = all.substr(from, end - from);
            from = end + 1;
            auto g = geometryOf(candidate);
            if (g && g->width == 300 && g->height == 400) {
                panel = candidate;
                return true;
            }
        }
        return false;
    })) << "the panel, 300 x 400";

    // The caption (focused first), then the width slider to its end, then
    // the scene menu one down.
    key(panel, {"ctrl+a", "B", "o", "n", "j", "o", "u", "r", "Return", "Tab", "End", "Tab", "Tab", "Down"});
    EXPECT_TRUE(eventually([&] { return white(800, 272); }, 5s)) << "wider, and lifted by the scene";
    EXPECT_TRUE(black(800, 400));

    // Half a second for the preferences to reach the disk, then no goodbye.
    std::this_thread::sleep_for(1s);
    runner->signal(SIGKILL);
    runner->waitFor(5s);
    auto bytes = ov::foundation::readFile(dir.file("config/net.example.instrument.plist"));
    ASSERT_TRUE(bytes) << "the preferences file";
    auto saved = ov::foundation::readPropertyList(*bytes);
    ASSERT_TRUE(saved.value && saved.value->dictionary());
    const auto& prefs = *saved.value->dictionary();
    EXPECT_EQ(prefs.find("caption") ? *prefs.find("caption") : Value(), Value("Bonjour"));
    EXPECT_EQ(prefs.find("width") ? *prefs.find("width") : Value(), Value(2.0));
    EXPECT_EQ(prefs.find("scene") ? *prefs.find("scene") : Value(), Value(1));

    id = launch();
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(eventually([&] { return white(800, 272); }, 10s)) << "the values came back";
    EXPECT_TRUE(black(800, 400));
}
