#include "FsBroker/Lib/Request/Parameters/Pread.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Pread::encoding_version() const {
  return 1;
}

size_t Pread::encoded_length_internal() const {
  return 17;
}

void Pread::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, m_fd);
  Serialization::encode_i64(bufp, m_offset);
  Serialization::encode_i32(bufp, m_amount);
  Serialization::encode_bool(bufp, m_verify_checksum);
}

void Pread::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_fd = Serialization::decode_i32(bufp, remainp);
  m_offset = Serialization::decode_i64(bufp, remainp);
  m_amount = Serialization::decode_i32(bufp, remainp);
  m_verify_checksum = Serialization::decode_bool(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
