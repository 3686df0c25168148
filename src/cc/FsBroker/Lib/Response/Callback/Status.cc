/*
 * Answers with a status by copying it into response parameters and passing those on to
 * send_response.
 */
#include "FsBroker/Lib/Response/Callback/Status.h"

#include "FsBroker/Lib/Response/Callback/ResponseMessage.h"
#include "FsBroker/Lib/Response/Parameters/Status.h"

namespace Cindral::FsBroker::Lib::Response::Callback {

int Status::response(Cindral::Status& status) {
  Parameters::Status params(status);
  return send_response(*this, params);
}

} // namespace Cindral::FsBroker::Lib::Response::Callback
