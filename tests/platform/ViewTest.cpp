/*
 * Drives ViewGtk and WindowGtk on the real X server. A Scene opens a window at a known place with
 * a Recorder as its view's event handler. xdotool, run through runTool so the main loop keeps
 * going, presses keys, moves, clicks, drags and scrolls, and the tests check the recorded events.
 * Other tests check view frames, full-screen mode through X geometry and _NET_WM_STATE, and file
 * drops through a helper drag source when one is built. Events Xvfb cannot produce go straight to
 * EventTranslator as hand-built GdkEvents, and the key-text and drop helpers are tested as plain
 * functions.
 */
#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "platform/PlatformTestSupport.h"
#include "platform/gtk/EventTranslation.h"
#include "platform/gtk/ViewGtk.h"
#include "platform/gtk/WindowGtk.h"

// GDK's X11 input device class (from gdkx.h, whose X11 macros clash with
// GoogleTest's names).
extern "C" GType gdk_x11_device_xi2_get_type(void);

namespace ov::test {
namespace {

using foundation::Event;
using foundation::Rect;
using namespace platform;
using namespace std::chrono_literals;
namespace EventType = foundation::EventType;
namespace ModifierFlag = gtk::ModifierFlag;

constexpr std::uint32_t kStandard = kTitledWindowMask | kClosableWindowMask | kMiniaturizableWindowMask |
                                    kResizableWindowMask;

// Copies each event as it arrives, so checks never depend on the event object's lifetime; ofType
// keeps arrival order.
struct Recorder : ViewEventHandler {
    std::vector<Event> events;
    std::vector<std::vector<std::string>> drops;
    int frameChanges = 0;
    void handleEvent(const foundation::EventRef& event) override { events.push_back(*event); }
    void filesDropped(const std::vector<std::string>& paths) override { drops.push_back(paths); }
    void viewFrameDidChange() override { ++frameChanges; }
    std::vector<Event> ofType(int type) const {
        std::vector<Event> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found), [&](const Event& e) { return e.type == type; });
        return found;
    }
};

// A window showing a view at a known place: content top-left at (100, 300)
// in X's terms, 400 x 300.
struct Scene {
    std::unique_ptr<Window> window;
    std::unique_ptr<View> view;
    Recorder events;
    static constexpr int kLeft = 100, kTop = 300, kWidth = 400, kHeight = 300;

    // The frame is given y up from the bottom of the 800-pixel-high screen, so a y of 800 - 300 -
    // 300 = 200 puts the content's top at X's 300. The constructor waits until X reports exactly
    // that geometry and focuses the window. It then pumps 100 ms and clears the recorder, so
    // events from showing and focusing do not reach the tests.
    explicit Scene(gtk::ApplicationGtk& app, std::uint32_t mask = kStandard) {
        window = app.createWindow({{double(kLeft), 800.0 - kTop - kHeight}, {double(kWidth), double(kHeight)}}, mask,
                                  false);
        view = app.createView();
        view->setEventHandler(&events);
        window->setContentView(view.get());
        window->makeKeyAndOrderFront();
        waitUntil([&] {
            unsigned long xid = xidOf(*window);
            if (!xid) return false;
            XGeometry g = rootGeometry(xid);
            return g.x == kLeft && g.y == kTop && g.width == kWidth && g.height == kHeight;
        });
        focus(*window);
        pump(100ms);
        events.events.clear();
    }
    // Members are destroyed in reverse order, the Recorder before the view, so the handler is
    // cleared here, while both still exist.
    ~Scene() { view->setEventHandler(nullptr); }
    // Root coordinates of a point given in the view's coordinates, y up.
    std::vector<std::string> at(double x, double y) const {
        // For example, at(10, 10) gives ("110", "590"): 100 + 10, and 300 + 300 - 10.
        return {std::to_string(int(kLeft + x)), std::to_string(int(kTop + kHeight - y))};
    }
};

// Joins the argument groups after "xdotool" into one command, so one run can chain moves, presses
// and clicks.
std::vector<std::string> xdotool(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> argv{"xdotool"};
    for (const auto& part : parts) argv.insert(argv.end(), part.begin(), part.end());
    return argv;
}

// Renders "x,y wxh" so that failed geometry checks print readable values.
std::string describe(const XGeometry& g) {
    return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) + "x" +
           std::to_string(g.height);
}

class ViewTest : public PlatformTest {};

struct KeyCase {
    const char* keys;  // as xdotool names them
    std::vector<int> types;
    std::string characters, ignoringModifiers;
    std::uint64_t flags;  // on the key down
};

