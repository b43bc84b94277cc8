/*
 * Starts a private X server for tests, either Xvfb or Xorg with the dummy video driver, puts
 * openbox on it, and starts other programs as child processes. The constructor calls startServer
 * up to three times. Each attempt forks the server with -displayfd pointing at a pipe and reads
 * back the display number. It sets name_ only when a number arrives, and otherwise kills and reaps
 * the child. Once name_ is set, the constructor exports DISPLAY, launches openbox and polls xprop
 * until the window manager answers. Destructors send SIGTERM to the children they started and reap
 * them; RunningProgram::waitFor polls without blocking and marks a reaped child so it is not
 * signalled again.
 */
#include "support/XvfbSession.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "support/TestSupport.h"

namespace ov::test {

using namespace std::chrono_literals;

namespace {

// Written to xorg.conf for the XorgDummy server. It turns off device hot-plugging and gives the
// dummy driver a wide-range monitor and a 24-bit screen with a 2560x1024 virtual area, within
// which xrandr can place monitors.
const char* const kDummyConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2560 1024
  EndSubSection
EndSection
)";

}  // namespace

// Checks only that the binary is executable at this fixed path, while startServer launches Xvfb
// through PATH.
bool XvfbSession::installed() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

// Returns the first unmet condition in this order; the empty string means all three checks passed.
std::string XvfbSession::xorgDummyMissing() {
    if (::access("/usr/lib/xorg/Xorg", X_OK) != 0) return "Xorg is not installed (xserver-xorg-core)";
    if (::access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0)
        return "the dummy video driver is not installed (xserver-xorg-video-dummy)";
    if (::geteuid() != 0) return "Xorg needs root here";
    return "";
}

XvfbSession::XvfbSession(Server server) {
    // Xvfb now and then fails to report its display number when other
    // servers start beside it (test programs run in parallel); try again.
    for (int attempt = 0; attempt < 3 && name_.empty(); ++attempt) startServer(server);
    // Every attempt failed, so no environment variable changes and no window manager starts, and
    // ok() reports false.
    if (name_.empty()) return;
    ::setenv("DISPLAY", name_.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // Mesa would look for a GPU behind Xorg.
    if (server == Server::XorgDummy) ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // The child inherits the DISPLAY set above; if exec fails it exits with 127 instead of
    // returning into the test.
    wm_ = ::fork();
    if (wm_ == 0) {
        ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // openbox has the screen once it owns the window-manager selection.
    for (int i = 0; i < 100; ++i) {
        // xprop prints "window id" only once the root window carries the property. A hundred polls
        // of 50 ms give openbox about five seconds, after which the constructor returns anyway.
        if (runCommand({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    }
}

void XvfbSession::startServer(Server server) {
    std::string config, log;
    if (server == Server::XorgDummy) {
        // Made once and reused by later attempts; the destructor removes it.
        if (configFolder_.empty()) {
            char folder[] = "/tmp/ov-xorg-XXXXXX";
            // mkdtemp replaces the XXXXXX in place, which is why the template is a writable array.
            if (!::mkdtemp(folder)) return;
            configFolder_ = folder;
            writeText(configFolder_ + "/xorg.conf", kDummyConfig);
        }
        config = configFolder_ + "/xorg.conf";
        log = configFolder_ + "/Xorg.log";
    }
    int fds[2];
    // With -displayfd the server writes its chosen display number and a newline to the write end,
    // which it is told by descriptor number.
    if (::pipe(fds) != 0) return;
    xvfb_ = ::fork();
    if (xvfb_ == 0) {
        ::close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        if (server == Server::XorgDummy) {
            ::execl("/usr/lib/xorg/Xorg", "Xorg", "-config", config.c_str(), "-logfile", log.c_str(), "-noreset",
                    "-nolisten", "tcp", "-displayfd", fd.c_str(), static_cast<char*>(nullptr));
        } else {
            ::execlp("Xvfb", "Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset", "-displayfd",
                     fd.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its write end, so read returns 0 when the server exits without writing
    // instead of blocking; for example "42\n" gives number "42" and name ":42".
    std::string number;
    char c;
    ssize_t n;
    while ((n = ::read(fds[0], &c, 1)) != 0) {
        // An interrupted read is retried; any other error ends the loop with whatever was read.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) {
        name_ = ":" + number;
    } else if (xvfb_ > 0) {
        ::kill(xvfb_, SIGTERM);
        ::waitpid(xvfb_, nullptr, 0);
        // Reset so the destructor does not signal a reaped pid and the next attempt can store its
        // own.
        xvfb_ = 0;
    }
}

XvfbSession::~XvfbSession() {
    // openbox stops before the server it runs on; a pid of 0 means that child was never started.
    for (pid_t p : {wm_, xvfb_}) {
        if (p > 0) {
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
    }
    ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
    // Removes the xorg.conf and Xorg.log that startServer placed there.
    if (!configFolder_.empty()) runCommand({"/bin/rm", "-rf", configFolder_});
}

RunningProgram::RunningProgram(const std::string& path, const std::vector<std::string>& arguments,
                               const std::string& output) {
    // argv[0] is the path itself, and execv requires the array to end with nullptr.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        if (!output.empty()) {
            // O_TRUNC empties the file once, and O_APPEND keeps writes through the two duplicated
            // descriptors from overwriting each other. O_CLOEXEC closes the original at exec while
            // the dup2 copies stay open. If open fails, output goes to the inherited streams.
            int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
        }
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

void RunningProgram::signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
}

std::optional<int> RunningProgram::waitFor(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs, so the loop checks every 20
        // ms until the deadline.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Marks the child reaped so the destructor and signal() leave it alone.
            pid_ = -1;
            // Death by a signal maps to -1, while std::nullopt means the child was still running
            // at the deadline.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

}  // namespace ov::test
