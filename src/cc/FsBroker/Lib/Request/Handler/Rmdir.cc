#include "FsBroker/Lib/Request/Handler/Rmdir.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Rmdir.h"

#include "AsyncComm/ResponseCallback.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Rmdir::run() {
  ResponseCallback cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Rmdir params;
    params.decode(&ptr, &remain);
    m_broker->rmdir(&cb, params.get_dirname());
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling RMDIR message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
