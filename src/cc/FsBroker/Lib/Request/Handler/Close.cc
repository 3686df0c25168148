#include "FsBroker/Lib/Request/Handler/Close.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Close.h"

#include "AsyncComm/ResponseCallback.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Close::run() {
  ResponseCallback cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Close params;
    params.decode(&ptr, &remain);
    m_broker->close(&cb, params.get_fd());
  }
  FSBROKER_HANDLER_CATCH(cb, Error::PROTOCOL_ERROR, "Error handling CLOSE message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
