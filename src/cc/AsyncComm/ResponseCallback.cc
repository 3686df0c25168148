/*
 * Builds an error or success message whose header is derived from the request's header, then hands
 * it to the shared send step, which addresses it to the peer the request came from.
 */
#include "AsyncComm/ResponseCallback.h"

#include "AsyncComm/Comm.h"
#include "AsyncComm/CommBuf.h"
#include "AsyncComm/CommHeader.h"
#include "AsyncComm/Protocol.h"
#include "Common/Serialization.h"

namespace Cindral {

int ResponseCallback::error(int error, const String& msg) {
  CommHeader header;
  header.initialize_from_request_header(m_event->header);
  String text = msg.size() > MAX_ERROR_MESSAGE - 1 ? msg.substr(0, MAX_ERROR_MESSAGE) : msg;
  CommBufPtr cbuf(Protocol::create_error_message(header, error, text.c_str()));
  return send(cbuf);
}

int ResponseCallback::response_ok() {
  CommHeader header;
  header.initialize_from_request_header(m_event->header);
  CommBufPtr cbuf(new CommBuf(header, 4));
  Serialization::encode_i32(&cbuf->data_ptr, 0);
  return send(cbuf);
}

int ResponseCallback::send(CommBufPtr& cbuf) {
  // Stored before sending, so that answer_pending and on_unsent refer to this buffer; the next
  // answer replaces it.
  m_sent = cbuf;
  return m_comm->send_response(CommAddress(m_event->addr), cbuf);
}

} // namespace Cindral
