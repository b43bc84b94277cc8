/*
 * Tests the X11 display services: mapping window levels to stacking, gamma-ramp fades guarded by
 * reservations, and restoring the ramps on release, expiry or process death. It also covers hiding
 * the cursor, checked through Xvfb's framebuffer file, and inhibiting the screen saver. Helpers
 * read every CRTC's gamma ramp through XRandR on the shared world().x connection and reduce them
 * to an identity check or the top entry of each channel. Because of this, tests observe what the
 * server holds rather than what the services believe they set.
 */
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <fstream>
#include <thread>

#include "platform/PlatformTestSupport.h"
#include "platform/gtk/DisplayServicesX11.h"

#include <X11/XWDFile.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

namespace ov::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using gtk::Stacking;

// Copies of one CRTC's red, green and blue ramp tables, each of the gamma size.
struct Ramp {
    std::vector<unsigned short> red, green, blue;
};

// Every CRTC's ramp as X holds it now.
std::vector<Ramp> gammaRamps() {
    Display* x = world().x;
    // XSync first so this connection's earlier requests are done before reading. CRTCs without a
    // gamma table, or with fewer than two entries, are skipped, which also keeps isIdentity's n -
    // 1 divisor nonzero.
    XSync(x, False);
    std::vector<Ramp> ramps;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    for (int i = 0; resources && i < resources->ncrtc; ++i) {
        XRRCrtcGamma* gamma = XRRGetCrtcGamma(x, resources->crtcs[i]);
        if (!gamma || gamma->size < 2) {
            if (gamma) XRRFreeGamma(gamma);
            continue;
        }
        ramps.push_back({{gamma->red, gamma->red + gamma->size},
                         {gamma->green, gamma->green + gamma->size},
                         {gamma->blue, gamma->blue + gamma->size}});
        XRRFreeGamma(gamma);
    }
    if (resources) XRRFreeScreenResources(resources);
    return ramps;
}

bool isIdentity(const Ramp& r) {
    std::size_t n = r.red.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Linear from 0 to 65535 with one unit of tolerance: with 256 entries, entry 128 is
        // expected at 128 * 65535 / 255 = 32896.
        long expected = long(i * 65535 / (n - 1));
        for (const auto* channel : {&r.red, &r.green, &r.blue}) {
            if (std::abs(long((*channel)[i]) - expected) > 1) return false;
        }
    }
    return true;
}

bool allIdentity() {
    auto ramps = gammaRamps();
    // No readable ramps counts as not identity, so a failed read cannot pass a restore check.
    return !ramps.empty() && std::all_of(ramps.begin(), ramps.end(), isIdentity);
}

// The top of each channel: what full white becomes.
struct Top {
    unsigned short red, green, blue;
};
Top top() {
    auto ramps = gammaRamps();
    if (ramps.empty()) return {};
    // Only the first CRTC is sampled; with no ramps, all three tops are 0.
    return {ramps[0].red.back(), ramps[0].green.back(), ramps[0].blue.back()};
}

class DisplayServicesTest : public PlatformTest {
protected:
    DisplayServices& services() { return app().displayServices(); }
};

TEST(WindowLevelTest, LevelsAreOrderedAndMapToStacking) {
    // The display name does not exist, so these checks run with no X connection.
    gtk::DisplayServicesX11 services(":nonexistent");
    using Key = DisplayServices::LevelKey;
    std::int32_t desktop = services.windowLevelForKey(Key::Desktop), normal = services.windowLevelForKey(Key::Normal),
                 floating = services.windowLevelForKey(Key::Floating),
                 saver = services.windowLevelForKey(Key::ScreenSaver), shield = services.shieldingWindowLevel();
    EXPECT_LT(desktop, normal);
    EXPECT_LT(normal, floating);
    EXPECT_LT(floating, saver);
    EXPECT_LE(saver, shield);
    // Levels below Normal keep below, Normal up to Floating stay plain, Floating up to the
    // shielding level keep above, and the shielding level and beyond keep above full screen.
    const std::pair<std::int32_t, Stacking> cases[] = {
        {desktop, Stacking::KeepBelow}, {normal - 1, Stacking::KeepBelow}, {normal, Stacking::Plain},
        {floating - 1, Stacking::Plain}, {floating, Stacking::KeepAbove}, {saver - 1, Stacking::KeepAbove},
        {saver, Stacking::KeepAbove}, {shield - 1, Stacking::KeepAbove}, {shield, Stacking::KeepAboveFullScreen},
        {shield + 1, Stacking::KeepAboveFullScreen},
    };
    for (auto [level, stacking] : cases) EXPECT_EQ(gtk::stackingForLevel(level), stacking) << level;
    // Without a display nothing fades, but the cursor state is still kept.
    EXPECT_EQ(services.acquireFadeReservation(1), 0u);
    services.hideCursor();
    EXPECT_FALSE(services.cursorIsVisible());
}

