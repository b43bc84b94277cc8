/*
 * Runs a private X display for the GTK tests and the helpers the tests use on it. A global test
 * environment starts Xvfb and then openbox, and points the process environment at that display and
 * at temporary settings directories. It then creates the one application and opens a second Xlib
 * connection for reading what X holds. Child programs are forked with their output sent to a file,
 * and stopped with SIGTERM and then SIGKILL. The waiting helpers keep iterating the default GLib
 * main context, so the application's windows keep answering while a test waits on X or on an
 * external tool. PlatformTest::SetUp turns the shared world's skip reason or failure into a skip
 * or a failed assertion before each test.
 */
#include "platform/PlatformTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gdk/gdkx.h>

#include "platform/gtk/WindowGtk.h"
#include "platform/gtk/X11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace ov::test {

namespace {

using Clock = std::chrono::steady_clock;

// Splits PATH on ':' and tests each directory plus "/" plus name for execute permission; an unset
// PATH falls back to "/usr/bin:/bin". For example, "a:b" tries "a/name" and then "b/name", after
// which from becomes 4, which is past the size of 3. An empty segment, such as one left by a
// trailing ':', tries "/name".
bool onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    // The `<=` lets a final empty segment after a trailing ':' be tried before the loop ends.
    while (from <= list.size()) {
        std::size_t to = list.find(':', from);
        if (to == std::string::npos) to = list.size();
        std::string candidate = list.substr(from, to - from) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        from = to + 1;
    }
    return false;
}

// The parent gets the child's pid, or -1 when fork fails, and returns at once. In the child,
// stdout and stderr go to `output`, created or truncated with mode 0600, and stdin reads
// /dev/null. Descriptors 3 to 1023 are closed except keepFd, so the child inherits only the one
// extra descriptor it is meant to use. If execvp fails, the child leaves through _exit(127)
// without running the parent's exit handlers.
pid_t spawn(const std::vector<std::string>& argv, int keepFd = -1, const std::string& output = "/dev/null") {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd) ::close(fd);
    }
    std::vector<char*> args;
    // execvp takes non-const pointers; the strings in argv stay alive because the child either
    // replaces its image or exits.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// Sends SIGTERM, then polls waitpid every 10 ms for up to 200 tries, about 2 s, before sending
// SIGKILL and waiting without a limit. pid is set to 0 on every path that reaps, and a pid of 0 or
// less returns at once, so calling this again on the same member does nothing.
void terminate(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
}

// An EWMH window manager puts its check window in this root property once it runs, so one window
// read back means openbox has taken the screen.
bool windowManagerUp(Display* display) {
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    bool up = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                                 &count, &remaining, &data) == Success &&
              count == 1;
    if (data) XFree(data);
    return up;
}

// SetUp records why the world is not ready rather than asserting, because a global environment
// cannot skip tests; PlatformTest::SetUp reads these fields for each test. The server must be up
// before the environment variables are set, and those before the application is created, since GTK
// reads DISPLAY and the XDG and GSettings variables when it starts.
class PlatformEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        PlatformWorld& w = world();
        // A missing Xvfb is the only case that skips; a missing openbox or any later problem fails
        // every test instead.
        if (!XServer::xvfbInstalled()) {
            w.skipReason = "Xvfb is not installed (apt-get install xvfb); the GTK backend needs an X server";
            return;
        }
        if (!onPath("openbox")) {
            w.failure = "openbox is not installed; the GTK backend's tests run under it";
            return;
        }
        std::string error;
        // Xvfb now and then fails to report its display number when other
        // servers start beside it (test programs run in parallel); try again.
        bool started = false;
        // Up to three attempts; each call to start makes a fresh framebuffer directory and sets
        // `error` on failure, so the message reported is the last one.
        for (int attempt = 0; attempt < 3 && !started; ++attempt) started = w.server.start(1280, 800, error);
        if (!started) {
            w.failure = "cannot start the test X server: " + error;
            return;
        }
        // The XDG directories all point into this temporary home, so the application's
        // configuration, data and cache never touch the real user's.
        w.home = std::make_unique<TempDir>();
        ::setenv("DISPLAY", w.server.display().c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("GDK_SCALE", "1", 1);
        ::setenv("XDG_CONFIG_HOME", w.home->file("config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", w.home->file("data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", w.home->file("cache").c_str(), 1);
        // Our own desktop settings only: nothing from the machine's session.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        // Preferences are kept in the temporary home too, and must outlive the application that is
        // given a reference to them.
        w.defaults = std::make_unique<foundation::UserDefaults>(w.home->file("preferences.plist"));
        w.app = platform::gtk::ApplicationGtk::create("ovtest", OV_SOURCE_DIR "/resources/MainMenu.ui", *w.defaults,
                                                      &error);
        if (!w.app) {
            w.failure = "cannot create the application: " + error;
            return;
        }
        // A connection separate from GTK's, so tests can query X state without going through the
        // application.
        w.x = XOpenDisplay(w.server.display().c_str());
        w.ready = w.x != nullptr;
        if (!w.ready) w.failure = "cannot open a test connection to " + w.server.display();
    }

    // The application goes first, while its display still exists, then the tests' connection, and
    // the server processes last.
    void TearDown() override {
        PlatformWorld& w = world();
        w.app.reset();
        if (w.x) XCloseDisplay(w.x);
        w.x = nullptr;
        w.server.stop();
    }
};

}  // namespace

