/*
 * Asks the broker for the length of the decoded file name, passing the request's accurate flag on
 * unchanged; the answer goes out through the Length callback.
 */
#include "FsBroker/Lib/Request/Handler/Length.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Length.h"
#include "FsBroker/Lib/Response/Callback/Length.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Length::run() {
  serve<Parameters::Length, Response::Callback::Length>(
      m_comm, m_event, THROWN_CODE, "Error handling LENGTH message",
      [this](auto& cb, auto& params) {
        m_broker->length(&cb, params.get_fname(), params.get_accurate());
      });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
