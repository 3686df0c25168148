#include "FsBroker/Lib/Request/Handler/Mkdirs.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Mkdirs.h"

#include "AsyncComm/ResponseCallback.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Mkdirs::run() {
  ResponseCallback cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Mkdirs params;
    params.decode(&ptr, &remain);
    m_broker->mkdirs(&cb, params.get_dirname());
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling MKDIRS message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
