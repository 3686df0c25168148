#pragma once

#include "Common/String.h"
#include "Common/SysInfoMounts.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace Cindral {

/// The space of the file systems whose mount directory begins with a
/// prefix. Sizes in KiB.
class FsStat {
public:
  /// Stores `prefix` and sums the space of the file systems matching it;
  /// the figures stay as they were when none matches.
  FsStat& refresh(const char* prefix);

  /// Stores the sums of `usages`, the space of the matching file systems;
  /// the figures stay as they were when the list is empty.
  FsStat& add_up(const std::vector<SysInfoMounts::Usage>& usages);

  bool operator==(const FsStat& other) const;

  String prefix;
  /// Percent of the space in use: the file systems' shares weighted by their
  /// size; 0 when their sizes add up to 0.
  double use_pct{};
  uint64_t total{};
  uint64_t free{};
  uint64_t used{};
  uint64_t avail{}; ///< space available to unprivileged users
  uint64_t files{};
  uint64_t free_files{};
};

std::ostream& operator<<(std::ostream& out, const FsStat& stat);

} // namespace Cindral
