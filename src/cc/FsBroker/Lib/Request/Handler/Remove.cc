/*
 * Has the broker remove the decoded file name; a payload that does not decode is answered with an
 * error before the broker is asked.
 */
#include "FsBroker/Lib/Request/Handler/Remove.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Remove.h"

#include "AsyncComm/ResponseCallback.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Remove::run() {
  serve<Parameters::Remove, ResponseCallback>(
      m_comm, m_event, THROWN_CODE, "Error handling REMOVE message",
      [this](auto& cb, auto& params) { m_broker->remove(&cb, params.get_fname()); });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