XServer::~XServer() { stop(); }

bool XServer::xvfbInstalled() { return onPath("Xvfb"); }

// Xvfb gets the write end of a pipe through -displayfd and writes its display number there
// followed by a newline. The number is read byte by byte for up to 15 s, then a probe connection
// confirms the server answers. openbox is then started on it, and the probe watches until openbox
// sets its check window. Every failure stops what was started and puts the relevant log in
// `error`.
bool XServer::start(int width, int height, std::string& error) {
    framebufferDir_ = std::make_unique<TempDir>();
    int fds[2];
    if (::pipe(fds) != 0) {
        error = "pipe failed";
        return false;
    }
    // For example, 1280 and 800 give "1280x800x24", a 24-bit-deep screen 0.
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    xvfb_ = spawn({"Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "-displayfd", std::to_string(fds[1]),
                   "-fbdir", framebufferDir_->path(), "-br"},
                  fds[1], framebufferDir_->file("xvfb.log"));
    ::close(fds[1]);
    std::string number;
    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // A poll that times out after 100 ms or is interrupted just loops until the deadline.
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        ssize_t n = ::read(fds[0], &c, 1);
        // End-of-file or an error ends the read, leaving whatever digits arrived.
        if (n <= 0) break;
        if (c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        error = "Xvfb gave no display number (" + readText(framebufferDir_->file("xvfb.log")) + ")";
        stop();
        return false;
    }
    display_ = ":" + number;

    // The probe is kept open past this check to poll for openbox below.
    Display* probe = XOpenDisplay(display_.c_str());
    if (!probe) {
        error = "cannot connect to Xvfb on " + display_;
        stop();
        return false;
    }
    // openbox finds the display in its environment.
    ::setenv("DISPLAY", display_.c_str(), 1);
    windowManager_ = spawn({"openbox", "--sm-disable"}, -1, framebufferDir_->file("openbox.log"));
    bool up = false;
    deadline = Clock::now() + std::chrono::seconds(15);
    // Polls every 20 ms for up to 15 s; `up` holds the last result when the deadline passes.
    while (Clock::now() < deadline && !(up = windowManagerUp(probe))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(probe);
    if (!up) {
        error = "openbox did not start (" + readText(framebufferDir_->file("openbox.log")) + ")";
        stop();
        return false;
    }
    return true;
}

// Returns true at once when a compositor was already started. Otherwise it starts xcompmgr and
// polls every 20 ms, for up to 10 s, for an owner of screen 0's composite-manager selection.
bool XServer::startCompositor(std::string& error) {
    if (compositor_) return true;
    if (!onPath("xcompmgr")) {
        error = "xcompmgr is not installed";
        return false;
    }
    compositor_ = spawn({"xcompmgr", "-d", display_});
    // xcompmgr takes the composite-manager selection once it runs.
    Display* probe = XOpenDisplay(display_.c_str());
    Atom selection = XInternAtom(probe, "_NET_WM_CM_S0", False);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    bool owned = false;
    while (Clock::now() < deadline && !(owned = XGetSelectionOwner(probe, selection) != 0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(probe);
    if (!owned) error = "xcompmgr did not start";
    return owned;
}

void XServer::stopCompositor() { terminate(compositor_); }

// Clients are stopped before the server they draw on. Each terminate zeroes its pid, so the
// destructor's call after an explicit stop does nothing.
void XServer::stop() {
    terminate(compositor_);
    terminate(windowManager_);
    terminate(xvfb_);
}

// Built on first use and shared by the environment, the fixtures and the helpers for the whole
// program.
PlatformWorld& world() {
    static PlatformWorld instance;
    return instance;
}

// `done` never holds, so this keeps dispatching events until the duration has passed.
void pump(std::chrono::milliseconds duration) {
    waitUntil([] { return false; }, duration);
}

// Dispatches every pending event without blocking and checks `done` after each one. Once none are
// pending, it checks `done` again, then the deadline, then sleeps 2 ms. `done` is tried at least
// once even with a zero timeout, and the result is true as soon as it holds.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
            if (done()) return true;
        }
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool toolInstalled(const std::string& name) { return onPath(name); }

// Output goes to a file in a temporary directory, which is removed when this returns. The child is
// reaped inside waitUntil, so the main loop runs meanwhile. On timeout the child is killed and
// reaped, and the result has status -1, err "timed out" and empty out.
ToolResult runTool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    TempDir dir;
    std::string outFile = dir.file("out");
    pid_t pid = spawn(argv, -1, outFile);
    ToolResult result;
    int status = 0;
    bool finished = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!finished) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.err = "timed out";
        return result;
    }
    // A program ended by a signal reports -1, the same value as the default.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readText(outFile);
    return result;
}

