/*
 * Answers with a file length by wrapping it in response parameters, which are encoded before the
 * send begins.
 */
#include "FsBroker/Lib/Response/Callback/Length.h"

#include "FsBroker/Lib/Response/Callback/ResponseMessage.h"
#include "FsBroker/Lib/Response/Parameters/Length.h"

namespace Cindral::FsBroker::Lib::Response::Callback {

int Length::response(uint64_t length) {
  Parameters::Length params(length);
  return send_response(*this, params);
}

} // namespace Cindral::FsBroker::Lib::Response::Callback
