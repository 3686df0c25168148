/*
 * Sorts latencies into buckets whose width grows with the value, and finds quantiles by adding up
 * counts from the lowest bucket. bucket_of() and lower_bound_of() are inverse to each other and
 * must change together.
 */
#include "LatencyHistogram.h"

#include <bit>

namespace Cindral::FsBroker::LoadGen {

LatencyHistogram::LatencyHistogram() : m_counts(BUCKETS) {}

size_t LatencyHistogram::bucket_of(uint64_t micros) {
  if (micros < (uint64_t{1} << EXACT_BITS))
    return micros;
  unsigned exponent = static_cast<unsigned>(std::bit_width(micros)) - 1;
  if (exponent > TOP_EXPONENT)
    return BUCKETS - 1;
  // For 3001 the exponent is 11 and sub is 750 & 511 = 238, giving bucket 1024 + 512 + 238 = 1774,
  // which covers 3000 to 3003.
  size_t sub = (micros >> (exponent - SUB_BITS)) & ((size_t{1} << SUB_BITS) - 1);
  return (size_t{1} << EXACT_BITS) + (exponent - EXACT_BITS) * (size_t{1} << SUB_BITS) + sub;
}

uint64_t LatencyHistogram::lower_bound_of(size_t bucket) {
  if (bucket < (size_t{1} << EXACT_BITS))
    return bucket;
  size_t rest = bucket - (size_t{1} << EXACT_BITS);
  unsigned exponent = static_cast<unsigned>(rest >> SUB_BITS) + EXACT_BITS;
  uint64_t sub = rest & ((size_t{1} << SUB_BITS) - 1);
  return (uint64_t{1} << exponent) | (sub << (exponent - SUB_BITS));
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
  for (size_t i = 0; i < m_counts.size(); ++i)
    m_counts[i] += other.m_counts[i];
  m_total += other.m_total;
}

uint64_t LatencyHistogram::percentile(double q) const {
  if (m_total == 0)
    return 0;
  // With 100 samples and q = 0.99 the rank is 98, the 99th smallest sample.
  uint64_t rank = static_cast<uint64_t>(q * static_cast<double>(m_total - 1));
  uint64_t seen = 0;
  for (size_t i = 0; i < m_counts.size(); ++i) {
    seen += m_counts[i];
    if (seen > rank)
      return lower_bound_of(i);
  }
  return lower_bound_of(m_counts.size() - 1);
}

} // namespace Cindral::FsBroker::LoadGen
