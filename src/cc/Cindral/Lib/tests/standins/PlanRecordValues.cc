/*
 * Keeps values in one map shared by both record types; the first access inserts 0.
 */
#include "PlanRecordValues.h"

#include <map>

namespace Cindral::Lib::RangeServerRecovery {

int32_t& stand_in_value(const Serializable& record) {
  static std::map<const Serializable*, int32_t> values;
  return values[&record];
}

} // namespace Cindral::Lib::RangeServerRecovery
