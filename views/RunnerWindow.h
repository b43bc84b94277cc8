#pragma once

// The main window. It becomes key and main whatever its style (the backend
// lets borderless windows take the focus); it has no state of its own.

#include <memory>

#include "platform/Window.h"

class RunnerWindow {
public:
    explicit RunnerWindow(std::unique_ptr<ov::platform::Window> window) : window_(std::move(window)) {}
    ov::platform::Window& window() const { return *window_; }

private:
    std::unique_ptr<ov::platform::Window> window_;
};
