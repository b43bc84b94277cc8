// A bundle's life under a real window manager: what a protocol composition
// is told when its window moves, resizes, loses the focus or closes, and how
// the process ends (a signal, a lost display). The recorder composition puts
// what it has seen in its title and its preferences.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// Each test gets its own X server, temporary folder and preferences location: XDG_CONFIG_HOME
// points into the folder, which is where preferences() later looks for net.example.recorder.plist.
class Lifecycle : public ::testing::Test {
protected:
    // The server kind is a constructor argument so that a subclass can start a different server;
    // this class itself uses Xvfb.
    explicit Lifecycle(XvfbSession::Server server = XvfbSession::Server::Xvfb) : display(server) {}
    void SetUp() override {
        if (!XvfbSession::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(display.ok()) << "the X server did not start";
        ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    // Packs the recorder with these options and starts it; the id of its window.
    std::string launch(std::vector<std::string> options = {}) {
        // Packs afresh on every call into the same Recorder folder; the caller's options are
        // appended after the fixed ones.
        std::vector<std::string> pack{kBin + "/ovrelia", "pack",
                                      std::string(OV_SOURCE_DIR) + "/tests/bundle/fixtures/recorder.qtz", "-o",
                                      dir.file("Recorder"), "--name", "Recorder", "--identifier", "net.example.recorder"};
        pack.insert(pack.end(), options.begin(), options.end());
        auto packed = runCommand(pack);
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // returning void.
        EXPECT_EQ(packed.status, 0) << packed.err;
        runner = std::make_unique<RunningProgram>(dir.file("Recorder/AppRun"));
        std::string id;
        // The recorder's title starts with t=; when no such window appears within 10 s, the id
        // stays empty and callers assert on that.
        eventually([&] { return !(id = visibleWindow("^t=")).empty(); }, 10s);
        return id;
    }
    // What the title says after `key=`, up to the next space.
    static std::string field(const std::string& title, const std::string& key) {
        auto at = title.find(key + "=");
        if (at == std::string::npos) return "";
        // Worked example: in "t=1.5 x=200 w=400", field(title, "x") starts after "x=" and stops at
        // the next space, giving "200"; for the last field, find returns npos and substr takes the
        // rest.
        at += key.size() + 1;
        return title.substr(at, title.find(' ', at) - at);
    }
    static bool saw(const std::string& title, const std::string& flag) {
        // Commas on both ends make the match whole: "seen=windowDidMove,windowWillMove" becomes
        // ",windowDidMove,windowWillMove,", where ",windowWillMove," is found but a bare prefix of
        // a flag is not.
        std::string flags = "," + field(title, "seen") + ",";
        return flags.find("," + flag + ",") != std::string::npos;
    }
    // atof gives 0 when the field is absent.
    static double timeIn(const std::string& title) { return std::atof(field(title, "t").c_str()); }
    bool sees(const std::string& id, const std::string& flag) {
        // Re-reads the title until the flag shows, for eventually's default 5 s.
        return eventually([&] { return saw(windowName(id), flag); });
    }
    std::optional<ov::foundation::Dictionary> preferences() {
        auto bytes = ov::foundation::readFile(dir.file("config/net.example.recorder.plist"));
        // A missing file, unreadable contents or a root that is not a dictionary all give nullopt.
        if (!bytes) return std::nullopt;
        auto read = ov::foundation::readPropertyList(*bytes);
        if (!read.value || !read.value->dictionary()) return std::nullopt;
        return *read.value->dictionary();
    }
    // Another client's window takes the focus.
    std::string focusElsewhere() {
        // Held in other, so xmessage keeps running as long as the fixture does.
        other = std::make_unique<RunningProgram>("/usr/bin/xmessage", std::vector<std::string>{"elsewhere"});
        std::string id;
        eventually([&] { return !(id = visibleWindow("^xmessage$")).empty(); }, 10s);
        // Activated with --sync, so the focus has moved before the caller checks.
        runCommand({"/usr/bin/xdotool", "windowactivate", "--sync", id});
        return id;
    }

    XvfbSession display;
    TempDir dir;
    std::unique_ptr<RunningProgram> runner, other;
};

}  // namespace

TEST_F(Lifecycle, WindowChangesReachTheCompositionWithItsGeometry) {
    std::string id = launch({"--resizable", "--closable", "--width", "400", "--height", "300"});
    ASSERT_FALSE(id.empty());
    // Waiting for windowDidBecomeKey also gives applicationDidBecomeActive time to appear, since
    // it is read only once afterwards.
    ASSERT_TRUE(sees(id, "windowDidBecomeKey")) << windowName(id);
    EXPECT_TRUE(saw(windowName(id), "applicationDidBecomeActive"));

    runCommand({"/usr/bin/xdotool", "windowmove", "--sync", id, "200", "150"});
    // The reported x must equal the position asked of xdotool.
    ASSERT_TRUE(eventually([&] { return field(windowName(id), "x") == "200"; })) << windowName(id);
    EXPECT_TRUE(saw(windowName(id), "windowWillMove") && saw(windowName(id), "windowDidMove"));

    runCommand({"/usr/bin/xdotool", "windowsize", "--sync", id, "500", "320"});
    ASSERT_TRUE(eventually([&] { return field(windowName(id), "w") == "500" && field(windowName(id), "h") == "320"; }))
        << "the content size, title bar excluded: " << windowName(id);
    EXPECT_TRUE(saw(windowName(id), "windowWillResize") && saw(windowName(id), "windowDidResize"));

    // Minimised and then activated again, so the window holds the focus that focusElsewhere takes
    // away.
    runCommand({"/usr/bin/xdotool", "windowminimize", "--sync", id});
    EXPECT_TRUE(sees(id, "windowDidMiniaturize"));
    runCommand({"/usr/bin/xdotool", "windowactivate", "--sync", id});

    focusElsewhere();
    EXPECT_TRUE(sees(id, "applicationDidResignActive")) << windowName(id);
    EXPECT_TRUE(saw(windowName(id), "windowDidResignKey"));

    // Closed from the window manager (openbox: Alt+F4).
    runCommand({"/usr/bin/xdotool", "windowactivate", "--sync", id, "key", "alt+F4"});
    // Alt+F4 must lead to a normal exit with status 0 within 10 s.
    auto status = runner->waitFor(10s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 0);
    auto saved = preferences();
    ASSERT_TRUE(saved);
    // The preferences keep each flag as true under seen.<name>; windowDidResize shows that earlier
    // events survive to the end.
    for (const char* flag : {"seen.windowWillClose", "seen.applicationWillTerminate", "seen.windowDidResize"})
        EXPECT_EQ(saved->find(flag) ? *saved->find(flag) : Value(), Value(true)) << flag;
}

TEST_F(Lifecycle, PausedWhileUnfocusedTheCompositionTimeGoesOnWhereItStopped) {
    std::string id = launch({"--pause-when-unfocused"});
    ASSERT_FALSE(id.empty());
    // Lets half a second of composition time pass first, so the later comparison starts from a
    // nonzero time.
    ASSERT_TRUE(eventually([&] { return timeIn(windowName(id)) > 0.5; }));
    focusElsewhere();
    ASSERT_TRUE(sees(id, "applicationWillResignActive"));
    // 300 ms for any frame already under way to change the title before it is taken as the stopped
    // state.
    std::this_thread::sleep_for(300ms);
    std::string stopped = windowName(id);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(windowName(id), stopped) << "no frames while unfocused";
    runCommand({"/usr/bin/xdotool", "windowactivate", "--sync", id});
    ASSERT_TRUE(eventually([&] { return windowName(id) != stopped; }));
    double after = timeIn(windowName(id));
    // Worked numbers: stopped at t = 0.8, the next title must read from 0.8 up to 1.8; counting
    // the 2.3 s away would put it past 3.
    EXPECT_LT(after, timeIn(stopped) + 1.0) << "the two seconds away are not counted: " << stopped << " then "
                                            << windowName(id);
    EXPECT_GE(after, timeIn(stopped));
}

TEST_F(Lifecycle, ATerminationSignalEndsLikeQuit) {
    std::string id = launch();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(sees(id, "windowDidBecomeKey"));
    runner->signal(SIGTERM);
    auto status = runner->waitFor(10s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 0);
    auto saved = preferences();
    ASSERT_TRUE(saved) << "the preferences file is written";
    EXPECT_TRUE(saved->find("seen.applicationWillTerminate")) << "the last frame was rendered, and what it asked kept";
}

TEST_F(Lifecycle, AServiceManagerHearsReadyThenWatchdogsThenStopping) {
    // A notification socket of the test's own, as a service manager gives a
    // unit of type notify, with a watchdog of 0.4 s.
    int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Datagrams, so each message read below is one whole notification.
    ASSERT_GE(socket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = dir.file("notify");
    // The zero-initialised address and the length minus one keep sun_path terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file in the temporary folder, at the path handed to the bundle.
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "400000", 1);
    // The variables are set only around launch, so the runner started inside it is the process
    // meant to see them.
    std::string id = launch();
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ASSERT_FALSE(id.empty());

    std::vector<std::string> heard;
    // Drains every waiting datagram without blocking; each one becomes one entry, cut at 256
    // bytes.
    auto listen = [&] {
        char buffer[256];
        ssize_t n;
        while ((n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) heard.emplace_back(buffer, std::size_t(n));
    };
    auto count = [&](const std::string& state) { return std::count(heard.begin(), heard.end(), state); };
    // With a 0.4 s watchdog, three WATCHDOG=1 messages within 10 s show that it is sent repeatedly
    // while playing.
    EXPECT_TRUE(eventually([&] { listen(); return count("WATCHDOG=1") >= 3; }, 10s)) << "a playing app pets its watchdog";
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), "READY=1") << "ready first, after the first frame";
    EXPECT_EQ(count("READY=1"), 1);
    runner->signal(SIGTERM);
    auto status = runner->waitFor(10s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 0);
    listen();
    // Read after the exit: the last message must be STOPPING=1, and heard is known to be non-empty
    // from above.
    EXPECT_EQ(heard.back(), "STOPPING=1");
    ::close(socket);
}

