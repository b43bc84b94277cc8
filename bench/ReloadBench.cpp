// Save → new frame on screen for `ovrelia play`: saves a one-colour ISF
// shader COUNT times with a new colour each time (a new file renamed over
// the old, as editors save) and polls the middle of the screen every
// millisecond until that colour is there. Prints each latency's median, p90
// and worst. The player must already be playing SHADER on $DISPLAY, its
// window in the middle of the screen.
//
//   ov_bench_reload SHADER [COUNT]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/RootPixel.h"

namespace {

void save(const std::string& path, int r, int g, int b) {
    std::string tmp = path + ".swp";
    {
        std::ofstream out(tmp);
        out << "/*{ \"INPUTS\": [] }*/\nvoid main() { gl_FragColor = vec4(" << r / 255.0 << ", " << g / 255.0 << ", "
            << b / 255.0 << ", 1.0); }\n";
    }
    std::filesystem::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ov_bench_reload SHADER [COUNT]\n");
        return 2;
    }
    std::string shader = argv[1];
    int count = argc > 2 ? std::atoi(argv[2]) : 40;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "ov_bench_reload: no display\n");
        return 1;
    }
    int x = DisplayWidth(display, DefaultScreen(display)) / 2, y = DisplayHeight(display, DefaultScreen(display)) / 2;
    std::vector<double> ms;
    int missed = 0;
    for (int i = 0; i < count; ++i) {
        // Two colours that differ from one save to the next.
        int r = (i % 2) ? 255 : 0, g = (i * 37) % 256, b = 128;
        auto start = std::chrono::steady_clock::now();
        save(shader, r, g, b);
        bool seen = false;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            // Within a step of rounding: the shader's colour passes through floats.
            unsigned long p = rootPixel(display, x, y);
            int dr = static_cast<int>((p >> 16) & 255) - r, dg = static_cast<int>((p >> 8) & 255) - g,
                db = static_cast<int>(p & 255) - b;
            if (std::abs(dr) <= 1 && std::abs(dg) <= 1 && std::abs(db) <= 1) {
                seen = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!seen) {
            ++missed;
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Editors do not save faster than this; nor do people.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    XCloseDisplay(display);
    if (ms.empty()) {
        std::printf("no reload reached the screen (%d saves)\n", count);
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
    std::printf("save -> new frame on screen over %zu saves: median %.1f ms, p90 %.1f ms, worst %.1f ms, missed %d\n",
                ms.size(), at(0.5), at(0.9), ms.back(), missed);
    return 0;
}
