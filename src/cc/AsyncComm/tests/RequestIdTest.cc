/*
 * Checks that request ids come from one shared counter that starts at 2, skips 0 when it wraps,
 * and stays free of duplicates under concurrent use.
 */
#include "AsyncComm/Comm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace Cindral;

TEST(RequestIdTest, StartsAtTwoAndNeverGivesZero) {
  Comm::ms_next_request_id = 1; // the counter's initial value
  EXPECT_EQ(2u, Comm::next_request_id());
  EXPECT_EQ(3u, Comm::next_request_id());

  // The next draw is 0xFFFFFFFF; the one after would wrap to 0 and gives 1 instead.
  Comm::ms_next_request_id = 0xFFFFFFFE;
  EXPECT_EQ(0xFFFFFFFFu, Comm::next_request_id());
  EXPECT_EQ(1u, Comm::next_request_id());
  EXPECT_EQ(2u, Comm::next_request_id());
}

TEST(RequestIdTest, ConcurrentDrawsAreDistinct) {
  Comm::ms_next_request_id = 1;
  const int kThreads = 8, kDraws = 10000;
  std::vector<std::vector<uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i)
        drawn[t].push_back(Comm::next_request_id());
    });
  for (auto& thread : threads)
    thread.join();
  std::vector<uint32_t> all;
  for (const auto& ids : drawn)
    all.insert(all.end(), ids.begin(), ids.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
  EXPECT_EQ(2u, all.front());
  // Distinct ids from 2 to 80001 are exactly 80000 values, so none was skipped.
  EXPECT_EQ((uint32_t)(1 + kThreads * kDraws), all.back());
}
