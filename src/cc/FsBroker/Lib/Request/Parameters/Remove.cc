/*
 * Encodes a Remove request body as one string, the file name.
 */
#include "FsBroker/Lib/Request/Parameters/Remove.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Remove::encoding_version() const {
  return 1;
}

size_t Remove::encoded_length_internal() const {
  return Serialization::encoded_length_vstr(m_fname);
}

void Remove::encode_internal(uint8_t** bufp) const {
  Serialization::encode_vstr(bufp, m_fname);
}

void Remove::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  // Emptied before the read so that a throwing decode_vstr cannot leave the previous name in a
  // reused object.
  m_fname.clear();
  m_fname = Serialization::decode_vstr(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
