#pragma once

#include <iosfwd>

namespace Cindral {

/// The host's processor usage in percent over the interval since the
/// previous processor sample of the process (any CpuStat's).
class CpuStat {
public:
  /// Takes a new sample. The first sample of the process waits 500 ms to
  /// have an interval to measure. When no processor time passed since the
  /// previous sample, the figures stay as they were.
  CpuStat& refresh();

  bool operator==(const CpuStat& other) const;

  double user{};
  double sys{};
  double nice{};
  double idle{};
  double wait{};
  double irq{};
  double soft_irq{};
  double stolen{};
  double total{}; ///< user + sys + nice + wait
};

std::ostream& operator<<(std::ostream& out, const CpuStat& stat);

} // namespace Cindral
