#pragma once

#include "Common/Metrics.h"

#include <cstdint>

namespace Cindral {

/// The process's own figures: "cpu.sys" and "cpu.user" (percent of the
/// host's whole processor capacity since the previous collection),
/// "memory.virtual" and "memory.resident" (GiB), "memory.heap" and
/// "memory.heapSlack" (GB), and "version".
class MetricsProcess : public Metrics {
public:
  /// Takes the first sample, the start of the first interval.
  MetricsProcess();

  void collect(int64_t now, MetricsCollector* collector) override;

  /// The percent of the capacity of `cores` processors that `used_ms` of
  /// processor time is over `interval_ms`: whole numbers, 0 when the
  /// interval is not positive.
  static int32_t cpu_percent(uint64_t used_ms, int32_t cores, int64_t interval_ms);

private:
  int64_t m_last_timestamp;
  uint64_t m_last_sys;
  uint64_t m_last_user;
};

} // namespace Cindral
