#pragma once

#include "AsyncComm/ResponseCallback.h"
#include "Common/FilesystemDirent.h"

#include <vector>

namespace Cindral::FsBroker::Lib::Response::Callback {

/// Answers READDIR requests.
class Readdir : public ResponseCallback {
public:
  Readdir(Comm* comm, EventPtr& event) : ResponseCallback(comm, event) {}

  /// Sends a copy of `listing`; returns the result of the send.
  int response(std::vector<FilesystemDirent>& listing);
};

} // namespace Cindral::FsBroker::Lib::Response::Callback
