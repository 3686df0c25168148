#include "FsBroker/Lib/Request/Parameters/Append.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Append::encoding_version() const {
  return 1;
}

size_t Append::encoded_length_internal() const {
  return 9;
}

void Append::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, m_fd);
  Serialization::encode_i32(bufp, m_amount);
  Serialization::encode_bool(bufp, m_sync);
}

void Append::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_fd = Serialization::decode_i32(bufp, remainp);
  m_amount = Serialization::decode_i32(bufp, remainp);
  m_sync = Serialization::decode_bool(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
