/*
 * Builds a success answer from the request's header and the encoded parameters, then sends it
 * through the callback.
 */
#include "FsBroker/Lib/Response/Callback/ResponseMessage.h"

#include "AsyncComm/CommAddress.h"
#include "AsyncComm/CommHeader.h"
#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Response::Callback {

CommBufPtr create_response_message(const EventPtr& event, const Serializable& params,
                                   StaticBuffer* data) {
  CommHeader header;
  header.initialize_from_request_header(event->header);
  // The 4 is the error code; encoded_length() covers the parameters, and data is not counted here.
  uint32_t length = static_cast<uint32_t>(4 + params.encoded_length());
  CommBufPtr cbuf(data ? new CommBuf(header, length, *data) : new CommBuf(header, length));
  // Each encode advances data_ptr, so the error code has to come first.
  Serialization::encode_i32(&cbuf->data_ptr, 0);
  params.encode(&cbuf->data_ptr);
  return cbuf;
}

int send_response(ResponseCallback& cb, const Serializable& params, StaticBuffer* data) {
  CommBufPtr cbuf = create_response_message(cb.get_event(), params, data);
  return cb.send(cbuf);
}

} // namespace Cindral::FsBroker::Lib::Response::Callback
