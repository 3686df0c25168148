#pragma once

#include "Common/SysInfoMem.h"

#include <cstdint>
#include <iosfwd>
#include <optional>

namespace Cindral {

/// The host's swap space, in MiB, and the pages swapped since the record's
/// previous sample. A copy has its own copy of the previous sample.
class SwapStat {
public:
  /// Takes a new sample. The first one reports the page counts since boot;
  /// a count that went down (the host restarted its counters) reports 0.
  SwapStat& refresh();

  /// Exchanges every field, previous samples included.
  void swap(SwapStat& other);

  bool operator==(const SwapStat& other) const;

  double total{};
  double used{};
  double free{};
  uint64_t page_in{};
  uint64_t page_out{};

private:
  std::optional<SysInfoMem> m_prev; ///< none until the first sample
};

std::ostream& operator<<(std::ostream& out, const SwapStat& stat);

} // namespace Cindral
