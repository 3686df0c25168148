/*
 * Sizes, writes and reads the debug record through its field list; decoding stops after the
 * command, leaving the cursor at the bytes the handler passes on.
 */
#include "FsBroker/Lib/Request/Parameters/Debug.h"

#include "Common/FieldCodec.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

size_t Debug::encoded_length_internal() const {
  return FieldCodec::length(fields(*this));
}

void Debug::encode_internal(uint8_t** bufp) const {
  FieldCodec::encode(bufp, fields(*this));
}

void Debug::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  FieldCodec::decode(bufp, remainp, fields(*this));
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
