#include "LatencyHistogram.h"

#include <gtest/gtest.h>

using Cindral::FsBroker::LoadGen::LatencyHistogram;

TEST(LatencyHistogramTest, PercentilesWithinTheBucketError) {
  LatencyHistogram empty;
  EXPECT_EQ(empty.percentile(0.5), 0u);

  // 1..1,000,000 µs once each, recorded in two halves and merged.
  LatencyHistogram low, high;
  for (uint64_t v = 1; v <= 1000000; ++v)
    (v % 2 ? low : high).record(v);
  low.merge(high);
  ASSERT_EQ(low.count(), 1000000u);
  for (double q : {0.0, 0.001, 0.5, 0.99, 0.999, 1.0}) {
    double exact = 1 + q * 999999;
    double got = static_cast<double>(low.percentile(q));
    EXPECT_LE(got, exact) << q;
    EXPECT_GE(got, exact * 0.997 - 1) << q;
  }

  LatencyHistogram exact;
  for (uint64_t v : {3, 5, 5, 900})
    exact.record(v);
  EXPECT_EQ(exact.percentile(0.5), 5u);
  EXPECT_EQ(exact.percentile(1.0), 900u);

  LatencyHistogram huge;
  huge.record(UINT64_MAX); // beyond the last power of two told apart: counted, not lost
  EXPECT_EQ(huge.count(), 1u);
  EXPECT_GT(huge.percentile(0.5), uint64_t{1} << 39);
}
