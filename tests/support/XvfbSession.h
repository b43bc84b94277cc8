#pragma once

// An X server for whole-program tests and measurements: Xvfb on a display
// number it picks, with openbox; and a program started from a path.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace ov::test {

// Xvfb and openbox, with DISPLAY set for this process; both stopped at
// destruction.
class XvfbSession {
public:
    XvfbSession();
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;
    bool ok() const { return !name_.empty(); }
    static bool installed();

private:
    void startServer();  // sets name_ when Xvfb reported its display
    pid_t xvfb_ = 0, wm_ = 0;
    std::string name_;
};

// A program started from `path`, ended (SIGTERM) at destruction.
class RunningProgram {
public:
    explicit RunningProgram(const std::string& path);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    // Its exit status once it has ended within `timeout` (-1: by a signal).
    std::optional<int> waitFor(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
};

}  // namespace ov::test
