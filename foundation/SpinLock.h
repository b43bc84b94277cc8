#pragma once

#include <sched.h>

#include <atomic>

namespace ov::foundation {

// For the few shared fields that are held for a handful of dictionary
// operations and never across a call that may block. Meets Lockable, so
// std::lock_guard works with it.
//
// Two things keep a waiter's wait short. A waiter spins briefly on a plain
// read, then yields its core between tries, so a holder that lost its core
// gets it back. And a thread that releases the lock while another waits
// pauses a moment before it may take it again: otherwise a thread taking it
// in a tight loop (the main thread queuing a burst of input) wins every race
// and starves the frame path for the whole burst.
class SpinLock {
public:
    void lock() noexcept {
        if (!flag_.test_and_set(std::memory_order_acquire)) return;
        waiters_.fetch_add(1, std::memory_order_relaxed);
        for (int spins = 0; flag_.test_and_set(std::memory_order_acquire);) {
            while (flag_.test(std::memory_order_relaxed)) {
                if (++spins < kSpinsBeforeYield) pause();
                else ::sched_yield();
            }
        }
        waiters_.fetch_sub(1, std::memory_order_relaxed);
    }
    bool try_lock() noexcept { return !flag_.test_and_set(std::memory_order_acquire); }
    void unlock() noexcept {
        int waiting = waiters_.load(std::memory_order_relaxed);
        flag_.clear(std::memory_order_release);
        // Until a waiter has taken it, or a few microseconds at most.
        for (int i = 0; waiting != 0 && i < kHandoverPauses && waiters_.load(std::memory_order_relaxed) == waiting; ++i)
            pause();
    }

private:
    static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    static constexpr int kSpinsBeforeYield = 256;
    static constexpr int kHandoverPauses = 256;
    std::atomic_flag flag_;          // clear (unlocked) from construction in C++20
    std::atomic<int> waiters_{0};  // threads waiting in lock()
};

}  // namespace ov::foundation
