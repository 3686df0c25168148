/*
 * Answers a read with its offset and size as parameters and the data as a second buffer.
 */
#include "FsBroker/Lib/Response/Callback/Read.h"

#include "FsBroker/Lib/Response/Callback/ResponseMessage.h"
#include "FsBroker/Lib/Response/Parameters/Read.h"

namespace Cindral::FsBroker::Lib::Response::Callback {

int Read::response(uint64_t offset, StaticBuffer& buffer) {
  // Takes the size before send_response can empty the buffer.
  Parameters::Read params(offset, buffer.size);
  return send_response(*this, params, &buffer);
}

} // namespace Cindral::FsBroker::Lib::Response::Callback
