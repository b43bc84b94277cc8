/*
 * Tests the OpenGL support. A table test checks how a zero-terminated list of attribute words
 * becomes a pixel format request. Fixture tests create windows, pixel formats and contexts through
 * the platform app, bind a context to a view with setView, and clear it to a colour, often on a
 * separate thread. They check the result by polling root-window pixels, so each drawing step must
 * end with flushBuffer before the screen is read.
 */
#include <epoxy/gl.h>

#include <atomic>
#include <thread>

#include "platform/PlatformTestSupport.h"
#include "platform/gtk/OpenGLEgl.h"

#include <X11/Xlib.h>

namespace ov::test {
namespace {

using namespace platform;
using namespace std::chrono_literals;
namespace A = PixelFormatAttribute;

// The runner's own lists.
constexpr std::uint32_t kMultisampled[] = {A::Multisample, A::SampleBuffers, 1, A::Samples, 4, A::Accelerated,
                                           A::NoRecovery, A::DoubleBuffer, A::DepthSize, 24, 0};
// The same as the multisampled list without the multisample words, so it should parse to the same
// request with a sample count of 0.
constexpr std::uint32_t kPlain[] = {A::Accelerated, A::NoRecovery, A::DoubleBuffer, A::DepthSize, 24, 0};

// One parse case: the name feeds SCOPED_TRACE, and an empty request means the word list must be
// rejected.
struct WordsCase {
    const char* name;
    std::vector<std::uint32_t> words;
    std::optional<gtk::PixelFormatRequest> request;
};

TEST(PixelFormatWordsTest, WordsBecomeARequest) {
    const WordsCase cases[] = {
        {"the runner's multisampled list", {std::begin(kMultisampled), std::end(kMultisampled)}, gtk::PixelFormatRequest{true, 24, 4}},
        {"the runner's plain list", {std::begin(kPlain), std::end(kPlain)}, gtk::PixelFormatRequest{true, 24, 0}},
        {"multisample alone means four", {A::Multisample, 0}, gtk::PixelFormatRequest{false, 0, 4}},
        {"a sample count alone", {A::Samples, 8, 0}, gtk::PixelFormatRequest{false, 0, 8}},
        {"nothing", {0}, gtk::PixelFormatRequest{}},
        {"unknown words are flags", {999, A::DepthSize, 16, 0}, gtk::PixelFormatRequest{false, 16, 0}},
        {"words after the terminator", {A::DepthSize, 16, 0, A::DepthSize, 32}, gtk::PixelFormatRequest{false, 16, 0}},
        {"a value missing at the end", {A::DoubleBuffer, A::DepthSize}, std::nullopt},
    };
    // Every case runs even after a failure, and the trace names the failing one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gtk::parsePixelFormatAttributes(c.words), c.request);
    }
}

class OpenGLTest : public PlatformTest {
protected:
    // A borderless window whose content is at (200, 200) on the root, 320 x 240.
    void show(bool opaque = true) {
        // The y origin counts up from the bottom of an 800-pixel-high root: 800 − 200 − 240 = 360
        // puts the top edge at 200, which the geometry check below confirms.
        window = app().createWindow({{200, 800 - 200 - 240}, {320, 240}}, kBorderlessWindowMask, false);
        view = app().createView();
        window->setContentView(view.get());
        if (!opaque) window->setOpaque(false);
        window->makeKeyAndOrderFront();
        // The X window id is 0 until the window is realized, so an empty geometry keeps the wait
        // going.
        ASSERT_TRUE(waitUntil([&] {
            unsigned long xid = xidOf(*window);
            XGeometry g = xid ? rootGeometry(xid) : XGeometry{};
            return g.x == 200 && g.y == 200 && g.width == 320;
        }));
        pump(50ms);
    }
    // Returns null when no pixel format matches the words, so callers check the result before use.
    std::unique_ptr<OpenGLContext> context(std::span<const std::uint32_t> words = kPlain) {
        auto format = app().createPixelFormat(words);
        if (!format) return nullptr;
        return app().createContext(*format);
    }
    // Draws a colour on another thread, as the display link does.
    static bool drawOnAnotherThread(OpenGLContext& gl, float r, float g, float b, float a = 1) {
        // Captured by reference; the join below runs before the return, so the thread never
        // outlives it.
        bool current = false;
        std::thread renderer([&] {
            current = gl.makeCurrent();
            glClearColor(r, g, b, a);
            glClear(GL_COLOR_BUFFER_BIT);
            gl.flushBuffer();
            // Releasing the context on the drawing thread lets another thread, here the main one,
            // make it current afterwards.
            gl.clearCurrent();
        });
        renderer.join();
        return current;
    }
    // The default point is the centre of the view: 200 + 160 = 360 and 200 + 120 = 320. Polls for
    // up to 3 s because the frame reaches the screen asynchronously.
    bool screenShows(unsigned long rgb, int x = 360, int y = 320) {
        return waitUntil([&] { return rootPixel(x, y) == rgb; }, 3s);
    }

