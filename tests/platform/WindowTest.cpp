/*
 * Exercises the GTK window layer against a live X server and window manager, checking each request
 * by reading X state directly rather than trusting what the window reports about itself. Small
 * Xlib helpers read frame extents, atom lists, Motif hints and root-relative geometry, and convert
 * between the runner's y-up coordinates on an 800-point-tall screen and X's y-down ones.
 * shownWindow creates and shows a window and blocks until X confirms its placement, so each test
 * starts from a settled state; Recorder and AppRecorder log delegate callbacks by name in call
 * order. Outside actions such as user resizes, moves, minimizing and focus changes come from
 * xdotool or hand-sent client messages, and results are polled with waitUntil and pump because the
 * window manager answers asynchronously.
 */
#include <algorithm>
#include <cmath>

#include "platform/PlatformTestSupport.h"
#include "platform/gtk/DisplayServicesX11.h"
#include "platform/gtk/WindowGtk.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace ov::test {
namespace {

using foundation::Rect;
using foundation::Size;
using namespace platform;
using namespace std::chrono_literals;

// Height of the test screen; every conversion between the runner's y-up coordinates and X's y-down
// ones subtracts from it, and the screen frame checked later is 1280 by 800.
constexpr double kScreenHeight = 800;
// The style mask of an ordinary window: titled, closable, miniaturizable and resizable, which is
// also the "everything" case in the style test.
constexpr std::uint32_t kStandard = kTitledWindowMask | kClosableWindowMask | kMiniaturizableWindowMask |
                                    kResizableWindowMask;

// Frame extents in the _NET_FRAME_EXTENTS order of left, right, top, bottom; all zero when the
// window manager has put nothing around the window or has not yet published it.
struct Extents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// What the window manager put around the window, read from X ourselves.
Extents extentsOf(unsigned long xid) {
    Display* x = world().x;
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    Extents e;
    // Reads four CARDINALs from offset 0; a failed read or a property with fewer items leaves the
    // zero extents, which is what a borderless or not-yet-framed window yields.
    if (XGetWindowProperty(x, xid, XInternAtom(x, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &remaining, &data) == Success &&
        count == 4) {
        // Xlib returns format-32 items as an array of long whatever the platform's long size, so
        // they are read as longs and narrowed to int.
        auto* v = reinterpret_cast<long*>(data);
        e = {int(v[0]), int(v[1]), int(v[2]), int(v[3])};
    }
    // Xlib can allocate data even when the count check fails, so it is freed whenever it was set.
    if (data) XFree(data);
    return e;
}

// Returns the names of the atoms stored in an ATOM-typed property, in stored order, or an empty
// list when the property is missing or unreadable; at most 64 atoms are read.
std::vector<std::string> atomList(unsigned long xid, const char* property) {
    Display* x = world().x;
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    if (XGetWindowProperty(x, xid, XInternAtom(x, property, False), 0, 64, False, XA_ATOM, &type, &format, &count,
                           &remaining, &data) == Success &&
        data) {
        for (unsigned long i = 0; i < count; ++i) {
            // Each item is an Atom held as a long; XGetAtomName allocates the name, which is
            // copied into the vector before being freed.
            char* name = XGetAtomName(x, reinterpret_cast<Atom*>(data)[i]);
            names.emplace_back(name);
            XFree(name);
        }
    }
    if (data) XFree(data);
    return names;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The content of a window in X's terms, from a frame in the runner's.
XGeometry expectedContent(const Rect& frame, const Extents& e) {
    // Insets the frame by the extents and flips y: the frame's top edge in X is 800 minus its
    // origin y minus its height. For frame {{50, 400}, {500, 300}} with a left extent of 1 and a
    // top extent of 20, the content starts at x 51 and y 800 - 400 - 300 + 20 = 120.
    return {int(frame.origin.x) + e.left, int(kScreenHeight - frame.origin.y - frame.size.height) + e.top,
            int(frame.size.width) - e.left - e.right, int(frame.size.height) - e.top - e.bottom};
}

// Exact comparison of position and size, used by the polling helpers and tests below.
bool sameGeometry(const XGeometry& a, const XGeometry& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Formats geometry as "x,y widthxheight" so failed expectations print readable values.
std::string describe(const XGeometry& g) {
    return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) + "x" +
           std::to_string(g.height);
}

// Polls until the window's root-relative geometry matches exactly and returns waitUntil's result,
// so callers can assert on a timeout.
bool waitForGeometry(unsigned long xid, const XGeometry& wanted) {
    return waitUntil([&] { return sameGeometry(rootGeometry(xid), wanted); });
}

// Shown, placed, and its frame confirmed by X.
std::unique_ptr<Window> shownWindow(gtk::ApplicationGtk& app, const Rect& content, std::uint32_t mask,
                                    bool panel = false) {
    // The wait below needs the window mapped, its content at the requested place converted to
    // y-down, and a framed window, so tests that then call extentsOf see the window manager's real
    // decorations. The final pump lets remaining configure and property events reach the window
    // before the test reads it.
    auto window = app.createWindow(content, mask, panel);
    window->makeKeyAndOrderFront();
    // Example: content {{100, 200}, {400, 300}} becomes X y = 800 - 200 - 300 = 300, with width
    // and height unchanged.
    XGeometry wanted{int(content.origin.x), int(kScreenHeight - content.origin.y - content.size.height),
                     int(content.size.width), int(content.size.height)};
    waitUntil([&] {
        unsigned long xid = xidOf(*window);
        // xidOf is zero until the X window exists, so it is checked first; borderless windows get
        // no extents, so the nonzero title-bar extent is required only for other masks.
        return xid && sameGeometry(rootGeometry(xid), wanted) &&
               (mask == kBorderlessWindowMask || extentsOf(xid).top > 0);
    });
    pump(100ms);
    return window;
}

// Delegate that logs each callback name in call order, so tests can count calls and compare their
// order. windowWillResizeToSize stores the proposed size and returns resizeAnswer when set,
// otherwise the proposal unchanged.
struct Recorder : WindowDelegate {
    std::vector<std::string> calls;
    // When set, replaces any size the window proposes to the delegate during a user resize.
    std::optional<Size> resizeAnswer;
    // Last size passed to windowWillResizeToSize; the resize test compares it with frame sizes, so
    // it is in frame terms.
    Size proposed;
    void windowWillMove(Window&) override { calls.push_back("willMove"); }
    void windowDidMove(Window&) override { calls.push_back("didMove"); }
    Size windowWillResizeToSize(Window&, Size size) override {
        calls.push_back("willResize");
        proposed = size;
        return resizeAnswer ? *resizeAnswer : size;
    }
    void windowDidResize(Window&) override { calls.push_back("didResize"); }
    void windowDidBecomeKey(Window&) override { calls.push_back("becomeKey"); }
    void windowDidResignKey(Window&) override { calls.push_back("resignKey"); }
    void windowDidBecomeMain(Window&) override { calls.push_back("becomeMain"); }
    void windowDidResignMain(Window&) override { calls.push_back("resignMain"); }
    void windowWillMiniaturize(Window&) override { calls.push_back("willMiniaturize"); }
    void windowDidMiniaturize(Window&) override { calls.push_back("didMiniaturize"); }
    void windowWillClose(Window&) override { calls.push_back("willClose"); }
    // Number of logged calls with exactly this name.
    int count(const std::string& name) const { return int(std::count(calls.begin(), calls.end(), name)); }
};

// Application delegate that logs hide, unhide and activation callbacks by name in call order, like
// Recorder does for windows.
struct AppRecorder : ApplicationDelegate {
    std::vector<std::string> calls;
    void applicationWillHide() override { calls.push_back("willHide"); }
    void applicationDidHide() override { calls.push_back("didHide"); }
    void applicationWillUnhide() override { calls.push_back("willUnhide"); }
    void applicationDidUnhide() override { calls.push_back("didUnhide"); }
    void applicationWillBecomeActive() override { calls.push_back("willBecomeActive"); }
    void applicationDidBecomeActive() override { calls.push_back("didBecomeActive"); }
    void applicationWillResignActive() override { calls.push_back("willResignActive"); }
    void applicationDidResignActive() override { calls.push_back("didResignActive"); }
    int count(const std::string& name) const { return int(std::count(calls.begin(), calls.end(), name)); }
};

class WindowTest : public PlatformTest {
protected:
    // AppRecorder objects set as application delegates are stack locals of the tests, so the
    // delegate is cleared before they go out of scope and before the next test reuses the shared
    // application.
    void TearDown() override {
        if (world().app) world().app->setDelegate(nullptr);
    }
};

// One placement to check: a label for the trace, the requested content rect in y-up runner
// coordinates, and the style mask.
struct GeometryCase {
    const char* name;
    Rect content;
    std::uint32_t mask;
};

TEST_F(WindowTest, ContentLandsWhereAskedInRunnerCoordinatesAndTheFrameIncludesTheWindowManagers) {
    const GeometryCase cases[] = {
        {"titled, resizable", {{100, 200}, {400, 300}}, kStandard},
        {"titled, fixed size", {{700, 50}, {320, 240}}, kTitledWindowMask | kClosableWindowMask},
        {"borderless", {{30, 500}, {200, 100}}, kBorderlessWindowMask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = shownWindow(app(), c.content, c.mask);
        unsigned long xid = xidOf(*window);
        XGeometry content = rootGeometry(xid);
        // y up from the bottom of the 800-point screen.
        EXPECT_EQ(describe(content), describe({int(c.content.origin.x),
                                               int(kScreenHeight - c.content.origin.y - c.content.size.height),
                                               int(c.content.size.width), int(c.content.size.height)}));
        // Extents are read from X and the expected frame is derived from them, so the test holds
        // for whatever decoration sizes the window manager picks.
        Extents e = extentsOf(xid);
        if (c.mask == kBorderlessWindowMask) {
            EXPECT_EQ(e.top, 0);
        } else {
            EXPECT_GT(e.top, 10) << "openbox gives titled windows a title bar";
        }
        Rect frame = window->frame();
        // The frame grows by the extents on every side; with y up, its origin drops by the bottom
        // extent, not the top one.
        EXPECT_EQ(frame, (Rect{{c.content.origin.x - e.left, c.content.origin.y - e.bottom},
                               {c.content.size.width + e.left + e.right, c.content.size.height + e.top + e.bottom}}));
        // The measured frame kinds agree with what the window really got.
        EXPECT_EQ(app().contentRectForFrameRect(frame, c.mask), c.content);
    }
}

TEST_F(WindowTest, SetFramePlacesTheFrameWithYUp) {
    auto window = shownWindow(app(), {{100, 100}, {300, 200}}, kStandard);
    unsigned long xid = xidOf(*window);
    Extents e = extentsOf(xid);
    // Each frame is applied in turn to the same window; the second differs from the first only in
    // y, so it checks a pure move.
    for (Rect frame : {Rect{{50, 400}, {500, 300}}, Rect{{50, 450}, {500, 300}}, Rect{{600, 10}, {260, 180}}}) {
        window->setFrame(frame, true, false);
        // frame() must return the requested frame at once, before the window manager has acted,
        // and the same again after X confirms and events are pumped.
        EXPECT_EQ(window->frame(), frame) << "the frame asked for, until X confirms it";
        ASSERT_TRUE(waitForGeometry(xid, expectedContent(frame, e)))
            << describe(rootGeometry(xid)) << " for " << describe(expectedContent(frame, e));
        pump(50ms);
        EXPECT_EQ(window->frame(), frame);
    }
}

TEST_F(WindowTest, FixedSizeWindowsStillFollowSetFrame) {
    std::uint32_t mask = kTitledWindowMask;
    auto window = shownWindow(app(), {{100, 100}, {300, 200}}, mask);
    unsigned long xid = xidOf(*window);
    Rect frame{{200, 200}, {402, 325}};
    window->setFrame(frame, true, false);
    ASSERT_TRUE(waitForGeometry(xid, expectedContent(frame, extentsOf(xid)))) << describe(rootGeometry(xid));
    // A window without the resizable bit pins its size through WM_NORMAL_HINTS with equal minimum
    // and maximum; after setFrame those bounds must match the new content width, not the size the
    // window was created with.
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x(), xid, &hints, &supplied));
    EXPECT_EQ(hints.min_width, hints.max_width);
    EXPECT_EQ(hints.min_height, hints.max_height);
    EXPECT_EQ(hints.min_width, rootGeometry(xid).width);
}

// Which user actions a style mask should allow: close, minimize and resize, checked against the
// Motif function bits and the window manager's allowed actions.
struct StyleCase {
    const char* name;
    std::uint32_t mask;
    bool close, minimize, resize;
};

// The Motif functions we ask for: 0 when the hint is absent.
unsigned long motifFunctions(unsigned long xid) {
    Display* x = world().x;
    Atom motif = XInternAtom(x, "_MOTIF_WM_HINTS", False);
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    unsigned long functions = 0;
    // Reads up to five items of _MOTIF_WM_HINTS; the second item, the functions word, is used only
    // when the lowest bit of the first, a flags word, is set, so an absent or flagless hint yields
    // 0.
    if (XGetWindowProperty(x, xid, motif, 0, 5, False, motif, &type, &format, &count, &remaining, &data) == Success &&
        count >= 2 && (reinterpret_cast<long*>(data)[0] & 1)) {
        functions = reinterpret_cast<unsigned long*>(data)[1];
    }
    if (data) XFree(data);
    return functions;
}

void askToClose(Display* x, unsigned long xid) {
    // Sends a _NET_CLOSE_WINDOW request to the root window, where the window manager listens with
    // the substructure masks; the window manager then decides whether to pass a close on to the
    // client. XFlush sends the event without waiting for any reply.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(x, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x);
}

TEST_F(WindowTest, StyleMasksDecideDecorationsAndWhatTheUserMayDo) {
    const StyleCase cases[] = {
        {"titled only", kTitledWindowMask, false, false, false},
        {"closable", kTitledWindowMask | kClosableWindowMask, true, false, false},
        {"miniaturizable", kTitledWindowMask | kMiniaturizableWindowMask, false, true, false},
        {"resizable", kTitledWindowMask | kResizableWindowMask, false, false, true},
        {"everything", kStandard, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = shownWindow(app(), {{100, 100}, {300, 200}}, c.mask);
        unsigned long xid = xidOf(*window);
        unsigned long functions = motifFunctions(xid);
        // Bits checked: 32 against close, 8 against minimize, 2 against resize, and 4 for moving,
        // which every style must keep.
        EXPECT_EQ((functions & 32) != 0, c.close);
        EXPECT_EQ((functions & 8) != 0, c.minimize);
        EXPECT_EQ((functions & 2) != 0, c.resize);
        EXPECT_TRUE(functions & 4) << "movable";
        // The window manager's own reading of the hints. openbox keeps the
        // close and minimise buttons whatever they say, so only resizing and
        // moving show here.
        auto actions = atomList(xid, "_NET_WM_ALLOWED_ACTIONS");
        // An empty list means the window manager has published no actions, which would make the
        // resize check below meaningless.
        ASSERT_FALSE(actions.empty());
        EXPECT_EQ(has(actions, "_NET_WM_ACTION_RESIZE"), c.resize);
        EXPECT_TRUE(has(actions, "_NET_WM_ACTION_MOVE"));
    }
}

TEST_F(WindowTest, AWindowThatCannotCloseIgnoresCloseRequests) {
    auto window = shownWindow(app(), {{100, 100}, {300, 200}}, kTitledWindowMask);
    Recorder recorder;
    window->setDelegate(&recorder);
    askToClose(x(), xidOf(*window));
    // Nothing happening cannot be awaited, so a fixed wait gives the window manager time to act
    // before visibility and the delegate log are checked.
    pump(300ms);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(recorder.count("willClose"), 0);
    window->setDelegate(nullptr);
}

TEST_F(WindowTest, PanelsAreUtilityWindows) {
    auto panel = shownWindow(app(), {{100, 100}, {200, 200}}, kTitledWindowMask, true);
    auto plain = shownWindow(app(), {{400, 100}, {200, 200}}, kTitledWindowMask, false);
    // Only the panel flag differs between the two windows, so the utility type must come from it.
    EXPECT_TRUE(has(atomList(xidOf(*panel), "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_UTILITY"));
    EXPECT_FALSE(has(atomList(xidOf(*plain), "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_UTILITY"));
}

// A window level and the _NET_WM_STATE flags it should produce: below, above and fullscreen.
struct LevelCase {
    const char* name;
    std::int32_t level;
    bool below, above, fullScreen;
};

TEST_F(WindowTest, LevelsBecomeTheWindowManagersStacking) {
    auto& services = app().displayServices();
    auto level = [&](DisplayServices::LevelKey key) { return services.windowLevelForKey(key); };
    // Cases run in order on one window, so "back to normal" checks that leaving the shielding
    // level removes the above state. Shielding sets no fullscreen here because this 300 by 200
    // window does not cover the screen, as the next test shows.
    const LevelCase cases[] = {
        {"desktop", level(DisplayServices::LevelKey::Desktop), true, false, false},
        {"normal", level(DisplayServices::LevelKey::Normal), false, false, false},
        {"floating", level(DisplayServices::LevelKey::Floating), false, true, false},
        {"screen saver", level(DisplayServices::LevelKey::ScreenSaver), false, true, false},
        {"shielding", services.shieldingWindowLevel(), false, true, false},
        {"back to normal", level(DisplayServices::LevelKey::Normal), false, false, false},
    };
    auto window = shownWindow(app(), {{100, 100}, {300, 200}}, kStandard);
    unsigned long xid = xidOf(*window);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->setLevel(c.level);
        EXPECT_EQ(window->level(), c.level);
        // The state arrives asynchronously from the window manager, so below and above are polled
        // together; fullscreen is then read once.
        bool settled = waitUntil([&] {
            auto state = netWmState(xid);
            return has(state, "_NET_WM_STATE_BELOW") == c.below && has(state, "_NET_WM_STATE_ABOVE") == c.above;
        });
        EXPECT_TRUE(settled);
        EXPECT_EQ(has(netWmState(xid), "_NET_WM_STATE_FULLSCREEN"), c.fullScreen);
    }
}

TEST_F(WindowTest, AShieldingLevelWindowCoveringTheScreenTopsFullScreenWindows) {
    // Borderless so that content and frame coincide, which is why the final expectation passes
    // empty extents.
    auto window = shownWindow(app(), {{100, 100}, {300, 200}}, kBorderlessWindowMask);
    unsigned long xid = xidOf(*window);
    // A screen-saver level only keeps the window above others.
    window->setLevel(app().displayServices().windowLevelForKey(DisplayServices::LevelKey::ScreenSaver));
    window->setFrame({{0, 0}, {1280, 800}}, true, false);
    // The whole-screen frame in y-up is X geometry 0,0 1280x800 because it has no extents and
    // exactly fills the screen.
    EXPECT_TRUE(waitForGeometry(xid, {0, 0, 1280, 800}));
    EXPECT_TRUE(waitUntil([&] { return has(netWmState(xid), "_NET_WM_STATE_ABOVE"); }));
    // A short pump gives a wrongly set fullscreen state time to appear before its absence is
    // checked.
    pump(100ms);
    EXPECT_FALSE(has(netWmState(xid), "_NET_WM_STATE_FULLSCREEN"));
    // Same size, new level: now fullscreen is expected, together with above.
    window->setLevel(app().displayServices().shieldingWindowLevel());
    EXPECT_TRUE(waitUntil([&] {
        auto state = netWmState(xid);
        return has(state, "_NET_WM_STATE_FULLSCREEN") && has(state, "_NET_WM_STATE_ABOVE");
    }));
    EXPECT_TRUE(waitForGeometry(xid, {0, 0, 1280, 800}));
    // Smaller again: no longer full screen, and where it was asked to be.
    Rect smaller{{200, 100}, {400, 300}};
    window->setFrame(smaller, true, false);
    EXPECT_TRUE(waitUntil([&] { return !has(netWmState(xid), "_NET_WM_STATE_FULLSCREEN"); }));
    // Example: {{200, 100}, {400, 300}} lands at X 200, 800 - 100 - 300 = 400, size 400x300.
    EXPECT_TRUE(waitForGeometry(xid, expectedContent(smaller, {}))) << describe(rootGeometry(xid));
}

TEST_F(WindowTest, TitleAndOpacityReachX) {
    auto window = shownWindow(app(), {{100, 100}, {300, 200}}, kStandard);
    unsigned long xid = xidOf(*window);
    // The title mixes non-ASCII characters with a format-like %@ sequence; both must reach X
    // unchanged.
    window->setTitle("Fenêtre — %@");
    window->setAlphaValue(0.5);
    EXPECT_EQ(window->title(), "Fenêtre — %@");
    EXPECT_DOUBLE_EQ(window->alphaValue(), 0.5);
    pump(100ms);
    Atom utf8 = XInternAtom(x(), "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    // _NET_WM_NAME is requested as UTF8_STRING with room for 256 longs; count is then taken as the
    // byte length of the text.
    ASSERT_EQ(XGetWindowProperty(x(), xid, XInternAtom(x(), "_NET_WM_NAME", False), 0, 256, False, utf8, &type,
                                 &format, &count, &remaining, &data),
              Success);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "Fenêtre — %@");
    XFree(data);
    data = nullptr;
    ASSERT_EQ(XGetWindowProperty(x(), xid, XInternAtom(x(), "_NET_WM_WINDOW_OPACITY", False), 0, 1, False,
                                 XA_CARDINAL, &type, &format, &count, &remaining, &data),
              Success);
    // The opacity is one CARDINAL scaled so that 0xFFFFFFFF is fully opaque; half opacity should
    // read back near half of that.
    ASSERT_EQ(count, 1u);
    // Xlib hands 32-bit items over as longs, sign-extended.
    EXPECT_NEAR(double(*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul) / 0xFFFFFFFFu, 0.5, 0.01);
    XFree(data);
}

TEST_F(WindowTest, SizeLimitsBecomeGeometryHints) {
    auto window = shownWindow(app(), {{100, 100}, {400, 300}}, kStandard);
    unsigned long xid = xidOf(*window);
    Extents e = extentsOf(xid);
    window->setMinSize({200, 150});
    // The aspect ratio and increments apply to the content, so they reach the hints unconverted;
    // minimum and maximum aspect both carry 16:9.
    window->setContentAspectRatio({16, 9});
    window->setContentResizeIncrements({4, 2});
    pump(100ms);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x(), xid, &hints, &supplied));
    // The minimum is the frame's; the hints speak of the content.
    EXPECT_TRUE(hints.flags & PMinSize);
    // Example: with left and right extents of 1, a top of 20 and a bottom of 1, the 200 by 150
    // frame minimum becomes a content minimum of 198 by 129.
    EXPECT_EQ(hints.min_width, 200 - e.left - e.right);
    EXPECT_EQ(hints.min_height, 150 - e.top - e.bottom);
    EXPECT_TRUE(hints.flags & PAspect);
    EXPECT_NEAR(double(hints.min_aspect.x) / hints.min_aspect.y, 16.0 / 9.0, 0.01);
    EXPECT_NEAR(double(hints.max_aspect.x) / hints.max_aspect.y, 16.0 / 9.0, 0.01);
    EXPECT_TRUE(hints.flags & PResizeInc);
    EXPECT_EQ(hints.width_inc, 4);
    EXPECT_EQ(hints.height_inc, 2);
    window->setContentAspectRatio({0, 0});
    pump(100ms);
    ASSERT_TRUE(XGetWMNormalHints(x(), xid, &hints, &supplied));
    EXPECT_FALSE(hints.flags & PAspect) << "(0, 0) frees the ratio";
}

TEST_F(WindowTest, UserResizingAsksTheDelegateAndItsAnswerWins) {
    auto window = shownWindow(app(), {{100, 100}, {400, 300}}, kStandard);
    unsigned long xid = xidOf(*window);
    Extents e = extentsOf(xid);
    Recorder recorder;
    window->setDelegate(&recorder);
    // The delegate answers in frame terms, so the extents are added to the 500 by 320 content the
    // test wants X to show.
    recorder.resizeAnswer = Size{500.0 + e.left + e.right, 320.0 + e.top + e.bottom};
    // Another client asking, as a user dragging a corner does through the window manager.
    ASSERT_EQ(runTool({"xdotool", "windowsize", std::to_string(xid), "450", "350"}).status, 0);
    // xdotool asks for 450 by 350 content, which reaches the delegate as that size plus extents;
    // the window then applies the delegate's 500 by 320 instead.
    EXPECT_TRUE(waitUntil([&] { return rootGeometry(xid).width == 500 && rootGeometry(xid).height == 320; }))
        << describe(rootGeometry(xid));
    EXPECT_EQ(recorder.proposed, (Size{450.0 + e.left + e.right, 350.0 + e.top + e.bottom}));
    EXPECT_GE(recorder.count("didResize"), 1);
    pump(100ms);
    // After events settle, frame() reports the delegate's answer, not xdotool's request.
    EXPECT_EQ(window->frame().size, *recorder.resizeAnswer);
    // Our own resizes do not ask.
    recorder.calls.clear();
    window->setFrame({{100, 100}, {300, 250}}, true, false);
    // didResize still fires for a programmatic resize, so waiting on it proves the resize happened
    // before the absence of willResize is checked.
    EXPECT_TRUE(waitUntil([&] { return recorder.count("didResize") > 0; }));
    EXPECT_EQ(recorder.count("willResize"), 0);
    window->setDelegate(nullptr);
}

TEST_F(WindowTest, MovesAreReportedWillBeforeDid) {
    auto window = shownWindow(app(), {{100, 100}, {300, 200}}, kStandard);
    Recorder recorder;
    window->setDelegate(&recorder);
    ASSERT_EQ(runTool({"xdotool", "windowmove", std::to_string(xidOf(*window)), "500", "300"}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return recorder.count("didMove") > 0; }));
    // A missing name yields end(), so willMove must exist and sit before didMove for the
    // comparison to pass.
    auto willAt = std::find(recorder.calls.begin(), recorder.calls.end(), "willMove");
    auto didAt = std::find(recorder.calls.begin(), recorder.calls.end(), "didMove");
    EXPECT_LT(willAt, didAt);
    pump(50ms);
    // xdotool moves the frame's corner to 500, 300 (y down).
    Rect frame = window->frame();
    EXPECT_EQ(frame.origin.x, 500);
    // Y up: the frame's top edge at X y 300 means origin.y + height = 800 - 300 = 500.
    EXPECT_EQ(frame.origin.y + frame.size.height, kScreenHeight - 300);
    window->setDelegate(nullptr);
}

TEST_F(WindowTest, TheCloseButtonHidesTheWindowAndTellsTheDelegate) {
    auto window = shownWindow(app(), {{100, 100}, {300, 200}}, kStandard);
    Recorder recorder;
    window->setDelegate(&recorder);
    unsigned long xid = xidOf(*window);
    // What the close button does: ask the window manager to close the window.
    askToClose(x(), xid);
    // The close request reaches the window asynchronously through the window manager, so willClose
    // is awaited; exactly one call is expected.
    EXPECT_TRUE(waitUntil([&] { return recorder.count("willClose") == 1; }));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(xidOf(*window), xid) << "hidden, not destroyed";
    // The hidden window keeps its X window, so showing it again maps the same one.
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(waitUntil([&] { return window->isVisible(); }));
    window->setDelegate(nullptr);
}

TEST_F(WindowTest, MiniaturizingIsReported) {
    auto window = shownWindow(app(), {{100, 100}, {300, 200}}, kStandard);
    Recorder recorder;
    window->setDelegate(&recorder);
    // xdotool iconifies the window through the window manager, as a user's minimize button would.
    ASSERT_EQ(runTool({"xdotool", "windowminimize", std::to_string(xidOf(*window))}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return recorder.count("didMiniaturize") == 1; }));
    // willMiniaturize must come before didMiniaturize in the log.
    EXPECT_LT(std::find(recorder.calls.begin(), recorder.calls.end(), "willMiniaturize"),
              std::find(recorder.calls.begin(), recorder.calls.end(), "didMiniaturize"));
    EXPECT_FALSE(window->isVisible());
    window->setDelegate(nullptr);
}

