/*
 * Has the broker close the decoded descriptor and answers through the plain ResponseCallback; a
 * failure that serve catches goes back as PROTOCOL_ERROR, whatever code the exception carried.
 */
#include "FsBroker/Lib/Request/Handler/Close.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Close.h"

#include "AsyncComm/ResponseCallback.h"
#include "Common/Error.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Close::run() {
  serve<Parameters::Close, ResponseCallback>(
      m_comm, m_event, Error::PROTOCOL_ERROR, "Error handling CLOSE message",
      [this](auto& cb, auto& params) { m_broker->close(&cb, params.get_fd()); });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
