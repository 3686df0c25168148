#pragma once

// The test stand-ins of the recovery plan's nested records carry one i32 each as their body.
// Their declarations hold no fields, so the values are kept by record address.

#include "Common/Serializable.h"

#include <cstdint>

namespace Cindral::Lib::RangeServerRecovery {

/// The value the stand-in nested record at @p record holds (0 until set or decoded).
int32_t& stand_in_value(const Serializable& record);

} // namespace Cindral::Lib::RangeServerRecovery
