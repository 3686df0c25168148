#pragma once

#include <iosfwd>

namespace Cindral {

/// The host's memory, in MiB (bytes / 2^20) but for `ram`.
class MemStat {
public:
  /// Takes a new sample.
  MemStat& refresh();

  bool operator==(const MemStat& other) const;

  double ram{}; ///< installed memory, MiB rounded as the host reports it
  double total{};
  double used{};
  double free{};
  double actual_used{}; ///< used less buffers and cache
  double actual_free{}; ///< free plus buffers and cache
};

std::ostream& operator<<(std::ostream& out, const MemStat& stat);

} // namespace Cindral
