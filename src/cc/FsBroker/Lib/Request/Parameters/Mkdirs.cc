/*
 * Encodes a Mkdirs request body as a single length-dependent string, the directory name.
 */
#include "FsBroker/Lib/Request/Parameters/Mkdirs.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Mkdirs::encoding_version() const {
  return 1;
}

size_t Mkdirs::encoded_length_internal() const {
  return Serialization::encoded_length_vstr(m_dirname);
}

void Mkdirs::encode_internal(uint8_t** bufp) const {
  Serialization::encode_vstr(bufp, m_dirname);
}

void Mkdirs::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  // Clearing first means that the old name does not survive if decode_vstr throws on a reused
  // object.
  m_dirname.clear();
  m_dirname = Serialization::decode_vstr(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
