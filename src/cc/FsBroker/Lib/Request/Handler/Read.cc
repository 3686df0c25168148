#include "FsBroker/Lib/Request/Handler/Read.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"

#include "FsBroker/Lib/Response/Callback/Read.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Read::run() {
  Response::Callback::Read cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Read params;
    params.decode(&ptr, &remain);
    m_broker->read(&cb, params.get_fd(), params.get_amount());
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling READ message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