// Each case clears the recorder, presses the keys and waits up to 3 s for as many events as
// expected, then pumps 30 ms more so extra events also show. A modified key must open with a
// FlagsChanged that carries the modifier and end with one carrying 0. Ctrl+c gives the control
// character "\x03" but "c" when modifiers are ignored, and the down and up share one non-zero key
// code.
TEST_F(ViewTest, KeysArriveAsKeyEventsWithCharactersAndModifiers) {
    const KeyCase cases[] = {
        {"a", {EventType::KeyDown, EventType::KeyUp}, "a", "a", 0},
        {"shift+b", {EventType::FlagsChanged, EventType::KeyDown, EventType::KeyUp, EventType::FlagsChanged}, "B", "B",
         ModifierFlag::Shift},
        {"ctrl+c", {EventType::FlagsChanged, EventType::KeyDown, EventType::KeyUp, EventType::FlagsChanged}, "\x03", "c",
         ModifierFlag::Control},
        {"alt+x", {EventType::FlagsChanged, EventType::KeyDown, EventType::KeyUp, EventType::FlagsChanged}, "x", "x",
         ModifierFlag::Alternate},
        {"Up", {EventType::KeyDown, EventType::KeyUp}, std::string(foundation::KeyCharacter::UpArrow),
         std::string(foundation::KeyCharacter::UpArrow), ModifierFlag::NumericPad | ModifierFlag::Function},
        {"Return", {EventType::KeyDown, EventType::KeyUp}, "\r", "\r", 0},
        {"BackSpace", {EventType::KeyDown, EventType::KeyUp}, "\x7f", "\x7f", 0},
        {"F5", {EventType::KeyDown, EventType::KeyUp}, "\uF708", "\uF708", ModifierFlag::Function},
        {"space", {EventType::KeyDown, EventType::KeyUp}, " ", " ", 0},
    };
    Scene scene(app());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        scene.events.events.clear();
        ASSERT_EQ(runTool({"xdotool", "key", c.keys}).status, 0);
        // The wait's result is not checked; the comparisons that follow report a shortfall.
        waitUntil([&] { return scene.events.events.size() >= c.types.size(); }, 3s);
        pump(30ms);
        std::vector<int> types;
        for (const auto& e : scene.events.events) types.push_back(e.type);
        // xdotool lets go of the modifier first or last as it likes: compare as sets.
        std::vector<int> wanted = c.types;
        std::sort(types.begin(), types.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(types, wanted);
        if (c.types.front() == EventType::FlagsChanged) {
            EXPECT_EQ(scene.events.events.front().type, EventType::FlagsChanged);
            EXPECT_EQ(scene.events.events.front().modifierFlags, c.flags) << "the state after the key";
            EXPECT_EQ(scene.events.ofType(EventType::FlagsChanged).back().modifierFlags, 0u);
        }
        auto downs = scene.events.ofType(EventType::KeyDown);
        ASSERT_EQ(downs.size(), 1u);
        EXPECT_EQ(downs[0].characters, c.characters);
        EXPECT_EQ(downs[0].charactersIgnoringModifiers, c.ignoringModifiers);
        EXPECT_EQ(downs[0].modifierFlags, c.flags);
        EXPECT_FALSE(downs[0].isARepeat);
        EXPECT_NE(downs[0].keyCode, 0);
        auto ups = scene.events.ofType(EventType::KeyUp);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_EQ(ups[0].keyCode, downs[0].keyCode);
    }
}

// xdotool holds "a" for a second, long enough for the X server's autorepeat. Only the first down
// is not a repeat, and there is a single up.
TEST_F(ViewTest, AHeldKeyRepeats) {
    Scene scene(app());
    ASSERT_EQ(runTool({"xdotool", "keydown", "a", "sleep", "1", "keyup", "a"}).status, 0);
    pump(50ms);
    auto downs = scene.events.ofType(EventType::KeyDown);
    ASSERT_GE(downs.size(), 2u) << "the X server repeats a held key";
    EXPECT_FALSE(downs.front().isARepeat);
    EXPECT_TRUE(std::all_of(downs.begin() + 1, downs.end(), [](const Event& e) { return e.isARepeat; }));
    EXPECT_EQ(scene.events.ofType(EventType::KeyUp).size(), 1u);
}

