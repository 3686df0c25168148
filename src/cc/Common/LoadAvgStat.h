#pragma once

namespace Cindral {

/// The host's one-, five- and fifteen-minute load averages.
class LoadAvgStat {
public:
  /// Takes a new sample.
  LoadAvgStat& refresh();

  bool operator==(const LoadAvgStat& other) const;

  double loadavg[3]{};
};

} // namespace Cindral