TEST_F(DisplayServicesTest, AFadeSetsEveryRampAndReleasingRestoresThem) {
    ASSERT_FALSE(gammaRamps().empty()) << "Xvfb keeps gamma ramps";
    auto reservation = services().acquireFadeReservation(5);
    ASSERT_NE(reservation, 0u);
    // A second acquire while one is held gives 0.
    EXPECT_EQ(services().acquireFadeReservation(5), 0u) << "one reservation at a time";

    // A full-strength fade to pure red sets each channel's top to that colour, so white shows as
    // red.
    ASSERT_TRUE(services().fade(reservation, 0.1, 0, 1, 1, 0, 0, true));
    Top red = top();
    EXPECT_EQ(red.red, 65535);
    EXPECT_EQ(red.green, 0);
    EXPECT_EQ(red.blue, 0);
    // Half way to black: a fresh Xvfb's blank ramp counts as identity.
    ASSERT_TRUE(services().fade(reservation, 0, 0.5f, 0.5f, 0, 0, 0, true));
    EXPECT_NEAR(top().red, 65535 / 2, 2);
    // A token other than the one held is refused.
    EXPECT_FALSE(services().fade(reservation + 1, 0, 0, 1, 0, 0, 0, true)) << "not the reservation held";

    services().releaseFadeReservation(reservation);
    // Releasing the reservation restores every CRTC's ramp to identity, and the released token can
    // no longer fade.
    EXPECT_TRUE(allIdentity());
    EXPECT_FALSE(services().fade(reservation, 0, 0, 1, 0, 0, 0, true)) << "released";
    auto again = services().acquireFadeReservation(1);
    EXPECT_NE(again, 0u);
    services().releaseFadeReservation(again);
}

