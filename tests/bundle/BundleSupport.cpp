/*
 * Inspects running programs from outside by running a screenshot tool, xdotool, xwininfo and xprop
 * as child processes through runCommand and parsing what they print. None of the helpers keeps
 * state between calls. A screenshot is read back from its file and sampled with rgb. Window ids
 * found by visibleWindow feed windowName, geometryOf and netWmState, and eventually polls any of
 * these until a condition holds.
 */
#include "bundle/BundleSupport.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace ov::test {

using namespace std::chrono_literals;
using composition::ImageBuffer;


std::shared_ptr<ImageBuffer> screenshot(const std::string& path) {
    if (runCommand({kBin + "/ovrelia-screenshot", path}).status != 0) return nullptr;
    return ImageBuffer::fromFile(path, nullptr);
}

std::array<int, 3> rgb(const ImageBuffer& image, int x, int y) {
    // Pixels are four bytes each, row after row; for x = 540, y = 400 in a 1280-wide image the
    // offset is (400 * 1280 + 540) * 4. Callers keep x and y inside the image.
    const auto* p = &image.pixels()[(static_cast<std::size_t>(y) * image.pixelsWide() + x) * 4];
    return {p[0], p[1], p[2]};
}

bool windowNamed(const std::string& name) {
    return !runCommand({"/usr/bin/xdotool", "search", "--name", "^" + name + "$"}).out.empty();
}


std::string describe(const Geometry& g) {
    return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
           std::to_string(g.y);
}

std::string visibleWindow(const std::string& namePattern) {
    auto found = runCommand({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", namePattern});
    // Without a newline, find gives npos and substr keeps the whole output, so empty output yields
    // "".
    return found.out.substr(0, found.out.find('\n'));
}

std::string windowName(const std::string& id) {
    auto name = runCommand({"/usr/bin/xdotool", "getwindowname", id}).out;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// From xwininfo: xdotool's position of a framed window counts the frame twice.
std::optional<Geometry> geometryOf(const std::string& id) {
    std::string out = runCommand({"/usr/bin/xwininfo", "-id", id}).out;
    Geometry g;
    auto read = [&](const char* label, int& value) {
        auto at = out.find(label);
        // Reads the first integer after the first occurrence of the label; a missing label or a
        // missing number fails the whole lookup.
        return at != std::string::npos && std::sscanf(out.c_str() + at + std::strlen(label), "%d", &value) == 1;
    };
    if (!read("Absolute upper-left X:", g.x) || !read("Absolute upper-left Y:", g.y) || !read("Width:", g.width) ||
        !read("Height:", g.height))
        return std::nullopt;
    return g;
}

std::string netWmState(const std::string& id) { return runCommand({"/usr/bin/xprop", "-id", id, "_NET_WM_STATE"}).out; }

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The condition is tried once before the clock is checked, so even a zero timeout gets one
        // attempt.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace ov::test
