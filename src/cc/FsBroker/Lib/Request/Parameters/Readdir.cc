#include "FsBroker/Lib/Request/Parameters/Readdir.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Readdir::encoding_version() const {
  return 1;
}

size_t Readdir::encoded_length_internal() const {
  return Serialization::encoded_length_vstr(m_dirname);
}

void Readdir::encode_internal(uint8_t** bufp) const {
  Serialization::encode_vstr(bufp, m_dirname);
}

void Readdir::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_dirname.clear();
  m_dirname = Serialization::decode_vstr(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
