#pragma once

#include "Common/String.h"

namespace Cindral {

/// The host's one-, five- and fifteen-minute load averages, from
/// /proc/loadavg.
struct SysInfoLoadAvg {
  double loadavg[3]{};

  /// False, with errno set or EINVAL, when the file cannot be read or does
  /// not start with three numbers.
  bool read();

  /// Fills `loadavg` from the text of /proc/loadavg.
  bool parse(const String& text);
};

} // namespace Cindral
