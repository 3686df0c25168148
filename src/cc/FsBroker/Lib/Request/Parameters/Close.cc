/*
 * Sizes, writes and reads the body of the close record, which is a single 32-bit descriptor.
 */
#include "FsBroker/Lib/Request/Parameters/Close.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Close::encoding_version() const {
  return 1;
}

// Must match the one i32 that encode_internal writes.
size_t Close::encoded_length_internal() const {
  return 4;
}

void Close::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, m_fd);
}

void Close::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_fd = Serialization::decode_i32(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