// dir_ is declared before pid_, so it is constructed before spawn writes into it from this
// initializer.
RunningProgram::RunningProgram(const std::vector<std::string>& argv) : pid_(spawn(argv, -1, dir_.file("out"))) {}

RunningProgram::~RunningProgram() { terminate(pid_); }

void RunningProgram::stop() { terminate(pid_); }

// Unlike stop, sends only the given signal and then blocks in waitpid until the program ends.
void RunningProgram::kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
}

std::string RunningProgram::output() const { return readText(dir_.file("out")); }

// Returns -1 when nothing is running or the timeout passes; in the timeout case pid_ is kept, so
// the destructor still terminates the program. A program killed by a signal gives 128 plus its
// number, for example 128 + 9 = 137 for SIGKILL.
int RunningProgram::wait(std::chrono::milliseconds timeout) {
    int status = 0;
    if (!pid_ || !waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout)) return -1;
    pid_ = 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// XSync makes sure the server has handled every earlier request before the geometry is read.
// Translating the window's (0, 0) to the root gives the content's top-left on screen, whatever
// decoration openbox adds around it.
XGeometry rootGeometry(unsigned long window) {
    Display* x = world().x;
    XSync(x, False);
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, window, &attributes);
    ::Window child;
    XGeometry g;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &g.x, &g.y, &child);
    g.width = attributes.width;
    g.height = attributes.height;
    return g;
}

// dynamic_cast on a reference throws std::bad_cast when the window is not a WindowGtk; the result
// is 0 while GTK has no GdkWindow for it.
unsigned long xidOf(platform::Window& window) {
    auto& gtkWindow = dynamic_cast<platform::gtk::WindowGtk&>(window);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtkWindow.gtkWindow()));
    return gdk ? gdk_x11_window_get_xid(gdk) : 0;
}

// Reads up to 64 atoms of the property, in 32-bit units, and turns each into its name; a missing
// property gives an empty list.
std::vector<std::string> netWmState(unsigned long window) {
    Display* x = world().x;
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &remaining, &data) == Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(x, atoms[i]);
            names.emplace_back(name);
            XFree(name);
        }
    }
    if (data) XFree(data);
    return names;
}

// Reads one pixel of the root window as it stands, keeping the low 24 bits. 0xFFFFFFFF marks a
// failed read and cannot equal any masked pixel.
unsigned long rootPixel(int px, int py) {
    Display* x = world().x;
    XSync(x, False);
    XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFF;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

// Asks openbox, through xdotool, to activate the window, and waits for it; the tool's status is
// not checked, and the result is whether GTK reports the window as key within waitUntil's default
// 5 s.
bool focus(platform::Window& window) {
    unsigned long xid = xidOf(window);
    if (!xid) return false;
    runTool({"xdotool", "windowactivate", "--sync", std::to_string(xid)});
    return waitUntil([&] { return window.isKeyWindow(); });
}

// The skip is checked first, so a missing Xvfb skips the test rather than failing on `ready`.
void PlatformTest::SetUp() {
    PlatformWorld& w = world();
    if (!w.skipReason.empty()) GTEST_SKIP() << w.skipReason;
    ASSERT_TRUE(w.ready) << w.failure;
}

}  // namespace ov::test

// GoogleTest takes ownership of the environment and runs its SetUp before the first test and its
// TearDown after the last.
int main(int argc, char** argv) {
    // Before the fixture's own connections, as the application would be first.
    ov::platform::gtk::x11::initializeThreads();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ov::test::PlatformEnvironment());
    return RUN_ALL_TESTS();
}
