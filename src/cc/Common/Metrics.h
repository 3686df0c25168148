#pragma once

#include "Common/MetricsCollector.h"

#include <cstdint>

namespace Cindral {

/// A source of figures.
class Metrics {
public:
  /// Gives the figures at `now` (nanoseconds since the epoch) to
  /// `collector`.
  virtual void collect(int64_t now, MetricsCollector* collector) = 0;

protected:
  ~Metrics() = default;
};

} // namespace Cindral
