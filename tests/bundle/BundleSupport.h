#pragma once

// Looking at running bundles from outside, as a user's tools would: xdotool,
// xwininfo, xprop and screenshots.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "composition/ImageBuffer.h"
#include "support/TestSupport.h"

namespace ov::test {

inline const std::string kBin = OV_BIN_DIR;

// The root window, read back; null when the screenshot failed.
std::shared_ptr<composition::ImageBuffer> screenshot(const std::string& path);
std::array<int, 3> rgb(const composition::ImageBuffer& image, int x, int y);

// Whether a window of exactly this name exists (mapped or not).
bool windowNamed(const std::string& name);

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;  // the content, X coordinates
    bool operator==(const Geometry&) const = default;
};
std::string describe(const Geometry& g);

// The first visible window whose name matches the pattern, or "".
std::string visibleWindow(const std::string& namePattern);
std::string windowName(const std::string& id);
std::optional<Geometry> geometryOf(const std::string& id);
std::string netWmState(const std::string& id);

// Polls every 50 ms.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace ov::test
