#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

namespace Cindral {

struct SysInfoMem;

/// The host's swap space, in MiB, and the pages swapped since the record's
/// previous sample.
class SwapStat {
public:
  SwapStat();
  /// The copy has its own copy of the previous sample.
  SwapStat(const SwapStat& other);
  SwapStat& operator=(const SwapStat& other);
  ~SwapStat();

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
  std::unique_ptr<SysInfoMem> m_prev;
};

std::ostream& operator<<(std::ostream& out, const SwapStat& stat);

} // namespace Cindral
