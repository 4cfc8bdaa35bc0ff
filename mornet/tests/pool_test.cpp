#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <oneapi/tbb/parallel_for.h>

#include "mornet/pool.hpp"

using namespace mornet::cli;

// One program for the whole life of the pool: it can be sized once per process.
TEST(Pool, SizedOnceFromThreads) {
    const auto before = pool_size();
    EXPECT_TRUE(init_threads(std::nullopt));
    EXPECT_TRUE(init_threads(0));
    EXPECT_EQ(pool_size(), before);

    ASSERT_TRUE(init_threads(3));
    EXPECT_EQ(pool_size(), 3u);

    // Parallel work runs on at most three threads.
    std::mutex lock;
    std::set<std::thread::id> seen;
    oneapi::tbb::parallel_for(0, 20000, [&](int) {
        std::lock_guard g(lock);
        seen.insert(std::this_thread::get_id());
    });
    EXPECT_LE(seen.size(), 3u);

    auto again = init_threads(2);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "could not set -threads 2: the worker pool is already sized");
    EXPECT_EQ(pool_size(), 3u);
    EXPECT_TRUE(init_threads(0));  // absent or 0 never fails
}
