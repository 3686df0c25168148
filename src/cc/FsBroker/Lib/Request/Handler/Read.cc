/*
 * Serves a read that names a descriptor and an amount but no offset; the record decoded on
 * construction feeds both answer_size and run.
 */
#include "FsBroker/Lib/Request/Handler/Read.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"
#include "FsBroker/Lib/Response/Callback/Read.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

Read::Read(Comm* comm, Broker* broker, EventPtr& event)
    : ApplicationHandler(event), m_comm(comm), m_broker(broker),
      m_params(decode_record<Parameters::Read>(*event)) {}

// An empty m_params makes serve decode afresh, which raises the error to answer.
void Read::run() {
  serve<Parameters::Read, Response::Callback::Read>(
      m_comm, m_event, THROWN_CODE, "Error handling READ message",
      [this](auto& cb, auto& params) { m_broker->read(&cb, params.get_fd(), params.get_amount()); },
      m_params ? &*m_params : nullptr);
}

// For an amount of 100 the result is 100 + 64 = 164.
size_t Read::answer_size() const {
  return m_params ? m_params->get_amount() + READ_ANSWER_OVERHEAD : 0;
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
