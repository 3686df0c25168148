#include "FsBroker/Lib/Request/Handler/Pread.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Response/Callback/Read.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Pread::run() {
  serve<Parameters::Pread, Response::Callback::Read>(
      m_comm, m_event, THROWN_CODE, "Error handling PREAD message", [this](auto& cb, auto& params) {
        m_broker->pread(&cb, params.get_fd(), params.get_offset(), params.get_amount(),
                        params.get_verify_checksum());
      });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