TEST_F(DisplayServicesTest, AnAsynchronousFadeRunsOnItsOwn) {
    auto reservation = services().acquireFadeReservation(5);
    ASSERT_NE(reservation, 0u);
    auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(services().fade(reservation, 0.4, 0, 1, 0, 0, 0, false));
    // The asynchronous call returns at once. The loop then polls the red top for a value strictly
    // between the extremes before the 400 ms fade should finish.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 200ms) << "returned before the 400 ms fade ended";
    // Somewhere in the fade the ramp stands between normal and black.
    bool midway = false;
    while (!midway && std::chrono::steady_clock::now() - begin < 390ms) {
        unsigned short red = top().red;
        midway = red > 0 && red < 65535;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(midway) << "still fading";
    // And it ends black (given time to, on a busy machine).
    while (top().red != 0 && std::chrono::steady_clock::now() - begin < 2s) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(top().red, 0);
    services().releaseFadeReservation(reservation);
    EXPECT_TRUE(allIdentity());
}

TEST_F(DisplayServicesTest, AnExpiredReservationRestoresTheDisplays) {
    // The reservation lasts 0.3 s; after 500 ms, expiry alone must restore the ramps and make the
    // token refuse further fades.
    auto reservation = services().acquireFadeReservation(0.3);
    ASSERT_NE(reservation, 0u);
    ASSERT_TRUE(services().fade(reservation, 0, 0, 1, 0, 0, 0, true));
    EXPECT_EQ(top().red, 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(allIdentity());
    EXPECT_FALSE(services().fade(reservation, 0, 0, 1, 0, 0, 0, true)) << "expired";
    services().releaseFadeReservation(reservation);  // harmless
}

TEST_F(DisplayServicesTest, TheDisplaysComeBackWhenTheProcessEnds) {
#ifndef OV_FADE_HELPER
    GTEST_SKIP() << "built without the fade helper";
#else
    // "kill": SIGKILL, which no handler sees; the guardian process puts the
    // ramps back.
    for (std::string how : {"exit", "abort", "wait", "kill"}) {
        SCOPED_TRACE(how);
        // The helper is started in wait mode for kill too, since kill is done from here. Each run
        // waits for the helper to print faded before ending it by normal exit, abort, stop or
        // SIGKILL.
        RunningProgram helper({OV_FADE_HELPER, how == "kill" ? "wait" : how});
        ASSERT_TRUE(waitUntil([&] { return helper.output().find("faded") != std::string::npos; })) << helper.output();
        if (how == "wait" || how == "kill") {
            EXPECT_EQ(top().red, 0) << "faded while it runs";
            if (how == "kill") helper.kill(SIGKILL);
            else helper.stop();
        } else {
            helper.wait();
        }
        // The dying helper's last request may still wait in the server
        // behind this connection's.
        EXPECT_TRUE(waitUntil([&] { return allIdentity(); }));
    }
#endif
}

// Xvfb's framebuffer file shows the cursor; X's own images do not.
int cursorPixels(const std::string& framebuffer, int cx, int cy) {
    // Reads Xvfb's XWD dump, whose header fields are 32-bit big-endian words: header size, bits
    // per pixel, bytes per line and colour count. It returns -1 if the file is too short, is not
    // 32 bits per pixel, or the box runs past its end.
    std::ifstream file(framebuffer, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    if (bytes.size() < sizeof(XWDFileHeader)) return -1;
    auto field = [&](int index) {
        auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + index * 4;
        return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    };
    std::uint32_t headerSize = field(0), bitsPerPixel = field(11), bytesPerLine = field(12), colors = field(19);
    if (bitsPerPixel != 32) return -1;
    std::size_t image = headerSize + colors * sizeof(XWDColor);
    int count = 0;
    // Scans a 26 by 26 box from two pixels up and left of the hotspot, counting pixels with any
    // colour bits against the black root.
    for (int y = cy - 2; y < cy + 24; ++y) {
        for (int x = cx - 2; x < cx + 24; ++x) {
            std::size_t at = image + std::size_t(y) * bytesPerLine + std::size_t(x) * 4;
            if (at + 4 > bytes.size()) return -1;
            std::uint32_t pixel;
            std::memcpy(&pixel, bytes.data() + at, 4);
            if (pixel & 0xFFFFFF) ++count;
        }
    }
    return count;
}

TEST_F(DisplayServicesTest, TheCursorHidesAndShowsWithItsStateKept) {
    std::string framebuffer = world().server.framebufferFile();
    // Over the bare (black) root, away from any window.
    ASSERT_EQ(runTool({"xdotool", "mousemove", "1200", "700"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return cursorPixels(framebuffer, 1200, 700) > 0; })) << "the cursor shows at first";
    EXPECT_TRUE(services().cursorIsVisible());
    services().hideCursor();
    // Two hides in a row, then a single show, check that visibility is a tracked state and not a
    // nesting count.
    services().hideCursor();
    EXPECT_FALSE(services().cursorIsVisible());
    EXPECT_TRUE(waitUntil([&] { return cursorPixels(framebuffer, 1200, 700) == 0; }));
    // One show undoes any number of hides: the state is tracked, not counted.
    services().showCursor();
    EXPECT_TRUE(services().cursorIsVisible());
    EXPECT_TRUE(waitUntil([&] { return cursorPixels(framebuffer, 1200, 700) > 0; }));
}

// The X server's screen saver: ScreenSaverOn, ScreenSaverOff or ScreenSaverDisabled.
int screenSaverState() {
    // Zero-initialised so a failed query reads as state 0.
    XScreenSaverInfo info{};
    XScreenSaverQueryInfo(world().x, DefaultRootWindow(world().x), &info);
    return info.state;
}

TEST_F(DisplayServicesTest, AnInhibitedScreenSaverStaysOffUntilReleasedOrTheProcessGoes) {
    Display* x = world().x;
    // A screen saver that starts after one idle second, for this test only.
    XSetScreenSaver(x, 1, 1, DefaultBlanking, DefaultExposures);
    XResetScreenSaver(x);
    XSync(x, False);
    struct Restore {
        Display* x;
        ~Restore() {
            XSetScreenSaver(x, 0, 0, DefaultBlanking, DefaultExposures);
            XResetScreenSaver(x);
            XSync(x, False);
        }
    } restore{x};
    {
        // A separate connection, so destroying it at the block's end models the process going away
        // while still inhibited.
        gtk::DisplayServicesX11 own(DisplayString(x));  // a connection that can go, as a process does
        ASSERT_TRUE(own.setScreenSaverInhibited(true));
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(screenSaverState(), ScreenSaverOff) << "the screen saver started while inhibited";
        own.setScreenSaverInhibited(false);
        EXPECT_TRUE(waitUntil([] { return screenSaverState() == ScreenSaverOn; }, 5s)) << "released, it never started";
        // Inhibited again and never released: the connection's end lifts it.
        ASSERT_TRUE(own.setScreenSaverInhibited(true));
        std::this_thread::sleep_for(200ms);
        // Inhibiting again must also turn off a saver that is already running, within 200 ms.
        EXPECT_EQ(screenSaverState(), ScreenSaverOff) << "inhibiting wakes the screen";
    }
    // Once the inhibiting connection is gone, the saver must be able to start again.
    EXPECT_TRUE(waitUntil([] { return screenSaverState() == ScreenSaverOn; }, 5s));
}

}  // namespace
}  // namespace ov::test