// A window of another client, to take the focus away from ours.
struct ForeignWindow {
    // Connection that created the window and destroys it in the destructor.
    Display* x;
    ::Window window;
    explicit ForeignWindow(Display* display) : x(display) {
        // A 100 by 100 window at X 900, 500, clear of the test windows, mapped and flushed so the
        // window manager sees it at once.
        window = XCreateSimpleWindow(x, DefaultRootWindow(x), 900, 500, 100, 100, 0, 0, 0);
        XMapWindow(x, window);
        XFlush(x);
    }
    ~ForeignWindow() {
        XDestroyWindow(x, window);
        XFlush(x);
    }
    // --sync makes xdotool wait until the window is active before returning; the tool's status is
    // not checked.
    void activate() { runTool({"xdotool", "windowactivate", "--sync", std::to_string(window)}); }
};

TEST_F(WindowTest, KeyAndMainFollowTheFocusAndSwitchingOwnWindowsDoesNotDeactivate) {
    // The foreign window is activated before the application delegate is set, so the application
    // starts inactive.
    ForeignWindow other(x());
    pump(200ms);
    other.activate();
    AppRecorder appCalls;
    app().setDelegate(&appCalls);
    auto first = shownWindow(app(), {{50, 50}, {300, 200}}, kStandard);
    auto second = shownWindow(app(), {{450, 50}, {300, 200}}, kStandard);
    auto panel = shownWindow(app(), {{850, 50}, {200, 200}}, kTitledWindowMask, true);
    Recorder firstCalls, secondCalls, panelCalls;
    first->setDelegate(&firstCalls);
    second->setDelegate(&secondCalls);
    panel->setDelegate(&panelCalls);
    // Showing the windows activated the application; taking the focus away again and clearing
    // every log gives the steps below a known inactive start with no earlier calls.
    other.activate();
    ASSERT_TRUE(waitUntil([&] { return !app().isActive(); }));
    appCalls.calls.clear();
    firstCalls.calls.clear();
    secondCalls.calls.clear();
    panelCalls.calls.clear();

    ASSERT_TRUE(focus(*first));
    EXPECT_TRUE(waitUntil([&] { return first->isMainWindow(); }));
    // Focusing the first window from outside activates the application exactly once, will before
    // did.
    EXPECT_EQ(appCalls.calls, (std::vector<std::string>{"willBecomeActive", "didBecomeActive"}));
    EXPECT_TRUE(first->isKeyWindow());

    ASSERT_TRUE(focus(*second));
    pump(100ms);
    EXPECT_TRUE(second->isMainWindow());
    EXPECT_FALSE(first->isMainWindow());
    EXPECT_FALSE(first->isKeyWindow());
    // Key and main move together between two ordinary windows: one resign of each for the first,
    // one become of each for the second.
    EXPECT_EQ(firstCalls.count("resignKey"), 1);
    EXPECT_EQ(firstCalls.count("resignMain"), 1);
    EXPECT_EQ(secondCalls.count("becomeKey"), 1);
    EXPECT_EQ(secondCalls.count("becomeMain"), 1);
    EXPECT_EQ(appCalls.count("willResignActive"), 0) << "moving between our own windows";
    EXPECT_TRUE(app().isActive());

    // A panel takes the keyboard, not the main-window role.
    ASSERT_TRUE(focus(*panel));
    pump(100ms);
    // The panel becomes key while the second window keeps the main role.
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_FALSE(panel->isMainWindow());
    EXPECT_TRUE(second->isMainWindow());

    other.activate();
    EXPECT_TRUE(waitUntil([&] { return !app().isActive(); }));
    // Leaving for another client resigns activation once and takes the main role from the second
    // window.
    EXPECT_EQ(appCalls.count("willResignActive"), 1);
    EXPECT_EQ(appCalls.count("didResignActive"), 1);
    EXPECT_FALSE(second->isMainWindow());
    EXPECT_EQ(secondCalls.count("resignMain"), 1);
    for (auto* w : {first.get(), second.get(), panel.get()}) w->setDelegate(nullptr);
}

