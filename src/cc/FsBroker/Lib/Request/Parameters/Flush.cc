/*
 * Encodes a Flush request body as one 32-bit descriptor.
 */
#include "FsBroker/Lib/Request/Parameters/Flush.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Flush::encoding_version() const {
  return 1;
}

size_t Flush::encoded_length_internal() const {
  // Size of the single i32 in encode_internal; a field added there must be counted here and read
  // back in decode_internal.
  return 4;
}

void Flush::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, m_fd);
}

void Flush::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_fd = Serialization::decode_i32(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
