#include "FsBroker/Lib/Response/Parameters/Status.h"

namespace Cindral::FsBroker::Lib::Response::Parameters {

Status::Status(Cindral::Status& status) {
  Cindral::Status::Code code;
  String text;
  status.get(&code, text);
  m_status.set(code, text);
}

uint8_t Status::encoding_version() const {
  return 1;
}

size_t Status::encoded_length_internal() const {
  return m_status.encoded_length();
}

void Status::encode_internal(uint8_t** bufp) const {
  m_status.encode(bufp);
}

void Status::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_status.decode(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Response::Parameters
