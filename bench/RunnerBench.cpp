// Host work per frame: renderWithoutProtocolAtTime with a renderer that does
// nothing, on the fake platform, and the heap allocations it makes; the
// applyUpdates pass, the event queue under a flood, and a flag frame with the
// real display-link thread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <thread>

#include "composition/Composition.h"
#include "controller/RunnerController.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "payload/Payload.h"
#include "platform/fake/FakePlatform.h"
#include "platform/gtk/DisplayLinkThread.h"
#include "views/RunnerView.h"

#include "bench/AllocationCounter.h"
#include "support/FakeRunner.h"

namespace {

using namespace ov;
using ov::test::StartedRunner;

// Argument 1: with the frozen-picture sampler a kiosk adds, to compare with
// 0 (the watchdog's share of a frame, one atomic increment, is in both).
void BM_RenderWithoutProtocol(benchmark::State& state) {
    bool unattended = state.range(0) != 0;
    StartedRunner runner(std::string("<key>rootPatch</key><dict/>") +
                         (unattended ? "<key>net.tarvex.ov.frozenAfter</key><real>60</real>" : ""));
    RunnerController& controller = *runner.controller;

    platform::DisplayLinkTimeStamp stamp{platform::kVideoTimeValid, 1'000'000'000, 1'000'000'000, 1.0, 0};
    auto event = std::make_shared<foundation::Event>();
    for (int i = 0; i < 100; ++i) {  // warm: both argument keys present once
        controller.runnerView()->handleEvent(event);
        controller.frameCallback(&stamp, stamp);
    }
    long before = ov::bench::allocations.load();
    std::int64_t frames = 0;
    for (auto _ : state) {
        stamp.videoTime += 16'666'667;
        controller.frameCallback(&stamp, stamp);
        ++frames;
    }
    state.counters["allocations/frame"] =
        static_cast<double>(ov::bench::allocations.load() - before) / static_cast<double>(std::max<std::int64_t>(frames, 1));
}
BENCHMARK(BM_RenderWithoutProtocol)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);

// One applyUpdates pass on snapshots that do not change (a protocol
// composition publishing a typical set of requests every frame): what the
// main thread spends per frame once the window is as asked, and the window
// calls it still makes (none).
void BM_ApplyUpdatesOnAnUnchangedSnapshot(benchmark::State& state) {
    StartedRunner runner("<key>protocols</key><array><string>net.tarvex.OvreliaApplication</string></array>"
                         "<key>rootPatch</key><dict/>");
    RunnerController& controller = *runner.controller;
    platform::fake::FakeApplication& app = runner.app;
    foundation::Rect frame = controller.appWindow()->frame();
    foundation::Dictionary window{
        {"windowLevel", 1},
        {"windowFullscreen", false},
        {"windowFrame", foundation::Dictionary{{"x", int(frame.origin.x)}, {"y", int(frame.origin.y)},
                                               {"w", int(frame.size.width)}, {"h", int(frame.size.height - 22)}}},
        {"windowTitle", "Title"},
        {"windowHasShadow", true},
        {"windowOpaque", false},
        {"windowIgnoresMouseEvents", false},
        {"windowBackgroundColor", foundation::Color{0, 0, 0, 1}},
    };
    foundation::Dictionary application{{"hideMouse", false},
                                       {"applicationPreferences", foundation::Dictionary{{"volume", 0.5}}}};
    runner.renderer->outputs.set("_protocolOutput_NSWindow", window);
    runner.renderer->outputs.set("_protocolOutput_NSApplication", application);
    platform::DisplayLinkTimeStamp stamp{platform::kVideoTimeValid, 1'000'000'000, 1'000'000'000, 1.0, 0};
    controller.renderAtTime(stamp);
    app.drainPosted();  // the first pass sets what differs
    app.calls.clear();
    for (auto _ : state) controller.applyUpdates();
    state.counters["window_calls"] = static_cast<double>(app.calls.size());
}
BENCHMARK(BM_ApplyUpdatesOnAnUnchangedSnapshot);

