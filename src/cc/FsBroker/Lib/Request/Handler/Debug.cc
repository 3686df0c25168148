#include "FsBroker/Lib/Request/Handler/Debug.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Debug.h"

#include "AsyncComm/ResponseCallback.h"
#include "Common/StaticBuffer.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Debug::run() {
  serve<Parameters::Debug, ResponseCallback>(
      m_comm, m_event, THROWN_CODE, "Error handling DEBUG message",
      [this](auto& cb, auto& params, const uint8_t* rest, size_t remain) {
        // The rest of the payload is the debug command's own parameter block, passed on in place.
        StaticBuffer buffer(const_cast<uint8_t*>(rest), static_cast<uint32_t>(remain), false);
        m_broker->debug(&cb, params.get_command(), buffer);
      });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
