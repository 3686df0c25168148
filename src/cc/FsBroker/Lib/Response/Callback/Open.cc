/*
 * Answers with a descriptor by wrapping it in response parameters and handing them to
 * send_response.
 */
#include "FsBroker/Lib/Response/Callback/Open.h"

#include "FsBroker/Lib/Response/Callback/ResponseMessage.h"
#include "FsBroker/Lib/Response/Parameters/Open.h"

namespace Cindral::FsBroker::Lib::Response::Callback {

int Open::response(int32_t fd) {
  Parameters::Open params(fd);
  return send_response(*this, params);
}

} // namespace Cindral::FsBroker::Lib::Response::Callback
