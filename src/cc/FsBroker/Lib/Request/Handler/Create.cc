/*
 * Hands the decoded file name and settings to the broker and answers through the same callback
 * type as an OPEN request.
 */
#include "FsBroker/Lib/Request/Handler/Create.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Create.h"
#include "FsBroker/Lib/Response/Callback/Open.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Create::run() {
  serve<Parameters::Create, Response::Callback::Open>(
      m_comm, m_event, THROWN_CODE, "Error handling CREATE message",
      [this](auto& cb, auto& params) {
        // The name points into a record that serve destroys on return, so the pointer must not be
        // kept.
        m_broker->create(&cb, params.get_fname(), params.get_flags(), params.get_bufsz(),
                         static_cast<int16_t>(params.get_replication()), params.get_blksz());
      });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
