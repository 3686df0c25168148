/*
 * Encodes a Read request body as two 32-bit integers, the descriptor followed by the amount.
 */
#include "FsBroker/Lib/Request/Parameters/Read.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Read::encoding_version() const {
  return 1;
}

size_t Read::encoded_length_internal() const {
  // Two i32 fields of 4 bytes each.
  return 8;
}

void Read::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, m_fd);
  Serialization::encode_i32(bufp, m_amount);
}

void Read::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  // Must follow the order of encode_internal, as nothing in the bytes tells the two apart.
  m_fd = Serialization::decode_i32(bufp, remainp);
  m_amount = Serialization::decode_i32(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
