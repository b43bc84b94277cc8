/*
 * Tests the GTK application layer against Xvfb. It covers the conversion from GDK monitor geometry
 * to runner coordinates, delayed work and cross-thread main-thread work, coalescing wakes, menus
 * loaded from an interface file and their accelerators, keyboard access to the menu, the colour
 * chooser, the root window's ICC profile, URL opening, the mouse location and quitting. The
 * ApplicationTest fixture gives each test an AppRecorder delegate and a KeyRecorder view handler.
 * Keys are injected with xdotool, and results are awaited with waitUntil or pump because they
 * arrive through the main loop.
 */
#include <lcms2.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "foundation/Files.h"
#include "platform/PlatformTestSupport.h"
#include "platform/gtk/MenuGtk.h"
#include "platform/gtk/Screens.h"

#include <X11/Xatom.h>

namespace ov::test {
namespace {

using foundation::Rect;
using namespace platform;
using namespace std::chrono_literals;
namespace EventType = foundation::EventType;

// Records what reaches the application delegate: menu action names in arrival order, and counts of
// screen-parameter changes and termination notices, which the tests compare against exact
// expectations.
struct AppRecorder : ApplicationDelegate {
    std::vector<std::string> actions;
    int screenChanges = 0, willTerminate = 0;
    void applicationDidChooseMenuAction(const std::string& action) override { actions.push_back(action); }
    void applicationDidChangeScreenParameters() override { ++screenChanges; }
    void applicationWillTerminate() override { ++willTerminate; }
};

// Keeps a copy of each key-down event only, so tests can check whether a key reached the view or
// was taken by an accelerator or the menu; other event types and dropped files are ignored.
struct KeyRecorder : ViewEventHandler {
    std::vector<foundation::Event> downs;
    void handleEvent(const foundation::EventRef& e) override {
        if (e->type == EventType::KeyDown) downs.push_back(*e);
    }
    void filesDropped(const std::vector<std::string>&) override {}
};

class ApplicationTest : public PlatformTest {
protected:
    // The application is reached through world() rather than owned by the fixture. The delegate
    // pointer is cleared so it is not left pointing at this fixture's recorder, which is destroyed
    // with the test.
    void TearDown() override {
        if (world().app) world().app->setDelegate(nullptr);
    }
    // A focused window whose view records key presses.
    void showFocusedView(std::uint32_t styleMask = kTitledWindowMask) {
        window = app().createWindow({{100, 100}, {300, 200}}, styleMask, false);
        view = app().createView();
        view->setEventHandler(&keys);
        window->setContentView(view.get());
        window->makeKeyAndOrderFront();
        // Waits for both an X window id and visibility, then pumps 100 ms before asking for focus,
        // so that injected keys go to this window's view and not elsewhere.
        ASSERT_TRUE(waitUntil([&] { return xidOf(*window) != 0 && window->isVisible(); }));
        pump(100ms);
        ASSERT_TRUE(focus(*window));
    }
    AppRecorder recorder;
    KeyRecorder keys;
    std::unique_ptr<Window> window;
    std::unique_ptr<View> view;
};

TEST(ScreenSpaceTest, RunnerCoordinatesHangOnThePrimaryMonitorsBottomEdge) {
    // The constructor argument is the GDK y of the primary monitor's bottom edge; runner y is that
    // minus GDK y minus height. For example, 800 - 300 - 300 = 200 for the second case.
    gtk::ScreenSpace space{800};
    EXPECT_EQ(space.toRunner(0, 0, 1280, 800), (Rect{{0, 0}, {1280, 800}}));
    EXPECT_EQ(space.toRunner(100, 300, 400, 300), (Rect{{100, 200}, {400, 300}}));
    // A monitor above the primary one, and one to its right reaching lower.
    EXPECT_EQ(space.toRunner(0, -1080, 1920, 1080), (Rect{{0, 800}, {1920, 1080}}));
    // 800 - 0 - 1024 = -224: a taller monitor beside the primary one reaches below runner y 0.
    EXPECT_EQ(space.toRunner(1280, 0, 1024, 1024), (Rect{{1280, -224}, {1024, 1024}}));
    // topLeftInGdk inverts the mapping: 800 - 200 - 300 gives GDK y 300.
    EXPECT_EQ(space.topLeftInGdk({{100, 200}, {400, 300}}), (foundation::Point{100, 300}));
    // With the primary monitor lower on the X screen.
    gtk::ScreenSpace lower{1880};
    EXPECT_EQ(lower.toRunner(0, 800, 1920, 1080), (Rect{{0, 0}, {1920, 1080}}));
}

TEST_F(ApplicationTest, TheScreensAreTheMonitorsInRunnerCoordinates) {
    auto screens = app().screens();
    // The fixture's Xvfb screen is 1280 by 800 with one monitor, so the single screen fills runner
    // space from the origin, and mainScreen reports the same frame.
    ASSERT_EQ(screens.size(), 1u) << "Xvfb shows GDK one monitor";
    EXPECT_EQ(screens[0].frame, (Rect{{0, 0}, {1280, 800}}));
    EXPECT_FALSE(screens[0].name.empty());
    ASSERT_TRUE(app().mainScreen());
    EXPECT_EQ(app().mainScreen()->frame, screens[0].frame);
}

TEST_F(ApplicationTest, MonitorChangesReachTheDelegate) {
    // Xvfb cannot add monitors: the signal GDK would send is sent by hand.
    app().setDelegate(&recorder);
    // Emitting monitors-changed on the default screen must reach the delegate exactly once,
    // synchronously with the emission.
    g_signal_emit_by_name(gdk_display_get_default_screen(app().display()), "monitors-changed");
    EXPECT_EQ(recorder.screenChanges, 1);
}

TEST_F(ApplicationTest, DelayedWorkRunsInTimeOrderUnlessCancelled) {
    std::vector<int> order;
    // Delays are in seconds. Expected order is by due time (0, 0.02, 0.08), with the 0.04 item
    // cancelled before it runs; an unknown token is ignored.
    auto last = app().performAfterDelay(0.08, [&] { order.push_back(1); });
    app().performAfterDelay(0.02, [&] { order.push_back(2); });
    auto cancelled = app().performAfterDelay(0.04, [&] { order.push_back(3); });
    app().performAfterDelay(0, [&] { order.push_back(4); });
    EXPECT_TRUE(order.empty()) << "later, even with no delay";
    app().cancelPerform(cancelled);
    app().cancelPerform(987654321);
    ASSERT_TRUE(waitUntil([&] { return order.size() == 3; }));
    // The extra pump after three results gives the cancelled 0.04 item time to show up if
    // cancellation had failed.
    pump(100ms);
    EXPECT_EQ(order, (std::vector<int>{4, 2, 1}));
    app().cancelPerform(last);  // finished: ignored
    // Cancelling itself from inside the work is harmless.
    Application::PerformToken self = 0;
    bool ran = false;
    self = app().performAfterDelay(0.01, [&] {
        ran = true;
        app().cancelPerform(self);
    });
    EXPECT_TRUE(waitUntil([&] { return ran; }));
}

TEST_F(ApplicationTest, WorkPostedFromAnyThreadRunsOnTheMainThreadInOrder) {
    auto main = std::this_thread::get_id();
    std::vector<int> order;
    bool allOnMain = true;
    // 200 items are posted from one other thread; each must run on the main thread, and is_sorted
    // checks that they run in the order posted.
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i) {
            app().postToMainThread([&, i] {
                order.push_back(i);
                if (std::this_thread::get_id() != main) allOnMain = false;
            });
        }
    });
    poster.join();
    ASSERT_TRUE(waitUntil([&] { return order.size() == 200; }));
    EXPECT_TRUE(allOnMain);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    bool ran = false;
    app().postToMainThread([&] { ran = true; });
    EXPECT_FALSE(ran) << "posting from the main thread runs the work later, not now";
    EXPECT_TRUE(waitUntil([&] { return ran; }));
}

