#include "FsBroker/Lib/Request/Parameters/Seek.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Seek::encoding_version() const {
  return 1;
}

size_t Seek::encoded_length_internal() const {
  return 12;
}

void Seek::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, m_fd);
  Serialization::encode_i64(bufp, m_offset);
}

void Seek::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_fd = Serialization::decode_i32(bufp, remainp);
  m_offset = Serialization::decode_i64(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
