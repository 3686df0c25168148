#pragma once

#include "Common/String.h"

#include <cstdint>

namespace Cindral {

/// The host's processor time counters, from the "cpu" line of /proc/stat,
/// in milliseconds.
struct SysInfoCpuTimes {
  uint64_t user{};
  uint64_t nice{};
  uint64_t sys{};
  uint64_t idle{};
  uint64_t wait{};
  uint64_t irq{};
  uint64_t soft_irq{};
  uint64_t stolen{};

  /// The shares of each counter in the interval between two samples, as
  /// fractions of the whole (0 to 1). `combined` is user + sys + nice + wait.
  struct Fractions {
    double user{}, sys{}, nice{}, idle{}, wait{}, irq{}, soft_irq{}, stolen{}, combined{};
  };

  /// Reads /proc/stat. False, with errno set or EINVAL, when it cannot be
  /// read or holds no "cpu" line.
  bool read();

  /// Fills the counters from the text of /proc/stat, turning clock ticks
  /// into milliseconds with `ticks_per_second`. False without a "cpu" line.
  bool parse(const String& text, long ticks_per_second);

  /// The fractions between `prev` and `curr`. A counter that went down
  /// counts as no time. False, with `out` untouched, when no time passed
  /// between the two samples.
  static bool fractions(const SysInfoCpuTimes& prev, const SysInfoCpuTimes& curr, Fractions& out);
};

} // namespace Cindral
