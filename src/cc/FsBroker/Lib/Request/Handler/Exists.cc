/*
 * Asks the broker about the decoded file name and answers through the Exists callback; a failure
 * that serve catches is answered with PROTOCOL_ERROR, not with its own code.
 */
#include "FsBroker/Lib/Request/Handler/Exists.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Exists.h"
#include "FsBroker/Lib/Response/Callback/Exists.h"

#include "Common/Error.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Exists::run() {
  serve<Parameters::Exists, Response::Callback::Exists>(
      m_comm, m_event, Error::PROTOCOL_ERROR, "Error handling EXISTS message",
      [this](auto& cb, auto& params) { m_broker->exists(&cb, params.get_fname()); });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
