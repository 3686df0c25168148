#pragma once

#include "Common/String.h"

#include <cstdint>

namespace Cindral {

/// The sink of a process's named figures: text, integer and real values,
/// sent on together by publish().
class MetricsCollector {
public:
  virtual void update(const String& name, const String& value) = 0;
  virtual void update(const String& name, int16_t value) = 0;
  virtual void update(const String& name, int32_t value) = 0;
  virtual void update(const String& name, float value) = 0;
  virtual void update(const String& name, double value) = 0;
  virtual void publish() = 0;

protected:
  ~MetricsCollector() = default;
};

} // namespace Cindral