    std::unique_ptr<Window> window;
    std::unique_ptr<View> view;
};

TEST_F(OpenGLTest, FormatsAreChosenByAttributes) {
    auto plain = app().createPixelFormat(kPlain);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->depthSize(), 24);
    EXPECT_EQ(plain->samples(), 0);
    auto multisampled = app().createPixelFormat(kMultisampled);
    ASSERT_TRUE(multisampled);
    EXPECT_EQ(multisampled->samples(), 4);
    EXPECT_EQ(multisampled->depthSize(), 24);
    const std::uint32_t tooMany[] = {A::Multisample, A::Samples, 64, A::DepthSize, 24, 0};
    // A failed request returns null rather than a weaker format.
    EXPECT_FALSE(app().createPixelFormat(tooMany)) << "no config has 64 samples: the runner falls back";
    const std::uint32_t broken[] = {A::DepthSize};
    // A depth word with no value is rejected, as in the parse table.
    EXPECT_FALSE(app().createPixelFormat(broken));
}

TEST_F(OpenGLTest, AFrameDrawnOnAnotherThreadReachesTheScreen) {
    show();
    auto gl = context();
    ASSERT_TRUE(gl);
    gl->setView(view.get());
    EXPECT_EQ(gl->view(), view.get());
    EXPECT_EQ(gl->drawableWidth(), 320);
    EXPECT_EQ(gl->drawableHeight(), 240);
    gl->setParameter(kContextSwapInterval, 1);
    ASSERT_TRUE(drawOnAnotherThread(*gl, 1, 0, 0));
    // The hex pixel is printed on failure to show what was drawn instead.
    EXPECT_TRUE(screenShows(0xFF0000)) << std::hex << rootPixel(360, 320);
    // Handed back to the main thread once the other let go.
    ASSERT_TRUE(gl->makeCurrent());
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    gl->flushBuffer();
    gl->clearCurrent();
    EXPECT_TRUE(screenShows(0x0000FF)) << std::hex << rootPixel(360, 320);
    // x 199 is one pixel left of the view's edge at 200, and it must still be black.
    EXPECT_EQ(rootPixel(199, 320), 0u) << "nothing drawn outside the view";
}

TEST_F(OpenGLTest, AddressedCallsWorkOnTheContextTheyName) {
    show();
    auto gl = context(kMultisampled);
    ASSERT_TRUE(gl);
    gl->setView(view.get());
    // These calls run on the main thread without makeCurrent; the thread below checks that they
    // changed this context's state.
    gl->clearColor(0, 1, 0, 1);
    gl->enable(GL_MULTISAMPLE);
    // Only the left half is set as viewport, but glClear ignores the viewport, so the sample at
    // view x 160 still reads green.
    gl->viewport(0, 0, 160, 240);
    gl->clear(GL_COLOR_BUFFER_BIT);
    // The state set by those calls belongs to the context, whatever the thread.
    std::thread renderer([&] {
        ASSERT_TRUE(gl->makeCurrent());
        EXPECT_TRUE(glIsEnabled(GL_MULTISAMPLE));
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 160);
        // No clear colour is set here, so green can only come from the clearColor call made on the
        // main thread.
        glClear(GL_COLOR_BUFFER_BIT);
        gl->flushBuffer();
        gl->clearCurrent();
    });
    renderer.join();
    EXPECT_TRUE(screenShows(0x00FF00)) << std::hex << rootPixel(360, 320);
}

TEST_F(OpenGLTest, ResizingTheViewResizesTheDrawable) {
    show();
    auto gl = context();
    gl->setView(view.get());
    // 800 − 200 − 300 = 300 keeps the top edge at 200 while the size grows to 400 × 300.
    window->setFrame({{200, 800 - 200 - 300}, {400, 300}}, true, false);
    ASSERT_TRUE(waitUntil([&] { return view->frame().size == foundation::Size{400, 300}; }));
    // The drawable keeps its old size until update is called after the view resizes.
    gl->update();
    EXPECT_EQ(gl->drawableWidth(), 400);
    EXPECT_EQ(gl->drawableHeight(), 300);
    ASSERT_TRUE(drawOnAnotherThread(*gl, 1, 1, 0));
    // 590 = 200 + 390 and 490 = 200 + 290, inside the last column and row of the enlarged view.
    EXPECT_TRUE(screenShows(0xFFFF00, 590, 490)) << "the far corner is drawn too";
}