// With mouse-moved events off, two moves record nothing. After they are turned on, a move from
// (50, 250) to (60, 240) arrives in view coordinates. Its deltas are 60 - 50 = 10 and 240 - 250 =
// -10.
TEST_F(ViewTest, PointerPositionsAreInTheViewWithYUp) {
    Scene scene(app());
    // Moves come only when the window asks for them.
    ASSERT_EQ(runTool(xdotool({{"mousemove"}, scene.at(10, 10)})).status, 0);
    ASSERT_EQ(runTool(xdotool({{"mousemove"}, scene.at(50, 250)})).status, 0);
    pump(100ms);
    EXPECT_TRUE(scene.events.ofType(EventType::MouseMoved).empty());

    scene.window->setAcceptsMouseMovedEvents(true);
    ASSERT_EQ(runTool(xdotool({{"mousemove"}, scene.at(60, 240)})).status, 0);
    ASSERT_TRUE(waitUntil([&] { return !scene.events.ofType(EventType::MouseMoved).empty(); }));
    Event moved = scene.events.ofType(EventType::MouseMoved).back();
    EXPECT_EQ(moved.locationInWindow, (foundation::Point{60, 240}));
    EXPECT_EQ(moved.deltaX, 10);
    EXPECT_EQ(moved.deltaY, -10);
}

struct ClickCase {
    const char* button;
    int down, up, buttonNumber;
};

// X numbers right as 3 and middle as 2, while the events number left, right and other as 0, 1 and
// 2. The pointer stays at view (120, 80) for every click.
TEST_F(ViewTest, ButtonsArriveWithTheirNumbersAndPlaces) {
    const ClickCase cases[] = {
        {"1", EventType::LeftMouseDown, EventType::LeftMouseUp, 0},
        {"3", EventType::RightMouseDown, EventType::RightMouseUp, 1},
        {"2", EventType::OtherMouseDown, EventType::OtherMouseUp, 2},
    };
    Scene scene(app());
    ASSERT_EQ(runTool(xdotool({{"mousemove"}, scene.at(120, 80)})).status, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        scene.events.events.clear();
        ASSERT_EQ(runTool({"xdotool", "click", c.button}).status, 0);
        ASSERT_TRUE(waitUntil([&] { return !scene.events.ofType(c.up).empty(); }));
        auto downs = scene.events.ofType(c.down);
        ASSERT_EQ(downs.size(), 1u);
        EXPECT_EQ(downs[0].buttonNumber, c.buttonNumber);
        EXPECT_EQ(downs[0].clickCount, 1);
        EXPECT_EQ(downs[0].locationInWindow, (foundation::Point{120, 80}));
        EXPECT_EQ(scene.events.ofType(c.up)[0].buttonNumber, c.buttonNumber);
        pump(500ms);  // beyond the double-click time, so the next one counts afresh
    }
}

TEST_F(ViewTest, QuickClicksCountUp) {
    Scene scene(app());
    // Three clicks 60 ms apart fall within the double-click time, so the downs count 1, 2 and 3,
    // and the last up carries 3.
    ASSERT_EQ(runTool(xdotool({{"mousemove"}, scene.at(200, 150), {"click", "--repeat", "3", "--delay", "60", "1"}})).status, 0);
    ASSERT_TRUE(waitUntil([&] { return scene.events.ofType(EventType::LeftMouseUp).size() == 3; }));
    std::vector<int> counts;
    for (const auto& e : scene.events.ofType(EventType::LeftMouseDown)) counts.push_back(e.clickCount);
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(scene.events.ofType(EventType::LeftMouseUp).back().clickCount, 3);
}

// The button is held from (100, 100) to (150, 160), which must give dragged events without asking
// for moves, ending at (150, 160) with pressure 1. X buttons 4 and 5 are the wheel: 4 gives a
// positive deltaY and 5 a negative one, and neither is a click.
TEST_F(ViewTest, DraggingAndScrolling) {
    Scene scene(app());
    ASSERT_EQ(runTool(xdotool({{"mousemove"}, scene.at(100, 100), {"mousedown", "1", "mousemove"}, scene.at(150, 160),
                               {"mouseup", "1"}}))
                  .status,
              0);
    ASSERT_TRUE(waitUntil([&] { return !scene.events.ofType(EventType::LeftMouseUp).empty(); }));
    auto drags = scene.events.ofType(EventType::LeftMouseDragged);
    ASSERT_FALSE(drags.empty()) << "drags come even without mouse-moved events";
    EXPECT_EQ(drags.back().locationInWindow, (foundation::Point{150, 160}));
    EXPECT_EQ(drags.back().pressure, 1);

    scene.events.events.clear();
    ASSERT_EQ(runTool({"xdotool", "click", "4"}).status, 0);  // the wheel away from the user
    ASSERT_TRUE(waitUntil([&] { return !scene.events.ofType(EventType::ScrollWheel).empty(); }));
    EXPECT_GT(scene.events.ofType(EventType::ScrollWheel)[0].deltaY, 0);
    scene.events.events.clear();
    ASSERT_EQ(runTool({"xdotool", "click", "5"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return !scene.events.ofType(EventType::ScrollWheel).empty(); }));
    EXPECT_LT(scene.events.ofType(EventType::ScrollWheel)[0].deltaY, 0);
    EXPECT_TRUE(scene.events.ofType(EventType::LeftMouseDown).empty()) << "wheel buttons are no clicks";
}

