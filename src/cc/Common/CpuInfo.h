#pragma once

#include "Common/String.h"

#include <cstdint>
#include <iosfwd>

namespace Cindral {

/// The host's processor: the first processor's description and the
/// processor counts. Read once per process through System::cpu_info().
class CpuInfo {
public:
  /// Fills every field from the host; returns this record.
  CpuInfo& init();

  bool operator==(const CpuInfo& other) const = default;

  String vendor;
  String model;
  int32_t mhz{};
  uint32_t cache_size{};
  int32_t total_sockets{};
  int32_t total_cores{}; ///< never 0 once filled
  int32_t cores_per_socket{};
};

std::ostream& operator<<(std::ostream& out, const CpuInfo& info);

} // namespace Cindral
