/*
 * Sizes, writes and reads the append record through the one list in fields, so a field added there
 * reaches all three in the same order.
 */
#include "FsBroker/Lib/Request/Parameters/Append.h"

#include "Common/FieldCodec.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

size_t Append::encoded_length_internal() const {
  return FieldCodec::length(fields(*this));
}

void Append::encode_internal(uint8_t** bufp) const {
  FieldCodec::encode(bufp, fields(*this));
}

void Append::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  FieldCodec::decode(bufp, remainp, fields(*this));
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
