/*
 * Has the broker list the decoded directory and answers through the Readdir callback; the record
 * is decoded inside serve, since answer_size does not need it.
 */
#include "FsBroker/Lib/Request/Handler/Readdir.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Readdir.h"
#include "FsBroker/Lib/Response/Callback/Readdir.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Readdir::run() {
  serve<Parameters::Readdir, Response::Callback::Readdir>(
      m_comm, m_event, THROWN_CODE, "Error handling READDIR message",
      [this](auto& cb, auto& params) { m_broker->readdir(&cb, params.get_dirname()); });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
