// ISF shaders without a display at 640x360: how long a shader file takes to
// its first frame (read, packed as a composition, compiled, drawn), over the
// whole corpus, and how many frames a second multi-pass shaders draw.
//
// Mesa's on-disk shader cache is off, so every compile is a first launch's;
// with OV_BENCH_SHADER_CACHE=DIR it lives in DIR and every shader is drawn
// once before the timing, so every compile is a relaunch's.

#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "composition/HeadlessContext.h"
#include "composition/IsfComposition.h"
#include "composition/Renderer.h"
#include "support/IsfCorpus.h"

namespace {

using namespace ov::composition;

constexpr int kWidth = 640, kHeight = 360;

const char* const kShaderCache = std::getenv("OV_BENCH_SHADER_CACHE");
const bool kShaderCacheSet = [] {
    if (kShaderCache) return ::setenv("MESA_SHADER_CACHE_DIR", kShaderCache, 1) == 0;
    return ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1) == 0;
}();

HeadlessContext& context() {
    static std::unique_ptr<HeadlessContext> c = [] {
        std::string error;
        auto made = HeadlessContext::create(kWidth, kHeight, &error);
        if (!made) std::abort();
        return made;
    }();
    return *c;
}

// Each iteration takes every corpus shader from its file to its first frame;
// the counters give the median and the worst shader's time.
void BM_IsfFileToFirstFrame(benchmark::State& state) {
    benchmark::DoNotOptimize(kShaderCacheSet);
    auto files = ov::test::isfCorpusShaders();
    if (files.empty()) {
        state.SkipWithError(ov::test::isfCorpusMissing().c_str());
        return;
    }
    if (kShaderCache) {
        for (const auto& file : files) {
            auto report = loadIsfFile(ov::test::isfCorpusFolder() + "/" + file);
            auto renderer = report.composition ? Renderer::create(context(), {}, nullptr, report.composition) : nullptr;
            if (renderer) renderer->renderAtTime(0.5, {});
        }
        glFinish();
        // The cache writes from a thread of its own.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    std::vector<double> times;
    std::string worstFile;
    double worst = 0;
    for (auto _ : state) {
        for (const auto& file : files) {
            auto start = std::chrono::steady_clock::now();
            auto report = loadIsfFile(ov::test::isfCorpusFolder() + "/" + file);
            if (!report.composition) {
                state.SkipWithError((file + " does not load").c_str());
                return;
            }
            auto renderer = Renderer::create(context(), {}, nullptr, report.composition);
            renderer->renderAtTime(0.5, {});
            glFinish();
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            times.push_back(ms);
            if (ms > worst) {
                worst = ms;
                worstFile = file;
            }
        }
    }
    std::sort(times.begin(), times.end());
    state.counters["shaders"] = static_cast<double>(files.size());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["worst_ms"] = worst;
    state.SetLabel(std::string(kShaderCache ? "relaunch" : "first launch") + ", worst: " + worstFile);
}
BENCHMARK(BM_IsfFileToFirstFrame)->Unit(benchmark::kSecond)->Iterations(2);

// Frames per second of one multi-pass shader, drawn without waiting for
// anything but the GPU (llvmpipe here).
void BM_IsfMultiPassFrames(benchmark::State& state, const std::string& file) {
    auto report = loadIsfFile(ov::test::isfCorpusFolder() + "/" + file);
    if (!report.composition) {
        state.SkipWithError((file + " does not load (" + ov::test::isfCorpusMissing() + ")").c_str());
        return;
    }
    auto renderer = Renderer::create(context(), {}, nullptr, report.composition);
    renderer->renderAtTime(0, {});
    glFinish();
    double time = 0;
    for (auto _ : state) {
        time += 1.0 / 60;
        renderer->renderAtTime(time, {});
        glFinish();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_IsfMultiPassFrames, MicroBuffer_10_passes, std::string("Micro Buffer.fs"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IsfMultiPassFrames, AutoLevels_6_passes, std::string("Auto Levels.fs"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IsfMultiPassFrames, DilateFast_4_passes, std::string("Dilate-Fast.fs"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IsfMultiPassFrames, VideoSnake_3_persistent_float, std::string("Video Snake.fs"))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
