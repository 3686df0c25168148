#include "FsBroker/Lib/Request/Handler/Pread.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"

#include "FsBroker/Lib/Response/Callback/Read.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Pread::run() {
  Response::Callback::Read cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Pread params;
    params.decode(&ptr, &remain);
    m_broker->pread(&cb, params.get_fd(), params.get_offset(), params.get_amount(),
                    params.get_verify_checksum());
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling PREAD message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
