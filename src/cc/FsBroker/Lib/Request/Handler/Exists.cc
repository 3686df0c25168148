#include "FsBroker/Lib/Request/Handler/Exists.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Exists.h"

#include "FsBroker/Lib/Response/Callback/Exists.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Exists::run() {
  Response::Callback::Exists cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Exists params;
    params.decode(&ptr, &remain);
    m_broker->exists(&cb, params.get_fname());
  }
  FSBROKER_HANDLER_CATCH(cb, Error::PROTOCOL_ERROR, "Error handling EXISTS message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
