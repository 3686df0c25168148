/*
 * Delegates the Readdir request body to FieldCodec, with fields() supplying the same members in
 * the same order for length, encoding and decoding.
 */
#include "FsBroker/Lib/Request/Parameters/Readdir.h"

#include "Common/FieldCodec.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

size_t Readdir::encoded_length_internal() const {
  return FieldCodec::length(fields(*this));
}

void Readdir::encode_internal(uint8_t** bufp) const {
  FieldCodec::encode(bufp, fields(*this));
}

void Readdir::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  FieldCodec::decode(bufp, remainp, fields(*this));
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
