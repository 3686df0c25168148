/*
 * Has the broker move the decoded descriptor to the decoded offset; the plain ResponseCallback
 * carries the answer, as the Seek handler needs no callback type of its own.
 */
#include "FsBroker/Lib/Request/Handler/Seek.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Seek.h"

#include "AsyncComm/ResponseCallback.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Seek::run() {
  serve<Parameters::Seek, ResponseCallback>(
      m_comm, m_event, THROWN_CODE, "Error handling SEEK message", [this](auto& cb, auto& params) {
        m_broker->seek(&cb, params.get_fd(), params.get_offset());
      });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
