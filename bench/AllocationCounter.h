#pragma once

// Counts heap allocations, for benchmarks that report them per frame.
// Include in exactly one source file of a benchmark program: it replaces the
// global operator new and delete.

#include <atomic>
#include <cstdlib>
#include <new>

namespace ov::bench {
inline std::atomic<long> allocations{0};
}

void* operator new(std::size_t n) {
    ov::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The replaced new is malloc: GCC, seeing delete inlined after it, takes
// free for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