// The frame path's side of the event queue under a flood: while the main
// thread appends 10,000 events (moves, drags, keys, scrolls; the queue fills
// and drops) as fast as it can, another thread takes one event every 50 us,
// a frame loop far faster than any display's. Reports the worst, the 99.9th
// percentile and the median time one nextQueuedEvent takes, lock wait
// included, and the allocations a take makes with an empty queue.
void BM_EventQueueUnderFlood(benchmark::State& state) {
    platform::fake::FakeApplication app;
    std::vector<foundation::EventRef> flood;
    const int kinds[] = {foundation::EventType::MouseMoved, foundation::EventType::KeyDown,
                         foundation::EventType::LeftMouseDragged, foundation::EventType::KeyUp,
                         foundation::EventType::ScrollWheel};
    for (int i = 0; i < 10000; ++i) {
        auto e = std::make_shared<foundation::Event>();
        e->type = kinds[i % 5];
        e->keyCode = static_cast<std::uint16_t>(i % 7);
        flood.push_back(e);
    }
    std::vector<double> takes;
    for (auto _ : state) {
        RunnerView view(app.createView());
        std::atomic<bool> done{false};
        std::vector<double> times;
        times.reserve(1 << 20);
        std::thread frames([&] {
            while (!done.load(std::memory_order_relaxed)) {
                auto start = std::chrono::steady_clock::now();
                auto e = view.nextQueuedEvent();
                auto end = std::chrono::steady_clock::now();
                times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
                benchmark::DoNotOptimize(e);
                // Frames far faster than any display's (20 kHz), each a take.
                while (std::chrono::steady_clock::now() - end < std::chrono::microseconds(50)) {
                }
            }
        });
        for (const auto& e : flood) view.handleEvent(e);
        done = true;
        frames.join();
        takes.insert(takes.end(), times.begin(), times.end());
    }
    std::sort(takes.begin(), takes.end());
    state.counters["worst_take_us"] = takes.empty() ? 0 : takes.back();
    state.counters["median_take_us"] = takes.empty() ? 0 : takes[takes.size() / 2];
    state.counters["p999_take_us"] = takes.empty() ? 0 : takes[takes.size() * 999 / 1000];

    RunnerView empty(app.createView());
    long before = ov::bench::allocations.load();
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(empty.nextQueuedEvent());
    state.counters["allocations/empty_take"] = static_cast<double>(ov::bench::allocations.load() - before) / 1000;
}
BENCHMARK(BM_EventQueueUnderFlood)->Iterations(20)->Unit(benchmark::kMillisecond);

int threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return static_cast<int>(n);
}

// A flag frame as a window notification renders it on the main thread: the
// real display-link thread stopped (waiting for a frame in flight), one frame
// with a renderer that does nothing, the link started again.
void BM_FlagFrame(benchmark::State& state) {
    platform::fake::FakeApplication* app = nullptr;
    StartedRunner runner("<key>protocols</key><array><string>net.tarvex.OvreliaApplication</string></array>"
                         "<key>rootPatch</key><dict/>",
                         [](platform::fake::FakeApplication& a) {
                             a.makeDisplayLink = [] { return std::make_unique<platform::gtk::DisplayLinkThread>(60); };
                         });
    app = &runner.app;
    RunnerController& controller = *runner.controller;
    platform::Window& window = *controller.appWindow();
    for (int i = 0; i < 10; ++i) controller.windowDidExpose(window);
    int threads = threadCount();
    long before = ov::bench::allocations.load();
    std::int64_t frames = 0;
    for (auto _ : state) {
        controller.windowDidExpose(window);
        ++frames;
    }
    state.counters["allocations/flag_frame"] =
        static_cast<double>(ov::bench::allocations.load() - before) / static_cast<double>(std::max<std::int64_t>(frames, 1));
    state.counters["threads_gained"] = threadCount() - threads;
    app->drainPosted();
}
BENCHMARK(BM_FlagFrame)->Unit(benchmark::kMicrosecond);

// The link's own stop and start, as every flag frame pays them.
void BM_DisplayLinkStopStart(benchmark::State& state) {
    platform::gtk::DisplayLinkThread link(60);
    link.setOutputCallback([](const platform::DisplayLinkTimeStamp*, const platform::DisplayLinkTimeStamp&) {});
    link.start();
    int threads = threadCount();
    long before = ov::bench::allocations.load();
    std::int64_t calls = 0;
    for (auto _ : state) {
        link.stop();
        link.start();
        ++calls;
    }
    state.counters["allocations/call"] =
        static_cast<double>(ov::bench::allocations.load() - before) / static_cast<double>(std::max<std::int64_t>(calls, 1));
    state.counters["threads_gained"] = threadCount() - threads;
    link.stop();
}
BENCHMARK(BM_DisplayLinkStopStart)->Unit(benchmark::kMicrosecond);

}  // namespace
