/*
 * Four threads each add 100000 to one counter under the same SpinLock, so a lost update leaves the
 * total below 400000. Afterwards try_lock must succeed on the free lock and then fail while it is
 * held.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "foundation/SpinLock.h"

TEST(SpinLock, ExcludesOtherThreads) {
    ov::foundation::SpinLock lock;
    long counter = 0;  // unsynchronised but for the lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) {
                std::lock_guard guard(lock);
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 400000);
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
}
