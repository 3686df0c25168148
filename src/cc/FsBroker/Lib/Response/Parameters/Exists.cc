/*
 * Encodes an Exists response body as a single boolean.
 */
#include "FsBroker/Lib/Response/Parameters/Exists.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Response::Parameters {

uint8_t Exists::encoding_version() const {
  return 1;
}

size_t Exists::encoded_length_internal() const {
  // The one byte that encode_bool writes.
  return 1;
}

void Exists::encode_internal(uint8_t** bufp) const {
  Serialization::encode_bool(bufp, m_exists);
}

void Exists::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  // The version argument is ignored, so each version is read with this same layout.
  m_exists = Serialization::decode_bool(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Response::Parameters
