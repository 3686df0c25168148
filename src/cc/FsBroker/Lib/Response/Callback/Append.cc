/*
 * Packs the offset and amount of a finished append into response parameters and sends them as the
 * answer through send_response.
 */
#include "FsBroker/Lib/Response/Callback/Append.h"

#include "FsBroker/Lib/Response/Callback/ResponseMessage.h"
#include "FsBroker/Lib/Response/Parameters/Append.h"

namespace Cindral::FsBroker::Lib::Response::Callback {

int Append::response(uint64_t offset, uint32_t amount) {
  Parameters::Append params(offset, amount);
  return send_response(*this, params);
}

} // namespace Cindral::FsBroker::Lib::Response::Callback