// A borderless window that ignores mouse events gets no click at its centre. After the setting is
// turned off, a click at nearly the same place reaches the view; each pump of 50 ms lets the
// change reach X first.
TEST_F(ViewTest, AWindowIgnoringMouseEventsLetsClicksThrough) {
    Scene scene(app(), kBorderlessWindowMask);
    scene.window->setIgnoresMouseEvents(true);
    pump(50ms);
    ASSERT_EQ(runTool(xdotool({{"mousemove"}, scene.at(200, 150), {"click", "1"}})).status, 0);
    pump(200ms);
    EXPECT_TRUE(scene.events.ofType(EventType::LeftMouseDown).empty());
    scene.window->setIgnoresMouseEvents(false);
    pump(50ms);
    ASSERT_EQ(runTool(xdotool({{"mousemove"}, scene.at(201, 150), {"click", "1"}})).status, 0);
    EXPECT_TRUE(waitUntil([&] { return !scene.events.ofType(EventType::LeftMouseDown).empty(); }));
}

#ifdef OV_DRAG_SOURCE
// Drags `files` from a source window left of the view onto the view, as a
// hand would: press, small steps (GTK starts a drag after a few pixels),
// release.
void dragOntoView(const std::vector<std::string>& files, bool copyOnly) {
    // The helper is started with the window place "900 100" and the files, and the test waits
    // until it prints "ready". The drag presses at (950, 150) and moves in 12 steps to (300, 450),
    // which is the view's (200, 150), with integer division. For example, step 1 gives 950 + (-650
    // / 12) = 896 and 150 + 300 / 12 = 175.
    std::vector<std::string> argv{OV_DRAG_SOURCE};
    if (copyOnly) argv.push_back("--copy-only");
    argv.insert(argv.end(), {"900", "100"});
    argv.insert(argv.end(), files.begin(), files.end());
    RunningProgram source(argv);
    ASSERT_TRUE(waitUntil([&] { return source.output().find("ready") != std::string::npos; })) << source.output();
    pump(200ms);
    std::vector<std::string> drag{"xdotool", "mousemove", "950", "150", "mousedown", "1"};
    for (int step = 1; step <= 12; ++step) {
        int x = 950 + (300 - 950) * step / 12, y = 150 + (450 - 150) * step / 12;
        drag.insert(drag.end(), {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.03"});
    }
    drag.insert(drag.end(), {"sleep", "0.2", "mouseup", "1"});
    ASSERT_EQ(runTool(drag).status, 0);
    pump(300ms);
}
#endif

// Three files, one with a space in its name, must come as one drop with the paths in the order the
// source gave them. A second, copy-only drag must add no drop.
TEST_F(ViewTest, AllFilesOfOneDropArriveTogether) {
#ifndef OV_DRAG_SOURCE
    GTEST_SKIP() << "built without the drag-source helper";
#else
    TempDir files;
    writeText(files.file("one.txt"), "1");
    writeText(files.file("two words.png"), "2");
    writeText(files.file("three"), "3");
    Scene scene(app());
    scene.view->registerForFileDrops();
    std::vector<std::string> paths{files.file("one.txt"), files.file("two words.png"), files.file("three")};
    dragOntoView(paths, false);
    ASSERT_TRUE(waitUntil([&] { return !scene.events.drops.empty(); }));
    ASSERT_EQ(scene.events.drops.size(), 1u);
    EXPECT_EQ(scene.events.drops[0], paths);

    // A source that allows copying alone offers no generic operation.
    dragOntoView({files.file("one.txt")}, true);
    pump(300ms);
    EXPECT_EQ(scene.events.drops.size(), 1u) << "a copy-only drag is refused";
#endif
}

// Any offer that includes move is answered with copy, and every other offer with no action.
// localPathsOf keeps only file URIs, in order, with "%20" decoded to a space; a null list gives no
// paths.
TEST(DropTest, TheGenericOperationIsWhatAPlainDragOffers) {
    const std::pair<int, GdkDragAction> cases[] = {
        {GDK_ACTION_COPY, GdkDragAction(0)},
        {GDK_ACTION_LINK, GdkDragAction(0)},
        {GDK_ACTION_ASK, GdkDragAction(0)},
        {0, GdkDragAction(0)},
        {GDK_ACTION_MOVE, GDK_ACTION_COPY},
        {GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK | GDK_ACTION_ASK, GDK_ACTION_COPY},  // a file manager's
    };
    for (auto [offered, answer] : cases) EXPECT_EQ(gtk::dropActionFor(GdkDragAction(offered)), answer) << offered;

    gchar* uris[] = {g_strdup("file:///tmp/a%20b"), g_strdup("https://example.org/x"), g_strdup("file:///c"), nullptr};
    gchar** list = static_cast<gchar**>(g_memdup2(uris, sizeof uris));
    EXPECT_EQ(gtk::localPathsOf(list), (std::vector<std::string>{"/tmp/a b", "/c"})) << "in order, files only";
    EXPECT_TRUE(gtk::localPathsOf(nullptr).empty());
}

// The window frame includes the insets, so the content, and with it the view, becomes 500 x 350.
// Placed at (90, 75) with size 320 x 200, the view's X top is content.y + 350 - 75 - 200 =
// content.y + 75, and the window keeps its size. A frame that covers the whole content area makes
// the view follow the window again, here to 420 x 330.
TEST_F(ViewTest, TheViewFillsItsWindowUnlessPlacedAndReportsFrameChanges) {
    Scene scene(app());
    EXPECT_EQ(scene.view->frame(), (Rect{{0, 0}, {400, 300}}));
    auto& window = dynamic_cast<gtk::WindowGtk&>(*scene.window);
    auto& view = dynamic_cast<gtk::ViewGtk&>(*scene.view);
    gtk::FrameInsets in = window.insets();
    Rect frame = scene.window->frame();
    frame.size = {500 + in.left + in.right, 350 + in.top + in.bottom};
    scene.window->setFrame(frame, true, false);
    ASSERT_TRUE(waitUntil([&] { return scene.view->frame().size == foundation::Size{500, 350}; }));
    EXPECT_GE(scene.events.frameChanges, 1);

    // Placed, letterboxed: the view moves inside the content area and the
    // window keeps its size, its background around the view.
    XGeometry content = rootGeometry(xidOf(*scene.window));
    scene.view->setFrame({{90, 75}, {320, 200}});
    EXPECT_TRUE(waitUntil([&] { return scene.view->frame() == Rect{{90, 75}, {320, 200}}; }))
        << foundation::describe(foundation::Value(scene.view->frame()));
    EXPECT_TRUE(waitUntil([&] {
        XGeometry g = rootGeometry(view.nativeWindow());
        return g.x == content.x + 90 && g.y == content.y + 350 - 75 - 200 && g.width == 320 && g.height == 200;
    })) << describe(rootGeometry(view.nativeWindow()));
    XGeometry g = rootGeometry(xidOf(*scene.window));
    EXPECT_EQ(describe(g), describe(content)) << "the window keeps its size";

    // A frame covering the content area: it follows the window again.
    scene.view->setFrame({{0, 0}, {500, 350}});
    frame.size = {420 + in.left + in.right, 330 + in.top + in.bottom};
    scene.window->setFrame(frame, true, false);
    EXPECT_TRUE(waitUntil([&] { return scene.view->frame() == Rect{{0, 0}, {420, 330}}; }));
}

// Full screen must cover the whole 1280 x 800 Xvfb screen and set the fullscreen and above states.
// Leaving must put the window back at the Scene's place and frame, without the above state. The
// 300 ms pump before the second check catches a late move by the window manager.
TEST_F(ViewTest, FullScreenCoversTheScreenAndLeavingRestoresTheFrame) {
    Scene scene(app());
    unsigned long xid = xidOf(*scene.window);
    Rect before = scene.window->frame();
    auto screens = app().screens();
    ASSERT_FALSE(screens.empty());
    ASSERT_TRUE(scene.view->enterFullScreenMode(screens[0]));
    EXPECT_TRUE(scene.view->isInFullScreenMode());
    EXPECT_TRUE(waitUntil([&] {
        XGeometry g = rootGeometry(xid);
        return g.x == 0 && g.y == 0 && g.width == 1280 && g.height == 800;
    }));
    auto state = netWmState(xid);
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_FULLSCREEN"), state.end());
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
    EXPECT_TRUE(waitUntil([&] { return scene.view->frame().size == foundation::Size{1280, 800}; }));

    scene.view->exitFullScreenMode();
    EXPECT_FALSE(scene.view->isInFullScreenMode());
    EXPECT_TRUE(waitUntil([&] {
        XGeometry g = rootGeometry(xid);
        return g.x == Scene::kLeft && g.y == Scene::kTop && g.width == Scene::kWidth && g.height == Scene::kHeight;
    })) << "not where openbox leaves it (0, 0)";
    pump(300ms);
    EXPECT_EQ(describe(rootGeometry(xid)), describe({Scene::kLeft, Scene::kTop, Scene::kWidth, Scene::kHeight}));
    EXPECT_EQ(scene.window->frame(), before);
    state = netWmState(xid);
    EXPECT_EQ(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
}

// Translation of events X cannot make here (touchpads, tablets), from
// events built by hand.
class TranslatorTest : public PlatformTest {
protected:
    // translate frees the event it is given, and flips y against `height`. For example, with the
    // default 300, an event y of 20 becomes 280. The translator keeps state between calls, such as
    // the last pinch scale and the swipe so far.
    gtk::EventTranslator translator;
    gtk::EventTranslator::Options options;
    std::vector<Event> translate(GdkEvent* event, double height = 300) {
        std::vector<Event> out;
        for (const auto& e : translator.translate(*event, height, options)) out.push_back(*e);
        gdk_event_free(event);
        return out;
    }
    // A touchpad pinch at (10, 20) with GDK's scale so far and the angle turned since the last
    // update.
    static GdkEvent* pinch(GdkTouchpadGesturePhase phase, double scale, double angle) {
        GdkEvent* e = gdk_event_new(GDK_TOUCHPAD_PINCH);
        e->touchpad_pinch.phase = phase;
        e->touchpad_pinch.scale = scale;
        e->touchpad_pinch.angle_delta = angle;
        e->touchpad_pinch.x = 10;
        e->touchpad_pinch.y = 20;
        return e;
    }
    static GdkEvent* swipe(GdkTouchpadGesturePhase phase, double dx, double dy) {
        GdkEvent* e = gdk_event_new(GDK_TOUCHPAD_SWIPE);
        e->touchpad_swipe.phase = phase;
        e->touchpad_swipe.dx = dx;
        e->touchpad_swipe.dy = dy;
        return e;
    }
};

// GDK's scale counts from the start of the gesture, so 1 to 1.25 gives a magnification of 0.25,
// and 1.25 to 1.5 gives 0.25 again. An angle of pi / 18 radians is 10 degrees and arrives as -10.
TEST_F(TranslatorTest, APinchBecomesAGestureWithMagnificationAndRotation) {
    auto begin = translate(pinch(GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1, 0));
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(begin[0].type, EventType::BeginGesture);
    EXPECT_EQ(begin[0].locationInWindow, (foundation::Point{10, 280}));
    auto grow = translate(pinch(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 1.25, 0));
    ASSERT_EQ(grow.size(), 1u);
    EXPECT_EQ(grow[0].type, EventType::Magnify);
    EXPECT_DOUBLE_EQ(grow[0].magnification, 0.25);
    // GDK's scale counts from the start; the runner wants each step.
    auto turn = translate(pinch(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 1.5, std::numbers::pi / 18));
    ASSERT_EQ(turn.size(), 2u);
    EXPECT_DOUBLE_EQ(turn[0].magnification, 0.25);
    EXPECT_EQ(turn[1].type, EventType::Rotate);
    EXPECT_NEAR(turn[1].rotation, -10, 1e-9) << "GDK turns clockwise positive, the runner counter-clockwise";
    auto end = translate(pinch(GDK_TOUCHPAD_GESTURE_PHASE_END, 1.5, 0));
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].type, EventType::EndGesture);
}

struct SwipeCase {
    const char* name;
    double dx, dy;
    double deltaX, deltaY;
};

// Updates add up, and only the end emits a Swipe: one unit along the larger axis, with the
// opposite sign to the motion. For example, dx -30 against dy 5 gives deltaX 1 and deltaY 0, and
// dy -50 gives deltaY 1. A cancelled swipe emits nothing.
TEST_F(TranslatorTest, ASwipeIsOneEventAlongItsMainDirection) {
    const SwipeCase cases[] = {
        {"left", -30, 5, 1, 0},
        {"right", 40, -10, -1, 0},
        {"up", 3, -50, 0, 1},
        {"down", -2, 25, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(translate(swipe(GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 0, 0)).empty());
        EXPECT_TRUE(translate(swipe(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, c.dx / 2, c.dy / 2)).empty());
        EXPECT_TRUE(translate(swipe(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, c.dx / 2, c.dy / 2)).empty());
        auto end = translate(swipe(GDK_TOUCHPAD_GESTURE_PHASE_END, 0, 0));
        ASSERT_EQ(end.size(), 1u);
        EXPECT_EQ(end[0].type, EventType::Swipe);
        EXPECT_EQ(end[0].deltaX, c.deltaX);
        EXPECT_EQ(end[0].deltaY, c.deltaY);
    }
    translate(swipe(GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 0, 0));
    translate(swipe(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 30, 0));
    EXPECT_TRUE(translate(swipe(GDK_TOUCHPAD_GESTURE_PHASE_CANCEL, 0, 0)).empty());
}

// Fixed pointer values stand for two touch sequences, and each event's touchIdentity must equal
// its sequence's value. A y of 100 becomes 200 against the height of 300. Entering and leaving
// events give no events.
TEST_F(TranslatorTest, TouchesFollowTheirSequenceAndCrossingsAreNoEvents) {
    GdkEventSequence* first = reinterpret_cast<GdkEventSequence*>(0x10);
    GdkEventSequence* second = reinterpret_cast<GdkEventSequence*>(0x20);
    auto touch = [](GdkEventType type, GdkEventSequence* sequence, double x, double y) {
        GdkEvent* e = gdk_event_new(type);
        e->touch.sequence = sequence;
        e->touch.x = x;
        e->touch.y = y;
        return e;
    };
    const std::tuple<GdkEventType, GdkEventSequence*, int> cases[] = {
        {GDK_TOUCH_BEGIN, first, EventType::TouchBegan},
        {GDK_TOUCH_UPDATE, first, EventType::TouchMoved},
        {GDK_TOUCH_BEGIN, second, EventType::TouchBegan},
        {GDK_TOUCH_END, first, EventType::TouchEnded},
        {GDK_TOUCH_CANCEL, second, EventType::TouchCancelled},
    };
    for (auto [type, sequence, expected] : cases) {
        auto out = translate(touch(type, sequence, 40, 100));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].type, expected);
        EXPECT_EQ(out[0].touchIdentity, reinterpret_cast<std::uintptr_t>(sequence));
        EXPECT_EQ(out[0].locationInWindow, (foundation::Point{40, 200}));
    }
    for (GdkEventType crossing : {GDK_ENTER_NOTIFY, GDK_LEAVE_NOTIFY}) {
        GdkEvent* e = gdk_event_new(crossing);
        e->crossing.detail = GDK_NOTIFY_ANCESTOR;
        EXPECT_TRUE(translate(e).empty()) << "no entered or exited events";
    }
}

