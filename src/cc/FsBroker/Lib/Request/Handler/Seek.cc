#include "FsBroker/Lib/Request/Handler/Seek.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Seek.h"

#include "AsyncComm/ResponseCallback.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Seek::run() {
  ResponseCallback cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Seek params;
    params.decode(&ptr, &remain);
    m_broker->seek(&cb, params.get_fd(), params.get_offset());
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling SEEK message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
