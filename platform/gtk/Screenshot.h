#pragma once

// A picture of the whole X screen, for the main job and the tests that look
// at what a runner put on screen.

#include <string>

namespace ov::platform::gtk {

// Opens $DISPLAY and writes its root window as a PNG at `path`. False, with
// `error` set, when there is no display or the file cannot be written.
bool captureScreen(const std::string& path, std::string* error);

}  // namespace ov::platform::gtk
