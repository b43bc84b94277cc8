// Display-link pacing: runs the main display's link for a while (optionally
// clearing and presenting a GL window each frame) and prints how far the
// intervals stray from the refresh period. bench/pacing.sh runs it under Xvfb.
//
//   ov_bench_pacing [seconds] [--draw]

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/UserDefaults.h"
#include "platform/gtk/DisplayLinkThread.h"
#include "platform/gtk/GtkPlatform.h"

using namespace ov;

namespace {

// Nearest-rank percentile on a sorted copy, the caller's vector untouched: the index is p*(n-1)
// rounded, so with 5 values p 0.5 picks the third and p 0.99 rounds 4.46 down to the fifth, the
// maximum; empty input gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    // Seconds come first and --draw counts only as the second argument; a lone --draw parses as 0
    // seconds and falls back to 30 without drawing.
    double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    bool draw = argc > 2 && std::strcmp(argv[2], "--draw") == 0;
    // The negated test also sends a NaN to 30.
    if (!(seconds > 0)) seconds = 30;

    char folder[] = "/tmp/ov-pacing-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    foundation::UserDefaults defaults(std::string(folder) + "/preferences.plist");
    std::string error;
    auto app = platform::gtk::createApplication("ov-pacing", OV_MAIN_MENU, defaults, &error);
    if (!app) {
        std::fprintf(stderr, "pacing: %s\n", error.c_str());
        return 1;
    }

    std::unique_ptr<platform::Window> window;
    std::unique_ptr<platform::View> view;
    std::unique_ptr<platform::OpenGLContext> gl;
    if (draw) {
        window = app->createWindow({{100, 100}, {640, 400}}, platform::kTitledWindowMask, false);
        view = app->createView();
        window->setContentView(view.get());
        // Pixel format attributes as a zero-terminated list: double buffering and a 24-bit depth
        // buffer.
        const std::uint32_t words[] = {platform::PixelFormatAttribute::DoubleBuffer,
                                       platform::PixelFormatAttribute::DepthSize, 24, 0};
        auto format = app->createPixelFormat(words);
        gl = format ? app->createContext(*format) : nullptr;
        if (!gl) {
            std::fprintf(stderr, "pacing: no GL context\n");
            return 1;
        }
        gl->setView(view.get());
        window->makeKeyAndOrderFront();
    }

    auto link = app->createDisplayLinkForMainDisplay();
    double period = link->refreshPeriod();
    std::mutex mutex;
    std::vector<std::int64_t> times;
    // Room for half again the expected callbacks plus 16, 2716 for 30 s at 60 Hz; the callback
    // only appends below capacity, so the vector never reallocates while the link runs and
    // callbacks past it are dropped.
    times.reserve(static_cast<std::size_t>(seconds / period * 1.5) + 16);
    int frame = 0;
    link->setOutputCallback([&](const platform::DisplayLinkTimeStamp*, const platform::DisplayLinkTimeStamp&) {
        std::int64_t now = platform::gtk::DisplayLinkThread::monotonicNanoseconds();
        {
            // Appends here and the read after the run share this mutex.
            std::lock_guard lock(mutex);
            if (times.size() < times.capacity()) times.push_back(now);
        }
        if (gl && gl->makeCurrent()) {
            // The clear colour cycles over 60 frames, so each presented frame differs from the one
            // before.
            float shade = float(++frame % 60) / 60;
            glClearColor(shade, 0.2f, 1 - shade, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            gl->flushBuffer();
        }
    });
    link->start();
    // run returns once this timer ends the application; the link is stopped only afterwards.
    app->performAfterDelay(seconds, [&] { app->terminate(); });
    app->run();
    link->stop();

    std::lock_guard lock(mutex);
    if (times.size() < 3) {
        std::fprintf(stderr, "pacing: too few frames (%zu)\n", times.size());
        return 1;
    }
    std::vector<double> errors;
    int late = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        double interval = double(times[i] - times[i - 1]) / 1e9;
        // Each error is the gap between consecutive callbacks minus the period, taken absolute and
        // in milliseconds.
        errors.push_back(std::abs(interval - period) * 1e3);
        if (interval > 1.5 * period) ++late;
    }
    double span = double(times.back() - times.front()) / 1e9;
    // Missed refreshes are the callbacks the span calls for minus those seen: a 1.0 s span at 60
    // Hz calls for 61, so 59 callbacks count 2 missed.
    long missed = std::lround(span / period) + 1 - long(times.size());
    // Where each callback falls against the refresh grid of the first one: on
    // absolute deadlines the first and last seconds keep the same phase.
    auto phase = [&](std::size_t i) {
        double t = double(times[i] - times.front()) / 1e9;
        // The offset from the nearest whole period since the first callback, in milliseconds, so
        // it lies within half a period either side of zero.
        return (t - std::round(t / period) * period) * 1e3;
    };
    // About one second of callbacks from each end, capped at half of them so the first and last
    // sets never overlap.
    std::size_t second = std::min(times.size() / 2, static_cast<std::size_t>(1 / period));
    std::vector<double> first, last;
    for (std::size_t i = 0; i < second; ++i) {
        first.push_back(phase(i));
        last.push_back(phase(times.size() - 1 - i));
    }
    double drift = percentile(last, 0.5) - percentile(first, 0.5);
    std::printf("display link pacing over %.1f s%s\n", span, draw ? ", clearing and presenting a 640x400 window" : "");
    std::printf("  period            %.3f ms (%.2f Hz)\n", period * 1e3, 1 / period);
    std::printf("  frames            %zu (%.2f per second)\n", times.size(), double(times.size() - 1) / span);
    std::printf("  |interval-period| median %.3f ms, p99 %.3f ms, max %.3f ms\n", percentile(errors, 0.5),
                percentile(errors, 0.99), percentile(errors, 1.0));
    std::printf("  intervals > 1.5 periods %d\n", late);
    std::printf("  refreshes missed  %ld\n", missed);
    std::printf("  drift             %.3f ms (median phase against the refresh grid, last second minus first)\n", drift);
    return 0;
}
