#include "FsBroker/Lib/Request/Handler/Rename.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Rename.h"

#include "AsyncComm/ResponseCallback.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Rename::run() {
  ResponseCallback cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Rename params;
    params.decode(&ptr, &remain);
    m_broker->rename(&cb, params.get_from(), params.get_to());
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling rename request")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
