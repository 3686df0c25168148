/*
 * Samples the host's TCP counts and turns two readings of an interface's byte counters into
 * receive and send rates. Both refresh overloads end in sample, which fills the counts first and
 * then measures against a baseline kept in file statics, so NetStat objects share one interval.
 * The network mutex is held for the whole of a sample, while the general one is released during
 * the interface lookup and the first wait.
 */
#include "Common/NetStat.h"
#include "Common/Logger.h"
#include "Common/NetInfo.h"
#include "Common/Serialization.h"
#include "Common/Stopwatch.h"
#include "Common/SysInfoNetStat.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"
#include "Common/Time.h"

#include <chrono>
#include <ostream>
#include <thread>

namespace Cindral {

namespace {

// The primary interface's counters at the last sample, and the time since,
// shared by every NetStat.
SysInfoNetStat prev_net_stat;
// Null until an interface read has succeeded; sample takes it as the mark that prev_net_stat holds
// a usable baseline.
SysInfoNetStat* prev_net_statp = nullptr;
Stopwatch net_stat_stopwatch = [] {
  Stopwatch stopwatch;
  stopwatch.start();
  return stopwatch;
}();

NetStat process_net_stat;

constexpr uint32_t first_sample_wait_ms = 500;

} // namespace

NetStat& NetStat::refresh() {
  return sample(nullptr, nullptr);
}

NetStat& NetStat::refresh(const String& interface, const boost::xtime& now) {
  return sample(&interface, &now);
}

NetStat& NetStat::sample(const String* interface, const boost::xtime* given_now) {
  RecMutex::scoped_lock net_lock(SysInfoSource::net_mutex());
  RecMutex::scoped_lock lock(SysInfoSource::mutex());

  SysInfoNetStat tcp;
  // A failed read gives default counts instead of stale ones, and the interface is still sampled.
  if (!tcp.read_tcp())
    tcp = SysInfoNetStat();
  tcp_established = tcp.tcp_established;
  tcp_listen = tcp.tcp_listen;
  tcp_time_wait = tcp.tcp_time_wait;
  tcp_close_wait = tcp.tcp_close_wait;
  tcp_idle = tcp.tcp_idle;

  String name;
  if (interface)
    name = *interface;
  else {
    lock.unlock();
    name = System::net_info().primary_if;
    lock.lock();
  }
  boost::xtime now = given_now ? *given_now : Stopwatch::now();

  if (!prev_net_statp) {
    if (!prev_net_stat.read_interface(name)) {
      rx_rate = tx_rate = 0.0;
      return *this;
    }
    prev_net_statp = &prev_net_stat;
    net_stat_stopwatch.restart_at(now);
    CINDRAL_DEBUGF("prev_net_stat: rx_bytes=%llu, tx_bytes=%llu",
                   (unsigned long long)prev_net_stat.rx_bytes,
                   (unsigned long long)prev_net_stat.tx_bytes);
    // net_mutex stays held through the wait, so no other sample can replace the new baseline
    // before it is measured against.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(first_sample_wait_ms));
    lock.lock();
    // A given time T makes the interval T to T + 500 ms, however long the sleep really took: a
    // counter going from 1000 to 6000 bytes gives 10000 bytes per second.
    if (given_now)
      xtime_add_millis(now, first_sample_wait_ms);
    else
      now = Stopwatch::now();
  }

  SysInfoNetStat curr;
  // Baseline and stopwatch are left alone here, so the next good sample measures over the whole
  // longer interval.
  if (!curr.read_interface(name))
    return *this;

  net_stat_stopwatch.stop_at(now);
  double x = net_stat_stopwatch.elapsed();
  CINDRAL_DEBUGF("curr_net_stat: rx_bytes=%llu, tx_bytes=%llu", (unsigned long long)curr.rx_bytes,
                 (unsigned long long)curr.tx_bytes);
  if (x == 0.0) {
    // No time to measure over: keep the baseline and go on measuring.
    net_stat_stopwatch.start_at(now);
    return *this;
  }
  if (x > 0.0) {
    rx_rate = Stopwatch::rate(prev_net_stat.rx_bytes, curr.rx_bytes, x);
    tx_rate = Stopwatch::rate(prev_net_stat.tx_bytes, curr.tx_bytes, x);
  }
  // A clock stepped back gives no rates, only a new baseline.
  prev_net_stat = curr;
  net_stat_stopwatch.restart_at(now);
  return *this;
}

bool NetStat::operator==(const NetStat& other) const {
  using Serialization::equal;
  return tcp_established == other.tcp_established && tcp_listen == other.tcp_listen &&
         tcp_time_wait == other.tcp_time_wait && tcp_close_wait == other.tcp_close_wait &&
         tcp_idle == other.tcp_idle && equal(rx_rate, other.rx_rate) &&
         equal(tx_rate, other.tx_rate);
}

std::ostream& operator<<(std::ostream& out, const NetStat& stat) {
  out << "{NetStat: rx_rate=" << stat.rx_rate << " tx_rate=" << stat.tx_rate
      << " tcp_established=" << stat.tcp_established << " tcp_listen=" << stat.tcp_listen
      << "\n tcp_time_wait=" << stat.tcp_time_wait << " tcp_close_wait=" << stat.tcp_close_wait
      << "}";
  return out;
}

// The reference is to one record for the process, so a later call changes the values seen through
// it; copy it to keep a sample.
const NetStat& System::net_stat() {
  return process_net_stat.refresh();
}

} // namespace Cindral
