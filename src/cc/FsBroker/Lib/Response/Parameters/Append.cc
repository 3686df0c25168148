/*
 * Encodes an Append response body as a 64-bit offset followed by a 32-bit amount.
 */
#include "FsBroker/Lib/Response/Parameters/Append.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Response::Parameters {

uint8_t Append::encoding_version() const {
  return 1;
}

size_t Append::encoded_length_internal() const {
  // 8 bytes for the offset plus 4 for the amount.
  return 12;
}

void Append::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i64(bufp, m_offset);
  Serialization::encode_i32(bufp, m_amount);
}

void Append::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  // The widths must match the encoder: reading the i32 first would split the offset.
  m_offset = Serialization::decode_i64(bufp, remainp);
  m_amount = Serialization::decode_i32(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Response::Parameters
