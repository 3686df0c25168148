/*
 * Encodes an Open request body as flags, buffer size and then the name, and decodes in the same
 * order.
 */
#include "FsBroker/Lib/Request/Parameters/Open.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Open::encoding_version() const {
  return 1;
}

size_t Open::encoded_length_internal() const {
  // The 8 is two 4-byte integers, m_flags and m_bufsz; the name adds its own encoded size.
  return 8 + Serialization::encoded_length_vstr(m_fname);
}

void Open::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, m_flags);
  Serialization::encode_i32(bufp, m_bufsz);
  Serialization::encode_vstr(bufp, m_fname);
}

void Open::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  // No tags mark the fields, so swapping these two reads would silently exchange flags and buffer
  // size.
  m_flags = Serialization::decode_i32(bufp, remainp);
  m_bufsz = Serialization::decode_i32(bufp, remainp);
  m_fname.clear();
  m_fname = Serialization::decode_vstr(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
