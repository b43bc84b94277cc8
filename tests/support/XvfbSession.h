#pragma once

// An X server for whole-program tests and measurements: Xvfb on a display
// number it picks, with openbox; and a program started from a path.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

// An X server and openbox, with DISPLAY set for this process; both stopped
// at destruction. Xvfb (1280x800), or Xorg with the dummy video driver, whose
// monitors can be added and removed with xrandr (DUMMY0 1280x960 at first)
// and whose gamma ramps are real.
class XvfbSession {
public:
    enum class Server { Xvfb, XorgDummy };
    explicit XvfbSession(Server server = Server::Xvfb);
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;
    bool ok() const { return !name_.empty(); }
    static bool installed();
    // Why the dummy server cannot run here, or "" when it can.
    static std::string xorgDummyMissing();

private:
    void startServer(Server server);  // sets name_ when the server reported its display
    pid_t xvfb_ = 0, wm_ = 0;
    std::string name_, configFolder_;
};

// A program started from `path`, ended (SIGTERM) at destruction.
class RunningProgram {
public:
    // With `output`, its stdout and stderr go to that file.
    explicit RunningProgram(const std::string& path, const std::vector<std::string>& arguments = {},
                            const std::string& output = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    // Its exit status once it has ended within `timeout` (-1: by a signal).
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    void signal(int number);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace ov::test
