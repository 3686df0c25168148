/*
 * Has the broker rename one decoded path to another through a plain ResponseCallback.
 */
#include "FsBroker/Lib/Request/Handler/Rename.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Rename.h"

#include "AsyncComm/ResponseCallback.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Rename::run() {
  serve<Parameters::Rename, ResponseCallback>(
      m_comm, m_event, THROWN_CODE, "Error handling rename request",
      [this](auto& cb, auto& params) {
        // The source goes first and the target second; swapping them would reverse the rename.
        m_broker->rename(&cb, params.get_from(), params.get_to());
      });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