TEST_F(ApplicationTest, AWakeRunsItsWorkOnTheMainThreadOncePerBurstAndNeverMissesARaise) {
    auto main = std::this_thread::get_id();
    std::atomic<int> runs{0}, seen{-1}, published{-1};
    std::atomic<bool> allOnMain{true};
    // The wake's work records the last value the raiser published, so a run that comes after a
    // raise proves it saw the write made before that raise.
    auto wake = app().createMainThreadWake([&] {
        ++runs;
        seen = published.load();
        if (std::this_thread::get_id() != main) allOnMain = false;
    });
    // A burst before the main loop runs: one run.
    for (int i = 0; i < 100; ++i) wake->raise();
    EXPECT_EQ(runs, 0) << "never at once";
    ASSERT_TRUE(waitUntil([&] { return runs >= 1; }));
    pump(50ms);
    EXPECT_EQ(runs, 1);

    // Each raise from another thread is followed by a run that sees what
    // came before it, however the raises fall against the runs.
    std::atomic<bool> done{false};
    std::thread raiser([&] {
        for (int i = 0; i < 300; ++i) {
            published = i;
            wake->raise();
            // Sleeping every third raise varies whether raises land before, during or after a run.
            // The final wait needs the run after raise 299 to see 299, so a raise during a run
            // must still cause another run.
            if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done && seen == 299; })) << "last seen " << seen;
    raiser.join();
    EXPECT_TRUE(allOnMain);
}

