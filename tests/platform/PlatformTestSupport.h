#pragma once

// The GTK backend's tests run against an X server of their own: Xvfb with
// openbox, started once for the test program (GTK initialises once per
// process) before the application is created. Tests skip, saying why, only
// when Xvfb is not installed.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/UserDefaults.h"
#include "platform/gtk/ApplicationGtk.h"
#include "support/TestSupport.h"

// Xlib last: its macros (None, Bool, Status) break headers included after it.
#include <X11/Xlib.h>

namespace ov::test {

class XServer {
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    static bool xvfbInstalled();
    // Xvfb on a free display number (it picks one and tells us through
    // -displayfd), with its framebuffer in a file, then openbox once it has
    // claimed the screen. False with `error` set when either fails.
    bool start(int width, int height, std::string& error);
    void stop();
    // xcompmgr, for tests that need translucency composited.
    bool startCompositor(std::string& error);
    void stopCompositor();

    const std::string& display() const { return display_; }
    // Xvfb's framebuffer as an XWD file; it shows the cursor, unlike XGetImage.
    std::string framebufferFile() const { return framebufferDir_ ? framebufferDir_->file("Xvfb_screen0") : ""; }

private:
    pid_t xvfb_ = 0, windowManager_ = 0, compositor_ = 0;
    std::string display_;
    std::unique_ptr<TempDir> framebufferDir_;
};

// What the whole program shares: the server, a home for preferences and
// desktop files, and the one application.
struct PlatformWorld {
    bool ready = false;
    std::string skipReason;  // when not ready because Xvfb is missing
    std::string failure;     // when not ready for another reason
    XServer server;
    std::unique_ptr<TempDir> home;
    std::unique_ptr<foundation::UserDefaults> defaults;
    std::unique_ptr<platform::gtk::ApplicationGtk> app;
    Display* x = nullptr;  // the tests' own connection, for reading what X holds
};
PlatformWorld& world();

// Runs the main loop for a while, or until `done` (checked between events);
// true when `done` came true.
void pump(std::chrono::milliseconds duration);
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

struct ToolResult {
    int status = -1;
    std::string out, err;
};
// Runs a program (found on PATH) while the main loop keeps running, so that
// tools waiting on our windows (xdotool --sync) are answered.
ToolResult runTool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(10));
bool toolInstalled(const std::string& name);

// A program left running (a helper window); killed when this goes.
class RunningProgram {
public:
    explicit RunningProgram(const std::vector<std::string>& argv);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    std::string output() const;  // stdout and stderr so far
    // Waits for it to end (keeping the main loop running); its exit status, or -1.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // SIGTERM, then SIGKILL when it lingers; waits for it to end.
    void stop();
    // Sends `signal` and waits for it to end.
    void kill(int signal);

private:
    TempDir dir_;
    pid_t pid_ = 0;
};

// X's view of a window: where its top-left pixel is on the root, and its size.
struct XGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};
XGeometry rootGeometry(unsigned long window);
// The X window GTK made for a GTK window.
unsigned long xidOf(platform::Window& window);
// _NET_WM_STATE atoms, by name.
std::vector<std::string> netWmState(unsigned long window);
// The pixel at root coordinates, 0xRRGGBB.
unsigned long rootPixel(int x, int y);

// Focuses a shown window through the window manager and waits for GTK to say so.
bool focus(platform::Window& window);

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    platform::gtk::ApplicationGtk& app() { return *world().app; }
    Display* x() { return world().x; }
};

}  // namespace ov::test
