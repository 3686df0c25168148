/*
 * Serves a read at a given offset; the record is decoded on construction so that answer_size can
 * be asked before run.
 */
#include "FsBroker/Lib/Request/Handler/Pread.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Response/Callback/Read.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

Pread::Pread(Comm* comm, Broker* broker, EventPtr& event)
    : ApplicationHandler(event), m_comm(comm), m_broker(broker),
      m_params(decode_record<Parameters::Pread>(*event)) {}

// Without a decoded record, nullptr makes serve decode again, and that second failure is logged
// and answered.
void Pread::run() {
  serve<Parameters::Pread, Response::Callback::Read>(
      m_comm, m_event, THROWN_CODE, "Error handling PREAD message",
      [this](auto& cb, auto& params) {
        m_broker->pread(&cb, params.get_fd(), params.get_offset(), params.get_amount(),
                        params.get_verify_checksum());
      },
      m_params ? &*m_params : nullptr);
}

// An amount of 4096 gives 4096 + 64 = 4160; an undecodable record gives 0.
size_t Pread::answer_size() const {
  return m_params ? m_params->get_amount() + READ_ANSWER_OVERHEAD : 0;
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
