#include "FsBroker/Lib/Request/Handler/Read.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"
#include "FsBroker/Lib/Response/Callback/Read.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Read::run() {
  serve<Parameters::Read, Response::Callback::Read>(
      m_comm, m_event, THROWN_CODE, "Error handling READ message", [this](auto& cb, auto& params) {
        m_broker->read(&cb, params.get_fd(), params.get_amount());
      });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
