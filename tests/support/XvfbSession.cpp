#include "support/XvfbSession.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "support/TestSupport.h"

namespace ov::test {

using namespace std::chrono_literals;

bool XvfbSession::installed() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

XvfbSession::XvfbSession() {
    // Xvfb now and then fails to report its display number when other
    // servers start beside it (test programs run in parallel); try again.
    for (int attempt = 0; attempt < 3 && name_.empty(); ++attempt) startServer();
    if (name_.empty()) return;
    ::setenv("DISPLAY", name_.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    wm_ = ::fork();
    if (wm_ == 0) {
        ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // openbox has the screen once it owns the window-manager selection.
    for (int i = 0; i < 100; ++i) {
        if (runCommand({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    }
}

void XvfbSession::startServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    xvfb_ = ::fork();
    if (xvfb_ == 0) {
        ::close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset", "-displayfd",
                 fd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    ssize_t n;
    while ((n = ::read(fds[0], &c, 1)) != 0) {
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
        xvfb_ = 0;
    }
}

XvfbSession::~XvfbSession() {
    for (pid_t p : {wm_, xvfb_}) {
        if (p > 0) {
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
    }
}

RunningProgram::RunningProgram(const std::string& path) {
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> RunningProgram::waitFor(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

}  // namespace ov::test
