/*
 * Has the broker make the decoded directory; the plain ResponseCallback carries the answer, and a
 * Cindral exception is answered with its own code.
 */
#include "FsBroker/Lib/Request/Handler/Mkdirs.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Mkdirs.h"

#include "AsyncComm/ResponseCallback.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Mkdirs::run() {
  serve<Parameters::Mkdirs, ResponseCallback>(
      m_comm, m_event, THROWN_CODE, "Error handling MKDIRS message",
      [this](auto& cb, auto& params) { m_broker->mkdirs(&cb, params.get_dirname()); });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
