#include "FsBroker/Lib/Request/Handler/Remove.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Remove.h"

#include "AsyncComm/ResponseCallback.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Remove::run() {
  ResponseCallback cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Remove params;
    params.decode(&ptr, &remain);
    m_broker->remove(&cb, params.get_fname());
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling REMOVE message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
