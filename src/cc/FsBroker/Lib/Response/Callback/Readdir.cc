/*
 * Answers with a directory listing, whose entries are encoded into the message before the local
 * params goes away.
 */
#include "FsBroker/Lib/Response/Callback/Readdir.h"

#include "FsBroker/Lib/Response/Callback/ResponseMessage.h"
#include "FsBroker/Lib/Response/Parameters/Readdir.h"

namespace Cindral::FsBroker::Lib::Response::Callback {

int Readdir::response(std::vector<FilesystemDirent>& listing) {
  Parameters::Readdir params(listing);
  return send_response(*this, params);
}

} // namespace Cindral::FsBroker::Lib::Response::Callback