// Collects every item title in order; separators come back as empty strings.
std::vector<std::string> titles(Menu& menu) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < menu.itemCount(); ++i) out.push_back(menu.itemTitle(i));
    return out;
}

TEST_F(ApplicationTest, TheMainMenuComesFromTheInterfaceFile) {
    Menu& menu = app().mainMenu();
    // Titles keep the interface file's %@ placeholders as written. The application menu has five
    // entries, with a separator as its third.
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"%@", "Help"}));
    ASSERT_TRUE(menu.submenu(0));
    EXPECT_EQ(titles(*menu.submenu(0)),
              (std::vector<std::string>{"About %@", "Parameters…", "", "Hide %@", "Quit %@"}));
    ASSERT_TRUE(menu.submenu(1));
    EXPECT_EQ(titles(*menu.submenu(1)), (std::vector<std::string>{"%@ Help"}));
    // Out-of-range lookups give nullptr or an empty title rather than failing, as does a submenu
    // lookup on an item without one.
    EXPECT_EQ(menu.submenu(0)->submenu(0), nullptr);
    EXPECT_EQ(menu.submenu(7), nullptr);
    EXPECT_EQ(menu.itemTitle(7), "");
}

TEST_F(ApplicationTest, MenusAreEditedByPosition) {
    int changes = 0;
    // A standalone menu whose change callback counts edits; loading the file must not fire it.
    gtk::MenuGtk menu([&] { ++changes; });
    std::string error;
    ASSERT_TRUE(gtk::MenuGtk::load(menu, OV_SOURCE_DIR "/resources/MainMenu.ui", error)) << error;
    EXPECT_EQ(changes, 0);
    Menu& application = *menu.submenu(0);
    application.setItemTitle(0, "About Demo");
    EXPECT_EQ(application.itemTitle(0), "About Demo");
    // Removing index 2 (the separator) and then index 1 (Parameters) leaves three items. Removing
    // in that order keeps the second index valid.
    application.removeItem(2);
    application.removeItem(1);
    EXPECT_EQ(titles(application), (std::vector<std::string>{"About Demo", "Hide %@", "Quit %@"}));
    EXPECT_EQ(changes, 3) << "every edit, submenus' included, reaches the root's listener";
    // With three items left, index 3 and index 9 are out of range, so neither edit fires the
    // callback.
    application.removeItem(3);
    application.setItemTitle(9, "nothing");
    EXPECT_EQ(changes, 3) << "out of range does nothing";
    // Quit is now at index 2 and still carries its accelerator and action from the file.
    EXPECT_EQ(menu.items()[0].submenu->items()[2].accel, "<Primary>q");
    EXPECT_EQ(menu.items()[0].submenu->items()[2].action, "app.quit");
}

