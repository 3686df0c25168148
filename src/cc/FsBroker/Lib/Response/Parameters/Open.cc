/*
 * Encodes an Open response body as one 32-bit descriptor.
 */
#include "FsBroker/Lib/Response/Parameters/Open.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Response::Parameters {

uint8_t Open::encoding_version() const {
  return 1;
}

size_t Open::encoded_length_internal() const {
  return 4;
}

void Open::encode_internal(uint8_t** bufp) const {
  // The wire helper is unsigned, so the sign travels as bits: -1 goes out as 0xFFFFFFFF and the
  // cast in decode_internal restores -1.
  Serialization::encode_i32(bufp, static_cast<uint32_t>(m_fd));
}

void Open::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_fd = static_cast<int32_t>(Serialization::decode_i32(bufp, remainp));
}

} // namespace Cindral::FsBroker::Lib::Response::Parameters
