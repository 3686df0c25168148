#include "FsBroker/Lib/Response/Parameters/Read.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Response::Parameters {

uint8_t Read::encoding_version() const {
  return 1;
}

size_t Read::encoded_length_internal() const {
  return 12;
}

void Read::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i64(bufp, m_offset);
  Serialization::encode_i32(bufp, m_amount);
}

void Read::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_offset = Serialization::decode_i64(bufp, remainp);
  m_amount = Serialization::decode_i32(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Response::Parameters