// A pen device is built as GDK's X11 XI2 backend would build one. Motion from it with no button is
// a TabletPoint, and with button 1 held it is a left drag. Motion with no source device is a plain
// MouseMoved, which needs acceptsMouseMoved set.
TEST_F(TranslatorTest, APenMovingWithoutAButtonIsATabletPoint) {
    GdkDisplay* display = gdk_display_get_default();
    // A pen as GDK's X11 backend would describe one; Xvfb has none.
    GdkDevice* pen = GDK_DEVICE(g_object_new(gdk_x11_device_xi2_get_type(), "name", "Test Pen", "type",
                                             GDK_DEVICE_TYPE_SLAVE, "input-source", GDK_SOURCE_PEN, "input-mode",
                                             GDK_MODE_SCREEN, "has-cursor", FALSE, "display", display, "device-id", 99,
                                             nullptr));
    ASSERT_TRUE(pen);
    options.acceptsMouseMoved = true;
    auto motion = [&](guint state, GdkDevice* source) {
        GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
        e->motion.x = 10;
        e->motion.y = 20;
        e->motion.state = state;
        if (source) gdk_event_set_source_device(e, source);
        return e;
    };
    auto hovering = translate(motion(0, pen));
    ASSERT_EQ(hovering.size(), 1u);
    EXPECT_EQ(hovering[0].type, EventType::TabletPoint);
    auto drawing = translate(motion(GDK_BUTTON1_MASK, pen));
    ASSERT_EQ(drawing.size(), 1u);
    EXPECT_EQ(drawing[0].type, EventType::LeftMouseDragged);
    auto mouse = translate(motion(0, nullptr));
    ASSERT_EQ(mouse.size(), 1u);
    EXPECT_EQ(mouse[0].type, EventType::MouseMoved);
    g_object_unref(pen);
}

