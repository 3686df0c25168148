#pragma once

#include "Common/String.h"

#include <cstdint>

namespace Cindral {

/// The host's processor description, from /proc/cpuinfo (the first
/// processor listed) and /sys/devices/system/cpu/present.
struct SysInfoCpu {
  String vendor; ///< "Intel" and "AMD" for their vendor ids, else the id
  String model;  ///< the "model name" line
  int32_t mhz{};
  uint64_t cache_size{}; ///< as the "cache size" line gives it (KB)
  int32_t total_sockets{};
  int32_t total_cores{}; ///< logical processors of the host; at least 1
  int32_t cores_per_socket{};

  /// Fills every field. The processor counts are never below 1, also when
  /// nothing can be read. Returns false when /proc/cpuinfo cannot be read
  /// (the description fields are then empty).
  bool read();

  /// The number of processors in a kernel cpu list such as "0-3,8,10-11"
  /// (7), or -1 when the text is not such a list.
  static int32_t count_cpu_list(const String& list);
};

} // namespace Cindral
