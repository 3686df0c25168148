#include "FsBroker/Lib/Request/Handler/Create.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Create.h"

#include "FsBroker/Lib/Response/Callback/Open.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Create::run() {
  Response::Callback::Open cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Create params;
    params.decode(&ptr, &remain);
    m_broker->create(&cb, params.get_fname(), params.get_flags(), params.get_bufsz(),
                     static_cast<int16_t>(params.get_replication()), params.get_blksz());
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling CREATE message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
