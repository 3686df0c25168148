/*
 * Sizes, writes and reads the Length request body by handing the same field list to FieldCodec,
 * which keeps the three steps in one order.
 */
#include "FsBroker/Lib/Request/Parameters/Length.h"

#include "Common/FieldCodec.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

size_t Length::encoded_length_internal() const {
  return FieldCodec::length(fields(*this));
}

void Length::encode_internal(uint8_t** bufp) const {
  FieldCodec::encode(bufp, fields(*this));
}

void Length::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  FieldCodec::decode(bufp, remainp, fields(*this));
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
