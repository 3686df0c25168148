/*
 * Runs the Seek request body through FieldCodec in all three directions, relying on fields() to
 * keep size, output and input in step.
 */
#include "FsBroker/Lib/Request/Parameters/Seek.h"

#include "Common/FieldCodec.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

size_t Seek::encoded_length_internal() const {
  return FieldCodec::length(fields(*this));
}

void Seek::encode_internal(uint8_t** bufp) const {
  FieldCodec::encode(bufp, fields(*this));
}

void Seek::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  FieldCodec::decode(bufp, remainp, fields(*this));
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
