/*
 * Encodes a Length response body as one 64-bit integer.
 */
#include "FsBroker/Lib/Response/Parameters/Length.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Response::Parameters {

uint8_t Length::encoding_version() const {
  return 1;
}

size_t Length::encoded_length_internal() const {
  // Fixed at one i64, whatever the value: a length of 0 takes the same 8 bytes as a huge one.
  return 8;
}

void Length::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i64(bufp, m_length);
}

void Length::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_length = Serialization::decode_i64(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Response::Parameters
