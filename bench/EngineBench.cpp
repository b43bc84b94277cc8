// The composition engine: evaluating a processor graph, and a composition's
// way from file to first frame without a display.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include <epoxy/gl.h>

#include "composition/Composition.h"
#include "composition/HeadlessContext.h"
#include "composition/IsfComposition.h"
#include "composition/Renderer.h"

#include "bench/AllocationCounter.h"

namespace {

using namespace ov::composition;

// Builds one plist node dict; extra is pasted in raw, so it must be whole key and value pairs, and
// neither the id nor the class is escaped.
std::string node(const std::string& id, const std::string& cls, const std::string& extra = "") {
    return "<dict><key>id</key><string>" + id + "</string><key>class</key><string>" + cls + "</string>" + extra + "</dict>";
}

// 200 processors, every one of which changes every frame: time feeds a
// chain that alternates expressions, oscillators, comparisons and logic.
std::string processorGraph() {
    // With the time node and the 199 made below, the graph has 200 nodes; previous always names
    // the output port the next node reads.
    std::string nodes = node("time", "PatchTime"), connections;
    std::string previous = "time.time";
    for (int i = 1; i < 200; ++i) {
        std::string id = "n" + std::to_string(i);
        // The class cycles with i: n1 is an LFO, n2 a Conditional, n3 a Logic, n4 an Expression,
        // then again from n5, each fed by the node before it.
        switch (i % 4) {
        case 0:
            nodes += node(id, "Expression",
                          "<key>settings</key><dict><key>expression</key><string>sin(x) * 0.5 + x * 0.25</string></dict>");
            connections += "<string>" + previous + " -> " + id + ".x</string>";
            previous = id + ".result";
            break;
        case 1:
            nodes += node(id, "LFO");
            connections += "<string>" + previous + " -> " + id + ".phase</string>";
            previous = id + ".value";
            break;
        case 2:
            nodes += node(id, "Conditional", "<key>inputs</key><dict><key>test</key><integer>2</integer></dict>");
            connections += "<string>" + previous + " -> " + id + ".value1</string>";
            previous = id + ".result";
            break;
        case 3:
            nodes += node(id, "Logic", "<key>inputs</key><dict><key>operation</key><integer>3</integer></dict>");
            connections += "<string>" + previous + " -> " + id + ".value1</string>";
            previous = id + ".result";
            break;
        }
    }
    // The last node, n199 (199 % 4 is 3, so a Logic node), is published under the key out.
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>rootPatch</key><dict><key>nodes</key><array>" + nodes +
           "</array><key>connections</key><array>" + connections +
           "</array><key>publishedOutputs</key><array><dict><key>key</key><string>out</string><key>port</key><string>" +
           previous + "</string></dict></array></dict></dict></plist>";
}

void BM_ProcessorGraph200(benchmark::State& state) {
    std::string xml = processorGraph();
    auto report = Composition::load(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()), {});
    if (!report.composition) {
        state.SkipWithError(report.errors.front().c_str());
        return;
    }
    auto root = report.composition->instantiate();
    // rs keeps a pointer to arguments, which lives until the benchmark returns, past every
    // evaluate.
    RenderState rs;
    ov::foundation::Dictionary arguments;
    rs.arguments = &arguments;
    // The warm-up frames run at times 0 to 99/60 before allocationsBefore is read, so their
    // allocations stay out of the count; the timed frames go on from 100/60.
    for (int i = 0; i < 100; ++i) {  // warm up
        rs.time = i / 60.0;
        root->evaluate(rs, rs.nextEpoch());
    }
    long allocationsBefore = ov::bench::allocations.load();
    std::int64_t frames = 0;
    for (auto _ : state) {
        rs.time += 1 / 60.0;
        root->evaluate(rs, rs.nextEpoch());
        ++frames;
    }
    // Allocations made during the timed frames divided by their number, with frames clamped to 1
    // so zero frames never divide by zero: 400 allocations over 200 frames report 2.
    state.counters["allocations/frame"] =
        static_cast<double>(ov::bench::allocations.load() - allocationsBefore) / static_cast<double>(std::max<std::int64_t>(frames, 1));
    state.counters["nodes"] = 200;
}
BENCHMARK(BM_ProcessorGraph200)->Unit(benchmark::kMicrosecond);

