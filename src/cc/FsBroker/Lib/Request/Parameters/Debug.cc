#include "FsBroker/Lib/Request/Parameters/Debug.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Debug::encoding_version() const {
  return 1;
}

size_t Debug::encoded_length_internal() const {
  return 4;
}

void Debug::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, static_cast<uint32_t>(m_command));
}

void Debug::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_command = static_cast<int32_t>(Serialization::decode_i32(bufp, remainp));
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
