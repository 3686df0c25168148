/*
 * Has the broker flush the decoded descriptor; the callback lives on the stack of serve, so the
 * broker must be done with it when the call returns.
 */
#include "FsBroker/Lib/Request/Handler/Flush.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Flush.h"

#include "AsyncComm/ResponseCallback.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Flush::run() {
  serve<Parameters::Flush, ResponseCallback>(
      m_comm, m_event, THROWN_CODE, "Error handling FLUSH message",
      [this](auto& cb, auto& params) { m_broker->flush(&cb, params.get_fd()); });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
