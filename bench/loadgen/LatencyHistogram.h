#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Cindral::FsBroker::LoadGen {

/// Counts latencies in microseconds in log-linear buckets: exact below 1024 µs, then 512 buckets
/// per power of two (under 0.2% error). Recording is one increment into memory allocated once.
class LatencyHistogram {
public:
  LatencyHistogram();

  void record(uint64_t micros) { m_counts[bucket_of(micros)]++, m_total++; }

  /// Adds another histogram's counts to this one.
  void merge(const LatencyHistogram& other);

  uint64_t count() const { return m_total; }

  /// The value at quantile @p q (0..1): the sample of rank floor(q * (count - 1)) in sorted
  /// order, given as the lower bound of its bucket; 0 when empty.
  uint64_t percentile(double q) const;

private:
  static constexpr unsigned EXACT_BITS = 10;
  static constexpr unsigned SUB_BITS = 9;
  /// Highest power of two told apart; larger values share the last bucket.
  static constexpr unsigned TOP_EXPONENT = 40;
  static constexpr size_t BUCKETS =
      (size_t{1} << EXACT_BITS) + (TOP_EXPONENT - EXACT_BITS + 1) * (size_t{1} << SUB_BITS);

  static size_t bucket_of(uint64_t micros);
  static uint64_t lower_bound_of(size_t bucket);

  std::vector<uint64_t> m_counts;
  uint64_t m_total = 0;
};

} // namespace Cindral::FsBroker::LoadGen
