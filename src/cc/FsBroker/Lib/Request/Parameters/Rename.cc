/*
 * Encodes a Rename request body as two strings, the source name first and the target second.
 */
#include "FsBroker/Lib/Request/Parameters/Rename.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Rename::encoding_version() const {
  return 1;
}

size_t Rename::encoded_length_internal() const {
  return Serialization::encoded_length_vstr(m_from) + Serialization::encoded_length_vstr(m_to);
}

void Rename::encode_internal(uint8_t** bufp) const {
  Serialization::encode_vstr(bufp, m_from);
  Serialization::encode_vstr(bufp, m_to);
}

void Rename::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  // Each name is cleared just before its own read, so if the first read throws, m_to still holds
  // its earlier value.
  m_from.clear();
  m_from = Serialization::decode_vstr(bufp, remainp);
  m_to.clear();
  m_to = Serialization::decode_vstr(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
