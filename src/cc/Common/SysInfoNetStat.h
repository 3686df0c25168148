#pragma once

#include "Common/String.h"

#include <cstdint>

namespace Cindral {

/// The host's TCP connection counts, from /proc/net/tcp and /proc/net/tcp6,
/// and the byte counters of one network interface, from /proc/net/dev.
struct SysInfoNetStat {
  int32_t tcp_established{};
  int32_t tcp_listen{};
  int32_t tcp_time_wait{};
  int32_t tcp_close_wait{};
  int32_t tcp_idle{}; ///< the kernel lists no connection in this state

  uint64_t rx_bytes{};
  uint64_t tx_bytes{};

  /// Counts the connections of both tables. False, with errno set, when
  /// neither can be read; a missing IPv6 table counts as empty.
  bool read_tcp();

  /// Adds the connections listed in the text of one table to the counts.
  void count_tcp(const String& table);

  /// Reads the byte counters of the interface `name`. False, with errno
  /// set, when the interface is not listed.
  bool read_interface(const String& name);

  /// Fills the byte counters of `name` from the text of /proc/net/dev.
  bool parse_interface(const String& dev, const String& name);
};

} // namespace Cindral
