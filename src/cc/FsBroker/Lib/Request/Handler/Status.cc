#include "FsBroker/Lib/Request/Handler/Status.h"

#include "FsBroker/Lib/Response/Callback/Status.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Status::run() {
  // The payload is not looked at, so there is nothing to refuse.
  Response::Callback::Status cb(m_comm, m_event);
  m_broker->status(&cb);
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