TEST_F(WindowTest, HidingTheApplicationIconifiesAllItsWindowsUntilOneComesBack) {
    AppRecorder appCalls;
    app().setDelegate(&appCalls);
    auto first = shownWindow(app(), {{50, 50}, {300, 200}}, kStandard);
    auto second = shownWindow(app(), {{450, 50}, {300, 200}}, kStandard);
    Recorder firstCalls;
    first->setDelegate(&firstCalls);
    appCalls.calls.clear();
    // True when the first item of the ICCCM WM_STATE property is IconicState, which the window
    // manager sets on iconified windows.
    auto iconic = [&](Window& w) {
        Atom type;
        int format;
        unsigned long count, remaining;
        unsigned char* data = nullptr;
        Atom state = XInternAtom(x(), "WM_STATE", False);
        bool result = XGetWindowProperty(x(), xidOf(w), state, 0, 2, False, state, &type, &format, &count, &remaining,
                                         &data) == Success &&
                      count >= 1 && reinterpret_cast<long*>(data)[0] == IconicState;
        if (data) XFree(data);
        return result;
    };
    // Hiding goes through the application's menu action; isHidden and the will/did pair are
    // checked at once, the iconic states only after the window manager acts.
    app().chooseMenuAction("app.hide");
    EXPECT_TRUE(app().isHidden());
    EXPECT_EQ(appCalls.calls, (std::vector<std::string>{"willHide", "didHide"}));
    EXPECT_TRUE(waitUntil([&] { return iconic(*first) && iconic(*second); }));
    // Hiding iconifies the windows without sending the window-level miniaturize callbacks.
    EXPECT_EQ(firstCalls.count("didMiniaturize"), 0) << "hiding is not miniaturizing";

    appCalls.calls.clear();
    // Bringing one window forward unhides the application; only the first two logged calls are
    // compared, so later calls are not checked.
    second->makeKeyAndOrderFront();
    EXPECT_FALSE(app().isHidden());
    EXPECT_EQ(std::vector<std::string>(appCalls.calls.begin(), appCalls.calls.begin() + 2),
              (std::vector<std::string>{"willUnhide", "didUnhide"}));
    // Every window comes back, not only the one brought forward.
    EXPECT_TRUE(waitUntil([&] { return !iconic(*first) && !iconic(*second); }));
    first->setDelegate(nullptr);
}

