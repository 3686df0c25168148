#include "FsBroker/Lib/MetricsHandler.h"

#include "AsyncComm/Comm.h"
#include "Common/Error.h"
#include "Common/Exception.h"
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

void MetricsHandler::arm_timer() {
  int error = m_comm->set_timer(m_collection_interval, shared_from_this());
  if (error != Error::OK)
    CINDRAL_FATALF("Problem setting timer - %s", Error::get_text(error));
}

void MetricsHandler::add_bytes_read(int64_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_counters.bytes_read += count;
}

void MetricsHandler::add_bytes_written(int64_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_counters.bytes_written += count;
}

void MetricsHandler::add_sync(int64_t latency_millis) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_counters.syncs++;
  m_counters.sync_latency += static_cast<int32_t>(latency_millis);
}

void MetricsHandler::increment_error_count() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_counters.errors++;
}

void MetricsHandler::update_collector(MetricsCollector& collector, const Counters& counters,
                                      int64_t elapsed_millis) {
  collector.update("errors", counters.errors);
  collector.update("syncLatency",
                   counters.syncs > 0 ? counters.sync_latency / counters.syncs : int32_t(0));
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
  int64_t elapsed_millis = (now - m_last_timestamp) / 1000000;
  m_ganglia_collector->update("type", m_type);

  {
    std::lock_guard<std::mutex> lock(m_mutex);
    update_collector(*m_ganglia_collector, m_counters, elapsed_millis);
    m_counters = Counters();
    m_last_timestamp = now;
  }

  try {
    m_ganglia_collector->publish();
  } catch (Exception& e) {
    CINDRAL_INFOF("Problem publishing Ganglia metrics - %s", e.what());
  }

  arm_timer();
}

} // namespace Cindral::FsBroker::Lib