TEST_F(Lifecycle, APictureThatStandsStillEndsTheAppWithAFailure) {
    // --frozen-after 2 sets the 2 s limit that the log message names.
    auto packed = runCommand({kBin + "/ovrelia", "pack",
                              std::string(OV_SOURCE_DIR) + "/tests/bundle/fixtures/stands-still-after-one-second.fs", "-o",
                              dir.file("Still"), "--frozen-after", "2"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    std::string log = dir.file("still.log");
    // The third argument is the log file, read back below for the failure message.
    RunningProgram still(dir.file("Still/AppRun"), {}, log);
    // 15 s leaves room for the second of motion plus the two seconds of stillness.
    auto status = still.waitFor(15s);
    ASSERT_TRUE(status) << "still playing 15 s later";
    EXPECT_EQ(*status, 1);
    auto text = ov::foundation::readFile(log);
    ASSERT_TRUE(text);
    EXPECT_NE(std::string(text->begin(), text->end()).find("the picture has not changed for 2 s"), std::string::npos);
}

TEST_F(Lifecycle, AKioskCoversTheScreenAboveEverythingKeepsItAwakeAndIgnoresEscape) {
    Display* x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x);
    // A screen saver that would start after one idle second.
    XSetScreenSaver(x, 1, 1, DefaultBlanking, DefaultExposures);
    // The new screen saver settings are flushed to the server before the bundle starts.
    XSync(x, False);
    std::string id = launch({"--kiosk"});
    ASSERT_FALSE(id.empty());
    // The kiosk's content must be the whole default screen from (0, 0), with no frame around it.
    const Geometry screen{0, 0, DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x))};
    EXPECT_TRUE(eventually([&] { auto g = geometryOf(id); return g && *g == screen; }))
        << describe(geometryOf(id).value_or(Geometry{}));
    EXPECT_TRUE(eventually([&] {
        std::string state = netWmState(id);
        return state.find("FULLSCREEN") != std::string::npos && state.find("ABOVE") != std::string::npos;
    })) << netWmState(id);
    // 2.5 s is well past the 1 s saver timeout set above, so a saver left to itself would be on by
    // now.
    std::this_thread::sleep_for(2500ms);
    XScreenSaverInfo info{};
    XScreenSaverQueryInfo(x, DefaultRootWindow(x), &info);
    EXPECT_EQ(info.state, ScreenSaverOff) << "the screen saver started under a kiosk";
    runCommand({"/usr/bin/xdotool", "key", "--window", id, "Escape"});
    // Still no exit status after 1 s means Escape was ignored.
    EXPECT_FALSE(runner->waitFor(1s)) << "Escape quit a kiosk";
    // A timeout of 0 turns the saver off again for this server.
    XSetScreenSaver(x, 0, 0, DefaultBlanking, DefaultExposures);
    XCloseDisplay(x);
}

