/*
 * Encodes an Rmdir request body as one string, the directory name.
 */
#include "FsBroker/Lib/Request/Parameters/Rmdir.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Rmdir::encoding_version() const {
  return 1;
}

size_t Rmdir::encoded_length_internal() const {
  // Has to match what encode_internal writes, so both go through the vstr helpers on the same
  // member.
  return Serialization::encoded_length_vstr(m_dirname);
}

void Rmdir::encode_internal(uint8_t** bufp) const {
  Serialization::encode_vstr(bufp, m_dirname);
}

void Rmdir::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_dirname.clear();
  m_dirname = Serialization::decode_vstr(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
