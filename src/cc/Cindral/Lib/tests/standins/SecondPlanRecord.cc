// Test stand-in for the recovery plan's second nested record: its value as one i32.

#include "Cindral/Lib/RangeServerRecovery/SecondPlanRecord.h"

#include "PlanRecordValues.h"

#include "Common/Serialization.h"

namespace Cindral::Lib::RangeServerRecovery {

uint8_t SecondPlanRecord::encoding_version() const {
  return 1;
}

size_t SecondPlanRecord::encoded_length_internal() const {
  return 4;
}

void SecondPlanRecord::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, stand_in_value(*this));
}

void SecondPlanRecord::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  stand_in_value(*this) = Serialization::decode_i32(bufp, remainp);
}

} // namespace Cindral::Lib::RangeServerRecovery
