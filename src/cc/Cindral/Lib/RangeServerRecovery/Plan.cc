/*
 * Serializes a recovery plan as its type followed by two nested records, read back in the order
 * written.
 */
#include "Cindral/Lib/RangeServerRecovery/Plan.h"

#include "Common/Serialization.h"

namespace Cindral::Lib::RangeServerRecovery {

uint8_t Plan::encoding_version() const {
  return 1;
}

size_t Plan::encoded_length_internal() const {
  // Counts each record with its envelope, not just its body: two 4-byte bodies give 4 + 6 + 6 =
  // 16.
  return 4 + m_first_record.encoded_length() + m_second_record.encoded_length();
}

void Plan::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, m_type);
  m_first_record.encode(bufp);
  m_second_record.encode(bufp);
}

void Plan::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_type = Serialization::decode_i32(bufp, remainp);
  m_first_record.decode(bufp, remainp);
  m_second_record.decode(bufp, remainp);
}

} // namespace Cindral::Lib::RangeServerRecovery