TEST_F(OpenGLTest, TheContextFollowsTheViewToANewXWindow) {
    show();
    auto gl = context();
    gl->setView(view.get());
    ASSERT_TRUE(drawOnAnotherThread(*gl, 1, 0, 0));
    ASSERT_TRUE(screenShows(0xFF0000));
    // The X window id before the move; the wait below needs a different, non-zero id.
    unsigned long before = dynamic_cast<gtk::ViewGtk&>(*view).nativeWindow();
    // Moved into another window, the view is realized again on a new X window.
    auto other = app().createWindow({{200, 800 - 200 - 240}, {320, 240}}, kBorderlessWindowMask, false);
    other->setContentView(view.get());
    other->makeKeyAndOrderFront();
    window->orderOut();
    ASSERT_TRUE(waitUntil([&] {
        unsigned long now = dynamic_cast<gtk::ViewGtk&>(*view).nativeWindow();
        return now && now != before && other->isVisible();
    }));
    // A short pump after the new window appears, before drawing into it.
    pump(100ms);
    ASSERT_TRUE(drawOnAnotherThread(*gl, 0, 1, 1));
    EXPECT_TRUE(screenShows(0x00FFFF)) << std::hex << rootPixel(360, 320);
}

TEST_F(OpenGLTest, WithoutAViewTheContextIsCurrentButDrawsNowhere) {
    auto gl = context();
    ASSERT_TRUE(gl);
    // Without a view the context can still be made current, with a zero-sized drawable, and
    // flushBuffer must not fail.
    EXPECT_TRUE(gl->makeCurrent());
    EXPECT_EQ(gl->drawableWidth(), 0);
    gl->flushBuffer();
    gl->clearCurrent();
    // A view that goes away takes the surface with it.
    auto lonely = app().createView();
    gl->setView(lonely.get());
    // Destroying the view must clear the context's view, and the context must stay usable.
    lonely.reset();
    EXPECT_EQ(gl->view(), nullptr);
    EXPECT_TRUE(gl->makeCurrent());
    gl->clearCurrent();
}

TEST_F(OpenGLTest, ATransparentSurfaceShowsWhatIsBehindUnderACompositor) {
    std::string error;
    // The test is skipped, not failed, where no compositor can run.
    if (!world().server.startCompositor(error)) GTEST_SKIP() << error;
    // Something to see through to: a window of another client, below ours.
    ::Window behind = XCreateSimpleWindow(x(), DefaultRootWindow(x()), 150, 150, 400, 400, 0, 0, 0x336699);
    // Override-redirect keeps the window manager away, so the window stays at 150,150, 400 × 400,
    // covering the sample point.
    XSetWindowAttributes unmanaged{};
    unmanaged.override_redirect = True;
    XChangeWindowAttributes(x(), behind, CWOverrideRedirect, &unmanaged);
    XMapWindow(x(), behind);
    XLowerWindow(x(), behind);
    XFlush(x());
    show(false);
    auto gl = context();
    gl->setParameter(kContextSurfaceOpacity, 0);
    gl->setView(view.get());
    ASSERT_TRUE(drawOnAnotherThread(*gl, 0, 0, 0, 0));
    // Results are stored and checked only at the end, so the compositor is stopped and the extra
    // window destroyed first.
    bool seen = screenShows(0x336699);
    // Premultiplied half red over the root.
    ASSERT_TRUE(drawOnAnotherThread(*gl, 0.5, 0, 0, 0.5));
    bool blended = waitUntil([&] {
        unsigned long p = rootPixel(360, 320);
        // Premultiplied red over the background: 0x80 + 0x33 × 0.5 for red and 0x99 × 0.5 for
        // blue, each within 3.
        return std::abs(int((p >> 16) & 0xFF) - (0x80 + 0x33 / 2)) <= 3 && std::abs(int(p & 0xFF) - 0x99 / 2) <= 3;
    }, 3s);
    unsigned long last = rootPixel(360, 320);
    // An opaque window hides what is behind it, whatever alpha is drawn.
    window->setOpaque(true);
    pump(100ms);
    ASSERT_TRUE(drawOnAnotherThread(*gl, 0.5, 0, 0, 0.5));
    bool solid = waitUntil([&] {
        unsigned long p = rootPixel(360, 320);
        // When opaque, alpha is ignored: red near 0x80, and green and blue exactly 0.
        return std::abs(int((p >> 16) & 0xFF) - 0x80) <= 3 && (p & 0xFFFF) == 0;
    }, 3s);
    unsigned long opaquePixel = rootPixel(360, 320);
    world().server.stopCompositor();
    XDestroyWindow(x(), behind);
    XFlush(x());
    EXPECT_TRUE(seen) << "cleared to nothing, the window shows the root";
    EXPECT_TRUE(blended) << std::hex << last;
    EXPECT_TRUE(solid) << std::hex << opaquePixel;
}

}  // namespace
}  // namespace ov::test