TEST_F(WindowTest, AFrameSavedUnderANameComesBack) {
    auto& defaults = *world().defaults;
    Rect saved{{220, 180}, {402, 325}};
    {
        // The window lives only in this block, so the saved value is read after it has been
        // destroyed.
        auto window = shownWindow(app(), {{100, 100}, {300, 200}}, kStandard);
        window->setFrameAutosaveName("Main");
        window->setFrame(saved, true, false);
        ASSERT_TRUE(waitForGeometry(xidOf(*window), expectedContent(saved, extentsOf(xidOf(*window)))));
        pump(50ms);
    }
    // Stored under "Window Frame " plus the autosave name, as x y width height of the frame in
    // y-up coordinates.
    auto value = defaults.objectForKey("Window Frame Main");
    ASSERT_TRUE(value && value->string());
    EXPECT_EQ(*value->string(), "220 180 402 325");

    // A fresh window not yet shown; setFrameUsingName fails for a name never saved and succeeds
    // for the saved one, whose frame X must show once the window is mapped.
    auto window = app().createWindow({{0, 0}, {100, 100}}, kStandard, false);
    EXPECT_FALSE(window->setFrameUsingName("Unknown"));
    ASSERT_TRUE(window->setFrameUsingName("Main"));
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(waitUntil([&] { return xidOf(*window) && sameGeometry(rootGeometry(xidOf(*window)),
                                                                       expectedContent(saved, extentsOf(xidOf(*window)))); }));

    // A stored value that does not parse as a frame is rejected with false.
    defaults.setObjectForKey("not a frame", "Window Frame Broken");
    EXPECT_FALSE(window->setFrameUsingName("Broken"));
    // Saved on a monitor that is no longer there: back on the screen.
    defaults.setObjectForKey("5000 5000 400 300", "Window Frame Gone");
    // 5000, 5000 lies off the 1280 by 800 screen; the size is kept and the origin moved so the
    // whole frame lies on screen.
    ASSERT_TRUE(window->setFrameUsingName("Gone"));
    Rect frame = window->frame();
    EXPECT_EQ(frame.size, (Size{400, 300}));
    EXPECT_TRUE(frame.origin.x >= 0 && frame.origin.x + 400 <= 1280 && frame.origin.y >= 0 &&
                frame.origin.y + 300 <= kScreenHeight);
}

