#include "FsBroker/Lib/Request/Handler/Open.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Open.h"

#include "FsBroker/Lib/Response/Callback/Open.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Open::run() {
  Response::Callback::Open cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Open params;
    params.decode(&ptr, &remain);
    m_broker->open(&cb, params.get_fname(), params.get_flags(), params.get_bufsz());
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling OPEN message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