TEST_F(Lifecycle, ALostDisplayStillSavesThePreferences) {
    std::string id = launch();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(sees(id, "windowDidBecomeKey"));
    // The move is merged into the preferences and would reach the disk half
    // a second later; the display goes first.
    runCommand({"/usr/bin/xdotool", "windowmove", id, "300", "100"});
    ASSERT_TRUE(sees(id, "windowDidMove"));
    // xkill closes the client's connection, so the display is lost before the half-second save.
    runCommand({"/usr/bin/xkill", "-id", id});
    auto status = runner->waitFor(10s);
    ASSERT_TRUE(status) << "still running";
    // Losing the display ends with status 1, yet the move has reached the file.
    EXPECT_EQ(*status, 1);
    auto saved = preferences();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->find("seen.windowDidMove"));
}

namespace {

// Runs the lifecycle tests on a dummy Xorg server with DUMMY0 and DUMMY1 outputs, skipping with
// the given reason when that server cannot be used.
class LifecycleOnMonitors : public Lifecycle {
protected:
    LifecycleOnMonitors() : Lifecycle(XvfbSession::Server::XorgDummy) {}
    void SetUp() override {
        if (std::string missing = XvfbSession::xorgDummyMissing(); !missing.empty()) GTEST_SKIP() << missing;
        Lifecycle::SetUp();
    }
    static std::string gamma() {
        // The result is the first "Gamma:" line and the first "Brightness:" line of xrandr
        // --verbose, joined by a space; it is empty when either label is absent.
        std::string out = runCommand({"/usr/bin/xrandr", "--verbose"}).out;
        auto at = out.find("Gamma:");
        auto brightness = out.find("Brightness:");
        if (at == std::string::npos || brightness == std::string::npos) return "";
        return out.substr(at, out.find('\n', at) - at) + " " + out.substr(brightness, out.find('\n', brightness) - brightness);
    }
    // Sets a gamma of its own, then plays the recorder with the fade until
    // its window has the focus: that gamma, or empty when a step failed.
    std::string playingWithTheFadeUnderAGamma() {
        // A gamma other than the default, so the check afterwards compares against values this
        // test set.
        runCommand({"/usr/bin/xrandr", "--output", "DUMMY0", "--gamma", "0.8:0.9:1.0"});
        std::string before = gamma();
        if (before.empty()) return "";
        std::string id = launch({"--fade-in-out"});
        // An empty string for any failed step lets callers assert with a single check.
        if (id.empty() || !sees(id, "windowDidBecomeKey")) return "";
        return before;
    }
};

}  // namespace

