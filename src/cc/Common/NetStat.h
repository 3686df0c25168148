#pragma once

#include "Common/String.h"

#include <boost/thread/xtime.hpp>

#include <cstdint>
#include <iosfwd>

namespace Cindral {

/// The host's TCP connection counts and the throughput of its primary
/// network interface over the interval since the previous network sample of
/// the process (any NetStat's).
class NetStat {
public:
  /// Takes a new sample of the primary interface (System::net_info()). The
  /// first interface sample of the process waits 500 ms to have an interval
  /// to measure; when the interface cannot be read then, the rates are 0
  /// and the next refresh tries again. Rates stay as they were when no time
  /// passed; a counter that went down gives the rate 0 and a new baseline.
  NetStat& refresh();

  /// refresh() of the interface `interface`, with `now` as the current time
  /// (the first sample's wait counts as exactly 500 ms).
  NetStat& refresh(const String& interface, const boost::xtime& now);

  bool operator==(const NetStat& other) const;

  int32_t tcp_established{};
  int32_t tcp_listen{};
  int32_t tcp_time_wait{};
  int32_t tcp_close_wait{};
  int32_t tcp_idle{};
  double rx_rate{}; ///< bytes per second received
  double tx_rate{}; ///< bytes per second sent

private:
  NetStat& sample(const String* interface, const boost::xtime* now);
};

std::ostream& operator<<(std::ostream& out, const NetStat& stat);

} // namespace Cindral
