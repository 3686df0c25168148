/*
 * Sizes, writes and reads the Read response body through FieldCodec, with fields() as the shared
 * description of its layout.
 */
#include "FsBroker/Lib/Response/Parameters/Read.h"

#include "Common/FieldCodec.h"

namespace Cindral::FsBroker::Lib::Response::Parameters {

size_t Read::encoded_length_internal() const {
  return FieldCodec::length(fields(*this));
}

void Read::encode_internal(uint8_t** bufp) const {
  FieldCodec::encode(bufp, fields(*this));
}

void Read::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  FieldCodec::decode(bufp, remainp, fields(*this));
}

} // namespace Cindral::FsBroker::Lib::Response::Parameters
