#pragma once

// Keeps the screen awake: the X screen saver suspended for our connection
// (the server then blanks nothing and lets no display power down, and lifts
// the suspension itself when the connection goes) and, when a session bus
// has one, the session's screensaver service asked to stay away.

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>

namespace ov::platform::gtk {

class ScreenSaverInhibitor {
public:
    // `display` is not owned and outlives this.
    explicit ScreenSaverInhibitor(Display* display);
    ~ScreenSaverInhibitor();  // releases

    // Main thread. False when neither the X server nor a session service could
    // be asked.
    bool set(bool inhibited);

private:
    struct Bus;
    Display* display_;
    bool canSuspend_ = false;
    bool inhibited_ = false;
    std::shared_ptr<Bus> bus_;  // shared with a reply still on its way
};

}  // namespace ov::platform::gtk
