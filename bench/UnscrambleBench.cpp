// Unscrambler throughput on payload-sized buffers.

#include <benchmark/benchmark.h>

#include <vector>

#include "payload/Unscramble.h"

namespace {

// Unscrambles the same buffer in place on each iteration, so every pass after the first works on
// the previous pass's output; the bytes-processed count turns the time into throughput for the 1
// MiB and 64 MiB buffers.
void BM_Unscramble(benchmark::State& state) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        ov::payload::unscramble(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Unscramble)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