TEST_F(LifecycleOnMonitors, ScreensAddedAndRemovedReachTheComposition) {
    std::string id = launch();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(eventually([&] { return field(windowName(id), "screens") == "1"; })) << windowName(id);
    // Gives DUMMY1 a mode and turns it on to the right of DUMMY0, each change followed by a plain
    // xrandr query.
    runCommand({"/usr/bin/xrandr", "--addmode", "DUMMY1", "1280x800"});
    runCommand({"/usr/bin/xrandr", "--output", "DUMMY1", "--mode", "1280x800", "--right-of", "DUMMY0"});
    runCommand({"/usr/bin/xrandr"});
    EXPECT_TRUE(eventually([&] { return field(windowName(id), "screens") == "2"; })) << windowName(id);
    runCommand({"/usr/bin/xrandr", "--output", "DUMMY1", "--off"});
    runCommand({"/usr/bin/xrandr"});
    EXPECT_TRUE(eventually([&] { return field(windowName(id), "screens") == "1"; })) << windowName(id);
}

TEST_F(LifecycleOnMonitors, FullScreenOnANamedMonitorMovesWhenItIsUnpluggedAndReturnsWhenItIsBack) {
    auto plug = [] {
        runCommand({"/usr/bin/xrandr", "--output", "DUMMY1", "--mode", "1280x800", "--right-of", "DUMMY0"});
        runCommand({"/usr/bin/xrandr"});
    };
    runCommand({"/usr/bin/xrandr", "--addmode", "DUMMY1", "1280x800"});
    plug();
    std::string id = launch({"--fullscreen", "--screen-name", "DUMMY1"});
    ASSERT_FALSE(id.empty());
    // DUMMY1 starts at x = 1280 because it sits to the right of DUMMY0, whose own mode here is
    // 1280 x 960.
    const Geometry onDummy1{1280, 0, 1280, 800}, onDummy0{0, 0, 1280, 960};
    auto at = [&](const Geometry& g) {
        return eventually([&] { auto now = geometryOf(id); return now && *now == g; }, 10s);
    };
    EXPECT_TRUE(at(onDummy1)) << describe(geometryOf(id).value_or(Geometry{}));
    runCommand({"/usr/bin/xrandr", "--output", "DUMMY1", "--off"});
    runCommand({"/usr/bin/xrandr"});
    // With DUMMY1 off, full screen falls back to DUMMY0's 1280 x 960.
    EXPECT_TRUE(at(onDummy0)) << "unplugged: full screen on the primary monitor; "
                              << describe(geometryOf(id).value_or(Geometry{}));
    plug();
    EXPECT_TRUE(at(onDummy1)) << "plugged back: full screen where it was; " << describe(geometryOf(id).value_or(Geometry{}));
    // Back on DUMMY1, the window is still marked full screen in its window manager state.
    EXPECT_NE(netWmState(id).find("FULLSCREEN"), std::string::npos) << netWmState(id);
}

