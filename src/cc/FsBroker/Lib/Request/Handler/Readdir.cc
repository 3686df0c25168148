#include "FsBroker/Lib/Request/Handler/Readdir.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Readdir.h"

#include "FsBroker/Lib/Response/Callback/Readdir.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Readdir::run() {
  Response::Callback::Readdir cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Readdir params;
    params.decode(&ptr, &remain);
    m_broker->readdir(&cb, params.get_dirname());
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling READDIR message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
