// Test stand-in for the recovery plan's first nested record: its value as one i32.

#include "Cindral/Lib/RangeServerRecovery/FirstPlanRecord.h"

#include "PlanRecordValues.h"

#include "Common/Serialization.h"

namespace Cindral::Lib::RangeServerRecovery {

uint8_t FirstPlanRecord::encoding_version() const {
  return 1;
}

size_t FirstPlanRecord::encoded_length_internal() const {
  return 4;
}

void FirstPlanRecord::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, stand_in_value(*this));
}

void FirstPlanRecord::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  stand_in_value(*this) = Serialization::decode_i32(bufp, remainp);
}

} // namespace Cindral::Lib::RangeServerRecovery
