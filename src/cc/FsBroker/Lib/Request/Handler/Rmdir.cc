/*
 * Has the broker remove the decoded directory; a Cindral exception from the broker call is logged
 * and answered with that exception's own code.
 */
#include "FsBroker/Lib/Request/Handler/Rmdir.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Rmdir.h"

#include "AsyncComm/ResponseCallback.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Rmdir::run() {
  serve<Parameters::Rmdir, ResponseCallback>(
      m_comm, m_event, THROWN_CODE, "Error handling RMDIR message",
      [this](auto& cb, auto& params) { m_broker->rmdir(&cb, params.get_dirname()); });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
