/*
 * Passes the Pread request's fields() to FieldCodec for sizing, writing and reading, so a field
 * added to that list reaches all three steps.
 */
#include "FsBroker/Lib/Request/Parameters/Pread.h"

#include "Common/FieldCodec.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

size_t Pread::encoded_length_internal() const {
  return FieldCodec::length(fields(*this));
}

void Pread::encode_internal(uint8_t** bufp) const {
  FieldCodec::encode(bufp, fields(*this));
}

void Pread::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  FieldCodec::decode(bufp, remainp, fields(*this));
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
