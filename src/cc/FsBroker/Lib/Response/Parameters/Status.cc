/*
 * Snapshots a status for sending and encodes it through FieldCodec as the body's one field.
 */
#include "FsBroker/Lib/Response/Parameters/Status.h"

#include "Common/FieldCodec.h"

namespace Cindral::FsBroker::Lib::Response::Parameters {

Status::Status(Cindral::Status& status) {
  Cindral::Status::Code code;
  String text;
  // The locals carry the values across, so the source's lock is released before m_status takes its
  // own.
  status.get(&code, text);
  m_status.set(code, text);
}

size_t Status::encoded_length_internal() const {
  return FieldCodec::length(fields(*this));
}

void Status::encode_internal(uint8_t** bufp) const {
  FieldCodec::encode(bufp, fields(*this));
}

void Status::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  FieldCodec::decode(bufp, remainp, fields(*this));
}

} // namespace Cindral::FsBroker::Lib::Response::Parameters