// Smooth scroll deltas are negated, so 0.5 becomes -0.5 and -2 becomes 2, and y 100 becomes 200.
// Proximity in has pressure 1 and proximity out has 0.
TEST_F(TranslatorTest, SmoothScrollingAndTabletProximity) {
    GdkEvent* scroll = gdk_event_new(GDK_SCROLL);
    scroll->scroll.direction = GDK_SCROLL_SMOOTH;
    scroll->scroll.delta_x = 0.5;
    scroll->scroll.delta_y = -2;
    scroll->scroll.x = 5;
    scroll->scroll.y = 100;
    auto scrolled = translate(scroll);
    ASSERT_EQ(scrolled.size(), 1u);
    EXPECT_EQ(scrolled[0].type, EventType::ScrollWheel);
    EXPECT_EQ(scrolled[0].deltaX, -0.5);
    EXPECT_EQ(scrolled[0].deltaY, 2) << "fingers pushing the content down, as a wheel turned away";
    EXPECT_EQ(scrolled[0].locationInWindow, (foundation::Point{5, 200}));

    auto near = translate(gdk_event_new(GDK_PROXIMITY_IN));
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0].type, EventType::TabletProximity);
    EXPECT_EQ(near[0].pressure, 1);
    auto away = translate(gdk_event_new(GDK_PROXIMITY_OUT));
    EXPECT_EQ(away[0].pressure, 0);
}