TEST_F(LifecycleOnMonitors, QuittingWithTheFadeLeavesTheGammaAsItWas) {
    std::string before = playingWithTheFadeUnderAGamma();
    ASSERT_FALSE(before.empty()) << "no gamma read back, or the runner did not come up";
    runner->signal(SIGTERM);
    auto status = runner->waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    // Both gamma lines must read exactly as they did before the bundle started.
    EXPECT_EQ(gamma(), before);
}

TEST_F(LifecycleOnMonitors, KilledInTheMiddleOfItsFadeTheGammaStillComesBack) {
    std::string before = playingWithTheFadeUnderAGamma();
    ASSERT_FALSE(before.empty()) << "no gamma read back, or the runner did not come up";
    // Quitting fades the displays out and in again; SIGKILL half way, where
    // no handler of the runner's can act.
    runner->signal(SIGTERM);
    // A change in gamma shows that the fade-out started; only then is the process killed.
    ASSERT_TRUE(eventually([&] { return gamma() != before; })) << "the quit fade began";
    runner->signal(SIGKILL);
    runner->waitFor(10s);
    // Polled for up to 5 s, since the runner itself can no longer act after SIGKILL.
    EXPECT_TRUE(eventually([&] { return gamma() == before; })) << gamma() << " vs " << before;
}

TEST_F(Lifecycle, AStormOfWindowChangesAndAFloodOfInputLeaveTheRunnerPlaying) {
    std::string id = launch();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(sees(id, "windowDidBecomeKey"));
    // Ten thousand moves and focus changes, each a flag frame between the
    // display link's frames; then a hundred thousand key, button, wheel and
    // motion events (bench/flood.sh sends a million and reports memory).
    auto storm = runCommand({kBin + "/ov_x_storm", "window", id, "10000"});
    // ov_x_storm runs to completion twice, window changes and then input, and each run must exit
    // 0.
    ASSERT_EQ(storm.status, 0) << storm.err;
    auto flood = runCommand({kBin + "/ov_x_storm", "input", id, "100000"});
    ASSERT_EQ(flood.status, 0) << flood.err;

    // Still playing: its clock moves on, and the storm reached it.
    double t = timeIn(windowName(id));
    // The time shown right after the storm is the baseline; 0.2 s more shows that frames still
    // come.
    EXPECT_TRUE(eventually([&] { return timeIn(windowName(id)) > t + 0.2; })) << windowName(id);
    EXPECT_TRUE(saw(windowName(id), "windowDidMove")) << windowName(id);
    EXPECT_TRUE(saw(windowName(id), "windowDidResignKey")) << windowName(id);
    runner->signal(SIGTERM);
    // A longer 20 s allowance for the orderly exit after the flood.
    auto status = runner->waitFor(20s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 0);
}
