#pragma once

#include "LatencyHistogram.h"
#include "LoadOptions.h"
#include "Workload.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Cindral::FsBroker::LoadGen {

/// What one thread of a run counted.
struct Tally {
  uint64_t operations = 0;
  uint64_t bytes = 0;
  LatencyHistogram latencies;
  /// When the thread saw its last answer.
  uint64_t end_ns = 0;
  /// What ended the thread early; empty when nothing did.
  std::string failure;
};

/// What a load run measured.
struct LoadResult {
  /// Adds a thread's counts; throws std::runtime_error with its failure when it has one.
  void add(const Tally& tally);

  uint64_t operations = 0;
  uint64_t bytes = 0;
  LatencyHistogram latencies;
  /// From the start of the clock to the last answer.
  double seconds = 0;
  /// CPU time of the load generator's process over the same span.
  double client_cpu_seconds = 0;
};

/// An event-driven load run, like wrk's: `connections` connections spread over a few threads
/// (LoadOptions::thread_count), each thread multiplexing its connections with epoll over
/// non-blocking sockets; every connection keeps `depth` requests in flight, pipelined, for
/// `seconds`, then waits for the answers still due. Every thread prepares its connections
/// before the clock starts for all at once.
class LoadRun {
public:
  explicit LoadRun(const LoadOptions& options);

  /// Runs the broker operation or, for op "relay", the relay's. Throws std::runtime_error with
  /// the first failure of any connection.
  LoadResult execute();

private:
  void drive(std::vector<Workload*> mine, Tally& tally);

  const LoadOptions& m_options;
  std::vector<uint8_t> m_data;
  std::vector<std::unique_ptr<Workload>> m_workloads;
  uint64_t m_start_ns = 0;
  uint64_t m_deadline_ns = 0;
  std::atomic<bool> m_prepared{true};
};

} // namespace Cindral::FsBroker::LoadGen