TEST_F(ApplicationTest, SectionsBecomeSeparatorsAndABadFileLeavesNoMenu) {
    TempDir dir;
    writeText(dir.file("menu.ui"), R"(<interface><menu id="mainMenu"><submenu>
        <attribute name="label">File</attribute>
        <section><item><attribute name="label">Open</attribute></item>
                 <item><attribute name="label">Close</attribute></item></section>
        <section><item><attribute name="label">Quit</attribute></item></section>
        <item><attribute name="label">After</attribute></item>
      </submenu></menu></interface>)");
    gtk::MenuGtk menu({});
    std::string error;
    ASSERT_TRUE(gtk::MenuGtk::load(menu, dir.file("menu.ui"), error)) << error;
    ASSERT_TRUE(menu.submenu(0));
    // A separator goes between consecutive sections and between a section and a following plain
    // item, but none goes before the first section.
    EXPECT_EQ(titles(*menu.submenu(0)), (std::vector<std::string>{"Open", "Close", "", "Quit", "", "After"}));

    gtk::MenuGtk missing({});
    EXPECT_FALSE(gtk::MenuGtk::load(missing, dir.file("absent.ui"), error));
    EXPECT_FALSE(error.empty());
    writeText(dir.file("other.ui"), R"(<interface><menu id="another"/></interface>)");
    // A file that parses but has no menu with id mainMenu also fails, and the target menu stays
    // empty.
    EXPECT_FALSE(gtk::MenuGtk::load(missing, dir.file("other.ui"), error));
    EXPECT_EQ(missing.itemCount(), 0u);
}

TEST_F(ApplicationTest, AcceleratorsReachTheDelegateWhilePlainKeysStayWithTheView) {
    showFocusedView();
    app().setDelegate(&recorder);
    // Ctrl+Shift+P is the Parameters accelerator: its action reaches the delegate, and the key
    // itself must not reach the view.
    ASSERT_EQ(runTool({"xdotool", "key", "ctrl+shift+p"}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return !recorder.actions.empty(); }));
    EXPECT_EQ(recorder.actions, (std::vector<std::string>{"app.parameters"}));
    ASSERT_EQ(runTool({"xdotool", "key", "a"}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return !keys.downs.empty(); }));
    ASSERT_EQ(keys.downs.size(), 1u) << "the accelerator's own key did not reach the view";
    EXPECT_EQ(keys.downs[0].characters, "a");
    // Function keys are the composition's; help has a modifier.
    keys.downs.clear();
    // F1 goes to the view and fires no action, even though a Help entry exists; Help's accelerator
    // is Ctrl+question.
    ASSERT_EQ(runTool({"xdotool", "key", "F1"}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return !keys.downs.empty(); }));
    EXPECT_EQ(recorder.actions.size(), 1u);
    ASSERT_EQ(runTool({"xdotool", "key", "ctrl+question"}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return recorder.actions.size() == 2; }));
    EXPECT_EQ(recorder.actions.back(), "app.help");

    // Removing an entry takes its accelerator with it: the key is the view's again.
    app().mainMenu().submenu(1)->removeItem(0);
    keys.downs.clear();
    ASSERT_EQ(runTool({"xdotool", "key", "ctrl+question"}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return !keys.downs.empty(); }));
    EXPECT_EQ(recorder.actions.size(), 2u);
}

