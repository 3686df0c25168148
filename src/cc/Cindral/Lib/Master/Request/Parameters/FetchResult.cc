/*
 * Encodes the request body as one 64-bit identifier, while the Serializable base puts the version
 * and length in front.
 */
#include "Cindral/Lib/Master/Request/Parameters/FetchResult.h"

#include "Common/Serialization.h"

namespace Cindral::Lib::Master::Request::Parameters {

uint8_t FetchResult::encoding_version() const {
  return 1;
}

size_t FetchResult::encoded_length_internal() const {
  // Must match the single i64 that encode_internal writes.
  return 8;
}

void FetchResult::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i64(bufp, m_id);
}

void FetchResult::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_id = Serialization::decode_i64(bufp, remainp);
}

} // namespace Cindral::Lib::Master::Request::Parameters
