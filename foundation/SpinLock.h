#pragma once

#include <atomic>

namespace ov::foundation {

// For the few shared fields that are held for a handful of dictionary
// operations and never across a call that may block. Meets Lockable, so
// std::lock_guard works with it.
class SpinLock {
public:
    void lock() noexcept {
        while (flag_.test_and_set(std::memory_order_acquire)) {
            // Spin on a plain read so waiting cores do not bounce the line.
            while (flag_.test(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
    }
    bool try_lock() noexcept { return !flag_.test_and_set(std::memory_order_acquire); }
    void unlock() noexcept { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_;  // clear (unlocked) from construction in C++20
};

}  // namespace ov::foundation