TEST_F(ApplicationTest, F10OpensTheMenuForTheKeyboard) {
    showFocusedView();
    app().setDelegate(&recorder);
    ASSERT_EQ(runTool({"xdotool", "key", "F10"}).status, 0);
    // F10 must map the menu presenter's popup without passing the key to the view.
    ASSERT_TRUE(waitUntil([&] {
        GtkWidget* popup = app().menuPresenter().popupMenu();
        return popup && gtk_widget_get_mapped(popup);
    }));
    EXPECT_TRUE(keys.downs.empty());
    // Into the application menu, onto its first entry.
    ASSERT_EQ(runTool({"xdotool", "key", "Right"}).status, 0);
    pump(100ms);
    ASSERT_EQ(runTool({"xdotool", "key", "Return"}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return !recorder.actions.empty(); }));
    EXPECT_EQ(recorder.actions, (std::vector<std::string>{"app.about"}));
    EXPECT_TRUE(waitUntil([&] { return !gtk_widget_get_mapped(app().menuPresenter().popupMenu()); }));
}

TEST_F(ApplicationTest, ABorderlessWindowGivesF10ToItsView) {
    // With a borderless window, F10 reaches the view and no popup is mapped.
    showFocusedView(kBorderlessWindowMask);
    app().setDelegate(&recorder);
    ASSERT_EQ(runTool({"xdotool", "key", "F10"}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return !keys.downs.empty(); }));
    GtkWidget* popup = app().menuPresenter().popupMenu();
    EXPECT_FALSE(popup && gtk_widget_get_mapped(popup));
}

TEST_F(ApplicationTest, TheColourChooserShowsOpacityWhenAsked) {
    for (bool alpha : {true, false}) {
        // The flag set on the application must be applied to each chooser created afterwards, in
        // both directions.
        app().setShowsAlphaInColorPanel(alpha);
        GtkWidget* chooser = app().createColorChooser(nullptr, "Colour");
        EXPECT_EQ(gtk_color_chooser_get_use_alpha(GTK_COLOR_CHOOSER(chooser)), alpha);
        gtk_widget_destroy(chooser);
    }
}

std::vector<std::uint8_t> iccBytes(cmsHPROFILE profile) {
    // Two Little CMS calls: the first, with a null buffer, reports the serialized size, and the
    // second fills a buffer of that size. The profile is closed here, so callers pass a fresh
    // profile.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

struct ProfileCase {
    const char* name;
    std::vector<std::uint8_t> icc;  // empty: no property at all
    // nullopt means the application must report no profile at all.
    std::optional<ColorProfile::Model> model;
};

TEST_F(ApplicationTest, TheSystemColourProfileIsTheRootWindowsICCProfile) {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    const ProfileCase cases[] = {
        {"none", {}, std::nullopt},
        {"sRGB", iccBytes(cmsCreate_sRGBProfile()), ColorProfile::Model::RGB},
        {"grey", iccBytes(cmsCreateGrayProfile(cmsD50_xyY(), gamma)), ColorProfile::Model::Gray},
        {"Lab", iccBytes(cmsCreateLab4Profile(nullptr)), ColorProfile::Model::Lab},
        {"CMYK", iccBytes(cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300)), ColorProfile::Model::CMYK},
        {"XYZ", iccBytes(cmsCreateXYZProfile()), ColorProfile::Model::Other},
        {"not a profile", std::vector<std::uint8_t>(300, 7), std::nullopt},
    };
    // The tone curve can be freed once the cases are built, because every profile has already been
    // serialized to bytes.
    cmsFreeToneCurve(gamma);
    Atom property = XInternAtom(x(), "_ICC_PROFILE", False);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.icc.empty()) {
            XDeleteProperty(x(), DefaultRootWindow(x()), property);
        } else {
            // Each case replaces the root window's _ICC_PROFILE with the bytes as 8-bit CARDINAL
            // data, or deletes it. XSync makes the change land before the application reads it.
            XChangeProperty(x(), DefaultRootWindow(x()), property, XA_CARDINAL, 8, PropModeReplace, c.icc.data(),
                            int(c.icc.size()));
        }
        XSync(x(), False);
        auto profile = app().systemColorProfile();
        // Both the absent property and 300 bytes that are not a profile must give no profile. The
        // XYZ profile falls in the Other model.
        ASSERT_EQ(profile.has_value(), c.model.has_value());
        if (!profile) continue;
        EXPECT_EQ(profile->model, *c.model);
        EXPECT_EQ(profile->icc, c.icc) << "read back whole";
    }
    // The property is removed so later tests start with no system profile.
    XDeleteProperty(x(), DefaultRootWindow(x()), property);
    XSync(x(), False);
}

