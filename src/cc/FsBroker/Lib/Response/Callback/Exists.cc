/*
 * Wraps the result of an existence check in response parameters and sends it as a success answer,
 * even when false.
 */
#include "FsBroker/Lib/Response/Callback/Exists.h"

#include "FsBroker/Lib/Response/Callback/ResponseMessage.h"
#include "FsBroker/Lib/Response/Parameters/Exists.h"

namespace Cindral::FsBroker::Lib::Response::Callback {

int Exists::response(bool exists) {
  Parameters::Exists params(exists);
  return send_response(*this, params);
}

} // namespace Cindral::FsBroker::Lib::Response::Callback
