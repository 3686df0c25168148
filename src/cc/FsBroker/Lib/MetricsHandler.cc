/*
 * Gathers the back end's activity in atomic counters and reports it at intervals. Workers only add
 * to the counters; the timer event takes them, resets them to zero, hands the derived figures to
 * the collector and publishes. `start_collecting` sets the first timer and `handle` each later
 * one, so a path that left `handle` before its end would stop the reports.
 */
#include "FsBroker/Lib/MetricsHandler.h"

#include "AsyncComm/Comm.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/HeapMemory.h"
#include "Common/Logger.h"
#include "Common/Time.h"

namespace Cindral::FsBroker::Lib {

MetricsHandler::MetricsHandler(PropertiesPtr& props, const String& type)
    : m_comm(Comm::instance()),
      m_ganglia_collector(std::make_shared<MetricsCollectorGanglia>("fsbroker", props)),
      m_type(type), m_collection_interval(props->get<int32_t>("Cindral.Monitoring.Interval")),
      m_last_timestamp(get_ts64()) {}

void MetricsHandler::start_collecting() {
  arm_timer();
}

void MetricsHandler::stop_collecting() {
  m_comm->cancel_timer(shared_from_this());
}

// The timer is given a shared pointer to this object, so a `shared_ptr` must already own it; this
// cannot be called from the constructor.
void MetricsHandler::arm_timer() {
  int error = m_comm->set_timer(m_collection_interval, shared_from_this());
  if (error != Error::OK)
    CINDRAL_FATALF("Problem setting timer - %s", Error::get_text(error));
}

void MetricsHandler::add_bytes_read(int64_t count) {
  m_bytes_read.fetch_add(count, std::memory_order_relaxed);
}

void MetricsHandler::add_bytes_written(int64_t count) {
  m_bytes_written.fetch_add(count, std::memory_order_relaxed);
}

// Syncs of 5, 7 and 9 ms leave 21 in the high half and 3 in the low half. The latency is cut to 32
// bits first, so that the shift loses nothing more.
void MetricsHandler::add_sync(int64_t latency_millis) {
  uint64_t latency = static_cast<uint32_t>(static_cast<int32_t>(latency_millis));
  m_syncs.fetch_add((latency << 32) + 1, std::memory_order_relaxed);
}

void MetricsHandler::increment_error_count() {
  m_errors.fetch_add(1, std::memory_order_relaxed);
}

// Each exchange reads and clears in one step, so an addition made meanwhile falls into this
// interval or the next and is never lost.
MetricsHandler::Counters MetricsHandler::take_counters() {
  Counters counters;
  counters.bytes_read = m_bytes_read.exchange(0, std::memory_order_relaxed);
  counters.bytes_written = m_bytes_written.exchange(0, std::memory_order_relaxed);
  uint64_t syncs = m_syncs.exchange(0, std::memory_order_relaxed);
  counters.syncs = static_cast<int32_t>(syncs & 0xffffffffu);
  counters.sync_latency = static_cast<int32_t>(syncs >> 32);
  counters.errors = m_errors.exchange(0, std::memory_order_relaxed);
  return counters;
}

void MetricsHandler::update_collector(MetricsCollector& collector, const Counters& counters,
                                      int64_t elapsed_millis) {
  collector.update("errors", counters.errors);
  // The mean in whole milliseconds, 21 / 3 = 7; an interval without syncs gives 0 instead of
  // dividing by zero.
  collector.update("syncLatency",
                   counters.syncs > 0 ? counters.sync_latency / counters.syncs : int32_t(0));
  // Whole seconds only: 2999 ms counts as 2. At that length 5500000 bytes give 5 / 2 = 2 million
  // bytes per second.
  int64_t seconds = elapsed_millis / 1000;
  if (seconds >= 1) {
    collector.update("syncs", static_cast<double>(counters.syncs) / static_cast<double>(seconds));
    collector.update("readThroughput",
                     static_cast<int32_t>((counters.bytes_read / 1000000) / seconds));
    collector.update("writeThroughput",
                     static_cast<int32_t>((counters.bytes_written / 1000000) / seconds));
  }
}

void MetricsHandler::handle(EventPtr& event) {
  if (event->type != Event::TIMER)
    CINDRAL_FATALF("Unrecognized event - %s", event->to_str().c_str());

  int64_t now = get_ts64();
  m_metrics_process.collect(now, m_ganglia_collector.get());
  // Nanoseconds to milliseconds, measured rather than taken from the configured interval, as the
  // timer is set again only after the work below.
  int64_t elapsed_millis = (now - m_last_timestamp) / 1000000;
  m_ganglia_collector->update("type", m_type);

  update_collector(*m_ganglia_collector, take_counters(), elapsed_millis);
  m_last_timestamp = now;

  // A failed publication is only logged, so that the timer is still set again; the counters taken
  // for it are not put back.
  try {
    m_ganglia_collector->publish();
  } catch (Exception& e) {
    CINDRAL_INFOF("Problem publishing Ganglia metrics - %s", e.what());
  }

  HeapMemory::release_free(HEAP_SLACK_KEPT);
  arm_timer();
}

} // namespace Cindral::FsBroker::Lib
