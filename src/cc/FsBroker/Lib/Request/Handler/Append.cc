#include "FsBroker/Lib/Request/Handler/Append.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Response/Callback/Append.h"

#include "Common/Error.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Append::run() {
  Response::Callback::Append cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Append params;
    params.decode(&ptr, &remain);

    // With an alignment the data starts that far into the payload, wherever the record ended.
    size_t alignment = m_event->header.alignment;
    if (alignment) {
      if (alignment > m_event->payload_len)
        CINDRAL_THROWF(Error::SERIALIZATION_INPUT_OVERRUN, "Need %lu bytes but only %lu remain",
                       static_cast<unsigned long>(alignment + params.get_amount()),
                       static_cast<unsigned long>(m_event->payload_len));
      ptr = m_event->payload + alignment;
      remain = m_event->payload_len - alignment;
    }
    if (params.get_amount() > remain)
      CINDRAL_THROWF(Error::SERIALIZATION_INPUT_OVERRUN, "Need %lu bytes but only %lu remain",
                     static_cast<unsigned long>(params.get_amount()),
                     static_cast<unsigned long>(remain));

    m_broker->append(&cb, params.get_fd(), params.get_amount(), ptr, params.get_sync());
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling APPEND message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
