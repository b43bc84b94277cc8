// Host work per frame: renderWithoutProtocolAtTime with a renderer that does
// nothing, on the fake platform, and the heap allocations it makes.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "composition/Composition.h"
#include "controller/RunnerController.h"
#include "foundation/Files.h"
#include "foundation/PropertyList.h"
#include "payload/Payload.h"
#include "platform/fake/FakePlatform.h"
#include "views/RunnerView.h"

#include "bench/AllocationCounter.h"

namespace {

using namespace ov;

struct NullRenderer : FrameRenderer {
    foundation::Dictionary info;
    bool renderAtTime(double, const foundation::Dictionary&) override { return true; }
    bool setValueForInputKey(const foundation::Value&, std::string_view) override { return true; }
    const foundation::Value& valueForOutputKey(std::string_view) override {
        static const foundation::Value none;
        return none;
    }
    foundation::Dictionary& userInfo() override { return info; }
};

void BM_RenderWithoutProtocol(benchmark::State& state) {
    char folder[] = "/tmp/ov-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("mkdtemp");
        return;
    }
    std::string root = std::string(folder) + "/B";
    foundation::makeDirectories(root + "/Contents/Resources");
    std::string xml = "<plist version=\"1.0\"><dict><key>rootPatch</key><dict/></dict></plist>";
    foundation::writeFileAtomically(root + "/Contents/Resources/.stub.qtz",
                                    *payload::scrambled(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size())));
    platform::fake::FakeApplication app;
    auto bundle = foundation::Bundle::atPath(root);
    foundation::UserDefaults defaults(std::string(folder) + "/prefs.plist");
    composition::EngineCompositionFactory factory({bundle.resourcePath()});
    RendererFactory makeRenderer = [](auto&, auto&, auto*, auto) -> std::unique_ptr<FrameRenderer> {
        return std::make_unique<NullRenderer>();
    };
    RunnerController controller({app, bundle, factory, makeRenderer, defaults});
    controller.awakeFromNib();

    platform::DisplayLinkTimeStamp stamp{platform::kVideoTimeValid, 1'000'000'000, 1'000'000'000, 1.0, 0};
    auto event = std::make_shared<foundation::Event>();
    for (int i = 0; i < 100; ++i) {  // warm: both argument keys present once
        controller.runnerView()->handleEvent(event);
        controller.renderWithoutProtocolAtTime(stamp);
    }
    long before = ov::bench::allocations.load();
    std::int64_t frames = 0;
    for (auto _ : state) {
        stamp.videoTime += 16'666'667;
        controller.renderWithoutProtocolAtTime(stamp);
        ++frames;
    }
    state.counters["allocations/frame"] =
        static_cast<double>(ov::bench::allocations.load() - before) / static_cast<double>(std::max<std::int64_t>(frames, 1));
}
BENCHMARK(BM_RenderWithoutProtocol)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
