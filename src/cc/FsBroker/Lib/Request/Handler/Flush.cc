#include "FsBroker/Lib/Request/Handler/Flush.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Flush.h"

#include "AsyncComm/ResponseCallback.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Flush::run() {
  ResponseCallback cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Flush params;
    params.decode(&ptr, &remain);
    m_broker->flush(&cb, params.get_fd());
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling FLUSH message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
