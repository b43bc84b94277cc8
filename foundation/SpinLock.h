#pragma once

#include <sched.h>

#include <atomic>
#include <cstdint>

namespace ov::foundation {

// For the few shared fields that are held for a handful of dictionary
// operations and never across a call that may block. Meets Lockable, so
// std::lock_guard works with it.
//
// Threads take it in the order they asked (a ticket lock): a thread that
// appends in a tight loop cannot starve the frame path, whose wait is at most
// the critical sections queued before it. A waiter yields its core after a
// short spin, so a holder that lost its core gets it back.
class SpinLock {
public:
    void lock() noexcept {
        std::uint32_t ticket = next_.fetch_add(1, std::memory_order_relaxed);
        for (int spins = 0; serving_.load(std::memory_order_acquire) != ticket; ++spins) {
            if (spins < kSpinsBeforeYield) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                ::sched_yield();
            }
        }
    }
    bool try_lock() noexcept {
        std::uint32_t serving = serving_.load(std::memory_order_acquire);
        std::uint32_t expected = serving;
        return next_.compare_exchange_strong(expected, serving + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    void unlock() noexcept { serving_.store(serving_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

private:
    static constexpr int kSpinsBeforeYield = 256;
    std::atomic<std::uint32_t> next_{0};     // the next ticket handed out
    std::atomic<std::uint32_t> serving_{0};  // the ticket that holds the lock
};

}  // namespace ov::foundation
