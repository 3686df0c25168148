#pragma once

#include "Common/Metrics.h"
#include "Common/ProcStat.h"

#include <cstdint>

namespace Cindral {

/// The process's own figures: "cpu.sys" and "cpu.user" (percent of the
/// host's whole processor capacity since the previous collection),
/// "memory.virtual" and "memory.resident" (GiB), "memory.heap" and
/// "memory.heapSlack" (GB), and "version".
///
/// A figure that cannot be sampled in a collection (no descriptor left, a
/// vanished /proc file) is not given to the collector that time, which then
/// repeats its last value; one WARN line names what was left out. The
/// processor figures of the next collection cover the time since the last
/// one that could be sampled.
class MetricsProcess : public Metrics {
public:
  /// Takes the first sample, the start of the first interval, and reads the
  /// facts that never change (the processor count, the process's own record),
  /// so that no collection has to read them.
  MetricsProcess();

  void collect(int64_t now, MetricsCollector* collector) override;

  /// The percent of the capacity of `cores` processors that `used_ms` of
  /// processor time is over `interval_ms`: whole numbers, 0 when the
  /// interval is not positive.
  static int32_t cpu_percent(uint64_t used_ms, int32_t cores, int64_t interval_ms);

private:
  ProcStat m_stat;
  int32_t m_cores;
  int64_t m_last_timestamp;
  uint64_t m_last_sys;
  uint64_t m_last_user;
};

} // namespace Cindral
