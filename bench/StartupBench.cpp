// Time from starting a packed bundle to its first frame on screen, under
// Xvfb with openbox: several runs, with the screenshot polling interval as
// the resolution. Prints the figures; asserts nothing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "composition/ImageBuffer.h"
#include "support/TestSupport.h"
#include "support/XvfbSession.h"

using namespace std::chrono;
using ov::composition::ImageBuffer;

// Packs the sprites fixture, starts one Xvfb session, then for each run launches AppRun and polls
// screenshots until the watched pixel turns red or ten seconds pass. Argument 1 sets the number of
// runs, 7 by default.
int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    if (!ov::test::XvfbSession::installed()) {
        std::puts("Xvfb is not installed");
        return 1;
    }
    const std::string bin = OV_BIN_DIR;
    ov::test::TempDir dir;
    auto pack = ov::test::runCommand({bin + "/ovrelia", "pack", std::string(OV_SOURCE_DIR) + "/tests/composition/fixtures/sprites.qtz",
                                      "-o", dir.file("Sprites"), "--width", "400", "--height", "200"});
    if (pack.status != 0) {
        std::printf("pack failed: %s\n", pack.err.c_str());
        return 1;
    }
    ov::test::XvfbSession display;
    if (!display.ok()) {
        std::puts("Xvfb did not start");
        return 1;
    }
    std::vector<double> firstFrame, pollCost;
    for (int run = 0; run < runs; ++run) {
        // The clock starts before the program is spawned, so launch time is part of the figure.
        auto start = steady_clock::now();
        ov::test::RunningProgram app(dir.file("Sprites/AppRun"));
        double seen = -1;
        while (steady_clock::now() - start < 10s) {
            auto before = steady_clock::now();
            if (ov::test::runCommand({bin + "/ovrelia-screenshot", dir.file("s.png")}).status == 0) {
                auto shot = ImageBuffer::fromFile(dir.file("s.png"), nullptr);
                // Only successful polls are timed; their median is printed as the resolution of
                // the first-frame figures.
                pollCost.push_back(duration<double, std::milli>(steady_clock::now() - before).count());
                // RGBA bytes of the pixel at row 400, column 540: (400 × width + 540) × 4.
                const auto* p = shot ? &shot->pixels()[(400ul * shot->pixelsWide() + 540) * 4] : nullptr;
                if (p && p[0] == 255 && p[1] == 0 && p[2] == 0) {
                    seen = duration<double, std::milli>(steady_clock::now() - start).count();
                    break;
                }
            }
        }
        // A run that times out keeps -1, which sorts to the front and shows as the minimum.
        firstFrame.push_back(seen);
        std::printf("run %d: first frame on screen after %.0f ms\n", run + 1, seen);
        std::this_thread::sleep_for(200ms);
    }
    std::sort(firstFrame.begin(), firstFrame.end());
    std::sort(pollCost.begin(), pollCost.end());
    // Median is the middle of the sorted figures: with 7 runs, index 3.
    std::printf("exec to first frame: median %.0f ms, min %.0f ms, max %.0f ms over %d runs "
                "(screenshot poll %.0f ms median: the resolution)\n",
                firstFrame[firstFrame.size() / 2], firstFrame.front(), firstFrame.back(), runs,
                pollCost.empty() ? 0.0 : pollCost[pollCost.size() / 2]);
    return 0;
}
