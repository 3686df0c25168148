#include "FsBroker/Lib/Request/Handler/Append.h"

#include "FsBroker/Lib/Request/Handler/Serve.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Response/Callback/Append.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

void Append::run() {
  const char* raised_in = __PRETTY_FUNCTION__; // the checks below fail in run, not in a lambda
  serve<Parameters::Append, Response::Callback::Append>(
      m_comm, m_event, THROWN_CODE, "Error handling APPEND message",
      [&](auto& cb, auto& params, const uint8_t* data, size_t remain) {
        // With an alignment the data starts that far into the payload, wherever the record ended.
        if (size_t alignment = m_event->header.alignment) {
          if (alignment > m_event->payload_len)
            Serialization::throw_overrun(alignment + params.get_amount(), m_event->payload_len,
                                         __LINE__, raised_in, __FILE__);
          data = m_event->payload + alignment;
          remain = m_event->payload_len - alignment;
        }
        if (params.get_amount() > remain)
          Serialization::throw_overrun(params.get_amount(), remain, __LINE__, raised_in, __FILE__);
        m_broker->append(&cb, params.get_fd(), params.get_amount(), data, params.get_sync());
      });
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
