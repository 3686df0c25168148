#pragma once

#include "AsyncComm/DispatchHandler.h"
#include "Common/MetricsCollectorGanglia.h"
#include "Common/MetricsProcess.h"
#include "Common/Properties.h"
#include "Common/String.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Cindral {
class Comm;
}

namespace Cindral::FsBroker::Lib {

/// Counts what the back end does and publishes the figures, with the process's own, to the
/// local monitoring agent every "Cindral.Monitoring.Interval" milliseconds. Driven by a
/// one-shot timer that `handle` re-arms after each publication.
class MetricsHandler : public DispatchHandler {
public:
  /// The figures gathered over one interval.
  struct Counters {
    int64_t bytes_written = 0;
    int64_t bytes_read = 0;
    int32_t sync_latency = 0; // milliseconds, summed over the syncs
    int32_t syncs = 0;
    int32_t errors = 0;
  };

  MetricsHandler(PropertiesPtr& props, const String& type);

  void start_collecting();
  void stop_collecting();

  void add_bytes_read(int64_t count);
  void add_bytes_written(int64_t count);
  void add_sync(int64_t latency_millis);
  void increment_error_count();

  void handle(EventPtr& event) override;

  /// Gives `collector` the broker's figures for `counters` gathered over `elapsed_millis`.
  /// The per-second rates are given only when at least one whole second has passed.
  static void update_collector(MetricsCollector& collector, const Counters& counters,
                               int64_t elapsed_millis);

  /// Free heap pages beyond this are given back to the system at every interval.
  static constexpr size_t HEAP_SLACK_KEPT = 32 << 20;

private:
  void arm_timer();
  /// The figures gathered since the last call, which starts them again from zero.
  Counters take_counters();

  Comm* m_comm;
  std::shared_ptr<MetricsCollectorGanglia> m_ganglia_collector;
  MetricsProcess m_metrics_process;
  String m_type;
  int32_t m_collection_interval;
  int64_t m_last_timestamp;
  // Counted by the workers without a lock; the syncs and their summed latency share one word
  // (count in the low half), so that an interval takes both together.
  std::atomic<int64_t> m_bytes_written{0};
  std::atomic<int64_t> m_bytes_read{0};
  std::atomic<uint64_t> m_syncs{0};
  std::atomic<int32_t> m_errors{0};
};

using MetricsHandlerPtr = std::shared_ptr<MetricsHandler>;

} // namespace Cindral::FsBroker::Lib
