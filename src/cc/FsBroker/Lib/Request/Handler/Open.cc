/*
 * Hands the decoded name, flags and buffer size to the broker; the Open callback, which CREATE
 * requests share, carries the answer back to the requester.
 */
#include "FsBroker/Lib/Request/Handler/Open.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Open.h"
#include "FsBroker/Lib/Response/Callback/Open.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Open::run() {
  serve<Parameters::Open, Response::Callback::Open>(
      m_comm, m_event, THROWN_CODE, "Error handling OPEN message", [this](auto& cb, auto& params) {
        m_broker->open(&cb, params.get_fname(), params.get_flags(), params.get_bufsz());
      });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