struct KeyTextCase {
    guint keyval, unmodified;
    bool control;
    const char* characters;
    const char* ignoring;
};

// Control maps a letter or '[' to its control character, such as "\x01" for a and "\x1b" for '[',
// but leaves 1 as "1". The shifted tab keeps "\t" when modifiers are ignored. A modifier key alone
// has no text. Keypad 5 adds the numeric-pad flag, and Mod1 and Lock map to Alternate and
// CapsLock.
TEST(KeyTextTest, KeysWithoutPrintableCharactersUseTheRunnersOnes) {
    const KeyTextCase cases[] = {
        {GDK_KEY_a, GDK_KEY_a, false, "a", "a"},
        {GDK_KEY_A, GDK_KEY_A, false, "A", "A"},
        {GDK_KEY_a, GDK_KEY_a, true, "\x01", "a"},
        {GDK_KEY_bracketleft, GDK_KEY_bracketleft, true, "\x1b", "["},
        {GDK_KEY_1, GDK_KEY_1, true, "1", "1"},
        {GDK_KEY_eacute, GDK_KEY_eacute, false, "é", "é"},
        {GDK_KEY_Left, GDK_KEY_Left, false, "\uF702", "\uF702"},
        {GDK_KEY_KP_Enter, GDK_KEY_KP_Enter, false, "\x03", "\x03"},
        {GDK_KEY_ISO_Left_Tab, GDK_KEY_Tab, false, "\x19", "\t"},
        {GDK_KEY_Escape, GDK_KEY_Escape, false, "\x1b", "\x1b"},
        {GDK_KEY_Delete, GDK_KEY_Delete, false, "\uF728", "\uF728"},
        {GDK_KEY_F1, GDK_KEY_F1, false, "\uF704", "\uF704"},
        {GDK_KEY_F12, GDK_KEY_F12, false, "\uF70F", "\uF70F"},
        {GDK_KEY_Shift_L, GDK_KEY_Shift_L, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.characters);
        gtk::KeyText text = gtk::keyText(c.keyval, c.unmodified, c.control);
        EXPECT_EQ(text.characters, c.characters);
        EXPECT_EQ(text.charactersIgnoringModifiers, c.ignoring);
    }
    EXPECT_EQ(gtk::keyText(GDK_KEY_KP_5, GDK_KEY_KP_5, false).extraFlags, ModifierFlag::NumericPad);
    EXPECT_EQ(gtk::modifierFlagsForState(GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_LOCK_MASK),
              ModifierFlag::Shift | ModifierFlag::Control | ModifierFlag::Alternate | ModifierFlag::CapsLock);
}

}  // namespace
}  // namespace ov::test