TEST_F(WindowTest, FrameChangesWaitWhileFlushingIsDisabled) {
    auto window = shownWindow(app(), {{100, 100}, {300, 200}}, kStandard);
    unsigned long xid = xidOf(*window);
    XGeometry before = rootGeometry(xid);
    // Between disable and enable, setFrame calls must not reach X; only the last requested frame
    // applies once flushing resumes.
    window->disableFlushWindow();
    window->setFrame({{400, 300}, {500, 400}}, true, false);
    Rect last{{420, 320}, {480, 380}};
    window->setFrame(last, true, false);
    pump(200ms);
    // After 200 ms the X geometry must still be the one from before both calls.
    EXPECT_EQ(describe(rootGeometry(xid)), describe(before));
    window->enableFlushWindow();
    EXPECT_TRUE(waitForGeometry(xid, expectedContent(last, extentsOf(xid)))) << describe(rootGeometry(xid));
}

TEST_F(WindowTest, TheScreenIsKnownOnceTheWindowIsPlaced) {
    // Created but not shown, the window has no screen yet; one appears once it is placed.
    auto window = app().createWindow({{100, 100}, {300, 200}}, kStandard, false);
    EXPECT_FALSE(window->screen());
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(waitUntil([&] { return window->screen().has_value(); }));
    // The screen frame is expected to be 1280 by 800 at the origin.
    EXPECT_EQ(window->screen()->frame, (Rect{{0, 0}, {1280, 800}}));
}

TEST_F(WindowTest, OpacityChangesNeverMakeANewXWindow) {
    auto window = shownWindow(app(), {{500, 100}, {300, 200}}, kStandard);
    unsigned long xid = xidOf(*window);
    XWindowAttributes attributes{};
    XGetWindowAttributes(x(), xid, &attributes);
    EXPECT_EQ(attributes.depth, 32) << "the alpha visual from creation";
    // Unmapping would show as an unmap event on our X window.
    XSelectInput(x(), xid, StructureNotifyMask);
    // Toggling opacity back and forth must keep the same X window and keep it mapped.
    for (bool opaque : {false, true, false}) {
        window->setOpaque(opaque);
        pump(100ms);
        EXPECT_EQ(xidOf(*window), xid);
        EXPECT_TRUE(window->isVisible());
    }
    // XSync makes the server process every request and queue any resulting events on this
    // connection; all queued unmap events for the window are then drained, and a single one fails
    // the test.
    XSync(x(), False);
    XEvent event;
    bool unmapped = false;
    while (XCheckTypedWindowEvent(x(), xid, UnmapNotify, &event)) unmapped = true;
    EXPECT_FALSE(unmapped);
}

}  // namespace
}  // namespace ov::test
