#include "FsBroker/Lib/Request/Handler/Length.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Length.h"

#include "FsBroker/Lib/Response/Callback/Length.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Length::run() {
  Response::Callback::Length cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Length params;
    params.decode(&ptr, &remain);
    m_broker->length(&cb, params.get_fname(), params.get_accurate());
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling LENGTH message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