TEST_F(ApplicationTest, URLsOpenWithTheDesktopsDefaultHandler) {
    // A handler for a scheme of our own, installed where GIO looks.
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(data && config);
    std::string opened = world().home->file("opened");
    std::string handler = world().home->file("handler.sh");
    // The handler writes its first argument to a file, so the test can see which URL the desktop
    // passed it.
    writeText(handler, "#!/bin/sh\nprintf %s \"$1\" > '" + opened + "'\n");
    ::chmod(handler.c_str(), 0755);
    ASSERT_TRUE(foundation::makeDirectories(std::string(data) + "/applications"));
    ASSERT_TRUE(foundation::makeDirectories(config));
    writeText(std::string(data) + "/applications/ovtest-open.desktop",
              "[Desktop Entry]\nType=Application\nName=Open test\nNoDisplay=true\nExec=" + handler +
                  " %u\nMimeType=x-scheme-handler/ovtest;\n");
    // A desktop entry declares the handler for x-scheme-handler/ovtest, and mimeapps.list makes it
    // the default under XDG_CONFIG_HOME, where GIO looks.
    writeText(std::string(config) + "/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/ovtest=ovtest-open.desktop\n");

    EXPECT_TRUE(app().openURL("ovtest:hello-world"));
    EXPECT_TRUE(waitUntil([&] { return readText(opened) == "ovtest:hello-world"; }));
    // A scheme with no handler must make openURL return false.
    EXPECT_FALSE(app().openURL("ovnothing:at-all"));
}

TEST_F(ApplicationTest, TheMouseLocationIsInScreenCoordinatesFromAnyThread) {
    ASSERT_EQ(runTool({"xdotool", "mousemove", "300", "200"}).status, 0);
    std::this_thread::sleep_for(10ms);
    // X pointer y 200 becomes runner y 800 - 200 = 600 on the 800-high screen.
    EXPECT_EQ(app().mouseLocation(), (foundation::Point{300, 600}));
    ASSERT_EQ(runTool({"xdotool", "mousemove", "1000", "50"}).status, 0);
    std::this_thread::sleep_for(10ms);
    foundation::Point seen;
    // Reading the location from a thread other than the main one must give the same mapping: X y
    // 50 becomes 750.
    std::thread([&] { seen = app().mouseLocation(); }).join();
    EXPECT_EQ(seen, (foundation::Point{1000, 750}));
}

// Last: a terminated application's run loop does not start again.
TEST_F(ApplicationTest, QuitFromTheMenuEndsTheRunLoopAfterTellingTheDelegate) {
    app().setDelegate(&recorder);
    world().defaults->setObjectForKey("kept", "QuitTest");
    // Posting the action after 50 ms runs it from inside run(). Quit must end the loop with status
    // 0, tell the delegate once, not forward app.quit as a menu action, and write the defaults to
    // disk.
    app().performAfterDelay(0.05, [&] { app().chooseMenuAction("app.quit"); });
    EXPECT_EQ(app().run(), 0);
    EXPECT_EQ(recorder.willTerminate, 1);
    EXPECT_TRUE(recorder.actions.empty()) << "quitting is the application's own";
    EXPECT_NE(readText(world().defaults->path()).find("QuitTest"), std::string::npos) << "preferences written";
}

}  // namespace
}  // namespace ov::test
