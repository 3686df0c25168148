#include "FsBroker/Lib/Request/Parameters/Length.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Length::encoding_version() const {
  return 1;
}

size_t Length::encoded_length_internal() const {
  return 1 + Serialization::encoded_length_vstr(m_fname);
}

void Length::encode_internal(uint8_t** bufp) const {
  Serialization::encode_vstr(bufp, m_fname);
  Serialization::encode_bool(bufp, m_accurate);
}

void Length::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_fname.clear();
  m_fname = Serialization::decode_vstr(bufp, remainp);
  m_accurate = Serialization::decode_bool(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