// Loading a chain of N expressions: linear in N (each node and connection
// found by name in constant time, the cycle check walking each link once).
void BM_LoadChain(benchmark::State& state) {
    // N Expression nodes n0 to n(N-1), each computing a+1, each result linked to the next node's
    // a; the arrow is written -&gt;, the XML escape, so the parsed string reads n0.result -> n1.a.
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>rootPatch</key><dict><key>nodes</key><array>";
    auto n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i)
        xml += "<dict><key>id</key><string>n" + std::to_string(i) + "</string><key>class</key><string>Expression</string>"
               "<key>settings</key><dict><key>expression</key><string>a+1</string></dict></dict>";
    xml += "</array><key>connections</key><array>";
    for (int i = 0; i + 1 < n; ++i)
        xml += "<string>n" + std::to_string(i) + ".result -&gt; n" + std::to_string(i + 1) + ".a</string>";
    xml += "</array></dict></dict></plist>";
    // The document is built once, so each iteration times only the load; bytes points into xml,
    // which outlives the loop.
    std::span bytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
    for (auto _ : state) {
        auto report = Composition::load(bytes, {});
        if (!report.composition) state.SkipWithError("did not load");
    }
    // Complexity() fits the times against this N, from 800 to 100000 in steps of five times.
    state.SetComplexityN(n);
}
BENCHMARK(BM_LoadChain)->RangeMultiplier(5)->Range(800, 100000)->Unit(benchmark::kMillisecond)->Complexity();

// Load, compile and first frame of the hello example at 640x360, once per
// iteration with a fresh context.
void BM_HelloFirstFrame(benchmark::State& state) {
    std::string path = std::string(OV_SOURCE_DIR) + "/examples/hello.qtz";
    for (auto _ : state) {
        std::string error;
        // The context is made before start is read, so its creation is not in the reported time.
        auto context = HeadlessContext::create(640, 360, &error);
        if (!context) {
            state.SkipWithError(error.c_str());
            return;
        }
        auto start = std::chrono::steady_clock::now();
        auto report = Composition::loadFile(path);
        auto renderer = Renderer::create(*context, {}, nullptr, report.composition);
        renderer->renderAtTime(0, {});
        // glFinish waits until the GPU has drawn, so end marks a finished frame and not only
        // queued commands.
        glFinish();
        auto end = std::chrono::steady_clock::now();
        // Under UseManualTime this span is the iteration's time; Iterations(20) fixes the count at
        // twenty.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_HelloFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The host's share of an ISF frame: an input of every kind, drawn at 4x1 so
// the GL work is as small as it gets, and the heap allocations per frame.
void BM_IsfFrameWithEveryInput(benchmark::State& state) {
    std::string error;
    auto context = HeadlessContext::create(4, 1, &error);
    if (!context) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto report = loadIsfFile(std::string(OV_SOURCE_DIR) + "/tests/tools/fixtures/every-input.fs");
    // Renderer::create is only called when the file loaded; both failures end in the one skip
    // below.
    auto renderer = report.composition ? Renderer::create(*context, {}, nullptr, report.composition) : nullptr;
    if (!renderer) {
        state.SkipWithError("every-input.fs does not load");
        return;
    }
    double time = 0;
    // time is advanced before each call, so the warm-up draws at 1/60 to 100/60 and the timed
    // frames go on from there.
    for (int i = 0; i < 100; ++i) renderer->renderAtTime(time += 1 / 60.0, {});  // warm up
    glFinish();
    long allocationsBefore = ov::bench::allocations.load();
    std::int64_t frames = 0;
    for (auto _ : state) {
        renderer->renderAtTime(time += 1 / 60.0, {});
        ++frames;
    }
    // This glFinish lies after the timed loop, so the time per frame covers issuing the frame, not
    // waiting for the GPU.
    glFinish();
    state.counters["allocations/frame"] =
        static_cast<double>(ov::bench::allocations.load() - allocationsBefore) / static_cast<double>(std::max<std::int64_t>(frames, 1));
}
BENCHMARK(BM_IsfFrameWithEveryInput)->Unit(benchmark::kMicrosecond);

}  // namespace
