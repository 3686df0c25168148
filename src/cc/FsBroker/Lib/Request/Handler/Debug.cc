#include "FsBroker/Lib/Request/Handler/Debug.h"

#include "FsBroker/Lib/Request/Handler/HandlerCatch.h"
#include "FsBroker/Lib/Request/Parameters/Debug.h"

#include "AsyncComm/ResponseCallback.h"
#include "Common/StaticBuffer.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Debug::run() {
  ResponseCallback cb(m_comm, m_event);
  try {
    const uint8_t* ptr = m_event->payload;
    size_t remain = m_event->payload_len;
    Parameters::Debug params;
    params.decode(&ptr, &remain);
    // The rest of the payload is the debug command's own parameter block, passed on in place.
    StaticBuffer buffer(const_cast<uint8_t*>(ptr), static_cast<uint32_t>(remain), false);
    m_broker->debug(&cb, params.get_command(), buffer);
  }
  FSBROKER_HANDLER_CATCH(cb, 0, "Error handling DEBUG message")
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
